#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"

#include "vorna_video_paly/store/store.h"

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
