/*
 * Gives GoogleTest the text it prints for a VideoState when an assertion fails. GoogleTest finds
 * PrintTo through argument-dependent lookup, so the function has to stay in the namespace of
 * VideoState. Optional fields are tested before they are read and print as none when unset.
 */
#include "state_printers.h"

#include <ostream>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

template <typename T>
void printOptional(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    out << *value;
  } else {
    out << "none";
  }
}

}  // namespace

void PrintTo(const VideoState& state, std::ostream* out) {
  std::ostream& o = *out;
  // boolalpha stays set on the stream, so it covers the flags further down and is still on for the
  // caller after the return.
  o << std::boolalpha << "VideoState{playerId: \"" << state.playerId << "\", hoverOff: "
    << state.hoverOff << ", data: ";
  if (state.data) {
    // Starting from an array keeps a list that is set but empty distinct from an unset one, which
    // prints none.
    Json resolutions = Json::array();
    for (const VideoList& entry : *state.data) resolutions.push_back(entry.toJson());
    o << resolutions.dump();
  } else {
    o << "none";
  }
  o << ", isLoading: " << state.isLoading << ", isTranscoding: " << state.isTranscoding
    << ", error: ";
  if (state.error) {
    o << state.error->toString();
  } else {
    o << "none";
  }
  o << ", defaultIdx: " << state.defaultIdx << ", volume: " << state.volume
    << ", speed: " << state.speed << ", isFullScreen: " << state.isFullScreen
    << ", isPlaying: " << state.isPlaying << ", fileName: \"" << state.fileName << "\", fid: \""
    << state.fid << "\", pdirFid: \"" << state.pdirFid
    << "\", lastPlayTime: " << state.lastPlayTime << ", fileSource: \"" << state.fileSource
    << "\", hdrMode: " << state.hdrMode << ", playCookies: \"" << state.playCookies
    << "\", downloadSpeed: ";
  printOptional(o, state.downloadSpeed);
  o << ", isStartLoading: ";
  printOptional(o, state.isStartLoading);
  o << ", isFinishDownload: " << state.isFinishDownload << ", playData: ";
  if (state.playData) {
    o << state.playData->toJson().dump();
  } else {
    o << "none";
  }
  o << "}";
}

}  // namespace vorna
