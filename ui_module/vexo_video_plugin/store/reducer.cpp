/*
 * Computes a store's next state from its current state and an action. The action passes through
 * four reducers in turn, each receiving the previous one's result and passing over actions of
 * other types. As an action holds a single type, at most one of them makes a change per dispatch.
 */
#include "vexo_video_plugin/store/reducer.h"

#include <string>

#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/channel/channel_names.h"

namespace vexo {
namespace {

namespace ev = player_events;

VideoState initReducer(const VideoState& state, const InitAction& action) {
  VideoState next = state.clone();
  next.videoSource = action.videoSource;
  // Without a record in the action, the statistics gathered so far carry on under the new source.
  if (action.statInfo) next.statInfo = *action.statInfo;
  return next;
}

VideoState updatePlayerState(const VideoState& state, const PlayerStateAction& action) {
  // A pause reported while in error leaves the error showing.
  if (state.playerState == PlayerState::error && action.state == PlayerState::paused) return state;
  debugPrint("player state: " + std::string(playerStateName(action.state)));
  VideoState next = state.clone();
  next.playerState = action.state;
  // Replaced even when the action has no error, so leaving the error state also clears its
  // details.
  next.errorInfo = action.errorInfo;
  return next;
}

VideoState shellAction(const VideoState& state, const StatAction& action) {
  VideoState next = state.clone();
  const std::string& name = action.videoStateEvent.name;
  if (name == ev::kOnStartLoading) {
    next.shellState = ShellState::Video;
  } else if (name == ev::kOnDestroy) {
    next.shellState = ShellState::Init;
    // Resets the counters for the next start. The log middleware has seen this event already, so
    // its stop report used the old numbers.
    next.statInfo = state.statInfo.copyWidth({.complete = Json("2"),
                                              .duration = Json(0),
                                              .lastProgressTime = 0,
                                              .loadStartTime = Json(0),
                                              .loop = 1,
                                              .playTime = 0});
  }
  return next;
}

VideoState playerValueReducer(const VideoState& state, const PlayerValueAction& action) {
  VideoState next = state.clone();
  next.playerValue = action.value;
  return next;
}

// A is deduced from the reducer's signature; for another action type the state comes back as an
// unchanged copy.
template <class A>
VideoState apply(const VideoState& state, const VideoAction& action,
                 VideoState (*reducer)(const VideoState&, const A&)) {
  const A* typed = std::get_if<A>(&action);
  return typed ? reducer(state, *typed) : state;
}

}  // namespace

VideoState initialVideoState() {
  return VideoState{};
}

VideoStore::Reducer buildReducer() {
  return [](const VideoState& state, const VideoAction& action) {
    VideoState next = apply(state, action, &initReducer);
    next = apply(next, action, &updatePlayerState);
    next = apply(next, action, &shellAction);
    return apply(next, action, &playerValueReducer);
  };
}

}  // namespace vexo
