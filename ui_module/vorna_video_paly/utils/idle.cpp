#include "vorna_video_paly/utils/idle.h"

#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {

namespace {
constexpr char kThrottleId[] = "Idle";
}

void Idle::onEvent() {
  CommonUtil::throttle(
      [this] {
        setHoverOff(false);
        m_timer = tulo::Timer::singleShot(kHideAfter, [this] { setHoverOff(true); });
      },
      ThrottleOptions{.durationTime = kThrottleMs, .throttleId = kThrottleId});
}

void Idle::holdOn() {
  setHoverOff(false);
  m_timer.cancel();
}

void Idle::setHoverOff(bool hoverOff) {
  const auto& video = store().state().video;
  const bool next = hoverOff ? video.isPlaying : false;
  m_hoverOff = next;
  if (next != video.hoverOff) store().dispatch(ToolbarShowAction(next));
}

Idle& useIdle() {
  // Never destroyed: its timer must not be cancelled on an engine clock that
  // is already gone at exit.
  static auto* idle = new Idle;
  return *idle;
}

}  // namespace vorna
