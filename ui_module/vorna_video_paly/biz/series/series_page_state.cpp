/*
 * Holds the logic of the series page state: finding the selected tabs, copying the state with
 * changes, reducing actions, and the thunk that opens or closes the panel. The reducer returns a
 * new state and leaves the old one as it was, but the copies share their tabs and videos through
 * pointers.
 */
#include "vorna_video_paly/biz/series/series_page_state.h"

#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna {
namespace {

// `show` is a parameter, so the coroutine frame has its own copy and does not rely on the thunk's
// lambda after suspending. The store is held by reference and must outlive the task.
QCoro::Task<> runControlSeriesPanel(Store& store, bool show) {
  WindowStateUpdate update;
  if (show) {
    update.windowStyle = WindowStyle::panel;
    update.panelState = PanelState::series;
  } else {
    update.windowStyle = WindowStyle::normal;
  }
  co_await store.dispatch(updateWindowState(update));
}

// Null entries are skipped, and if several tabs are selected the first in list order wins.
std::shared_ptr<CloudVideoSeriesTab> firstSelectedTab(const SeriesTabList& tabs) {
  for (const auto& tab : tabs) {
    if (tab && tab->selected) return tab;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::oneSelectTab() const {
  return firstSelectedTab(oneTabList);
}
std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::twoSelectTab() const {
  return firstSelectedTab(twoTabList);
}
std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::threeSelectTab() const {
  return firstSelectedTab(threeTabList);
}
std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::selectTab() const {
  if (auto three = threeSelectTab()) return three;
  if (auto two = twoSelectTab()) return two;
  return oneSelectTab();
}

// Fields that can be empty have two layers: an absent `series` keeps the old one, while a present
// but empty one clears it. Likewise, a present null `playingVideo` clears the video.
CloudVideoSeriesPageState CloudVideoSeriesPageState::copyWith(const Changes& changes) const {
  CloudVideoSeriesPageState n = *this;
  if (changes.series) n.series = *changes.series;
  if (changes.playingVideo) n.playingVideo = *changes.playingVideo;
  if (changes.oneTabList) n.oneTabList = *changes.oneTabList;
  if (changes.twoTabList) n.twoTabList = *changes.twoTabList;
  if (changes.threeTabList) n.threeTabList = *changes.threeTabList;
  if (changes.videoList) n.videoList = *changes.videoList;
  return n;
}

CloudVideoSeriesPageState cloudVideoSeriesPageReducers(const CloudVideoSeriesPageState& state,
                                                       const Action& action) {
  static const TypedReducer<CloudVideoSeriesPageState> reducer = [] {
    TypedReducer<CloudVideoSeriesPageState> r;
    // The change is present even when the action's video is null, so such an action clears the
    // playing video.
    r.on<PlaySeriesVideoAction>(
        [](const CloudVideoSeriesPageState& s, const PlaySeriesVideoAction& a) {
          return s.copyWith({.playingVideo = a.video});
        });
    // Ignores the old state entirely; fields left empty in the action's state end up empty.
    r.on<UpdateStateAction>(
        [](const CloudVideoSeriesPageState&, const UpdateStateAction& a) { return a.state; });
    return r;
  }();
  return reducer(state, action);
}

// Nothing is dispatched until the returned thunk is run with a store.
Thunk controlSeriesPanel(bool show) {
  return Thunk{"controlSeriesPanel",
               [show](Store& store) { return runControlSeriesPanel(store, show); }};
}

}  // namespace vorna

// The slice as AppState holds it.
template class vorna::Indirect<vorna::CloudVideoSeriesPageState>;
