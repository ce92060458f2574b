/*
 * Wraps the dispatch of ResetSubtitleDataAction in a named thunk, whose coroutine finishes without
 * suspending, and explicitly instantiates the Indirect holder for the subtitle slice.
 */
#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"

#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna {
namespace {

QCoro::Task<> resetSubtitles(Store& store) {
  store.dispatch(ResetSubtitleDataAction{});
  co_return;
}

}  // namespace

Thunk resetVideoSubtitleState() {
  return Thunk{"resetVideoSubtitleState", resetSubtitles};
}

}  // namespace vorna

// The slice as AppState holds it.
template class vorna::Indirect<vorna::VideoSubtitleState>;
