/*
 * Sends the native set-up call and counts its answer; a call that throws is not counted.
 */
#include "vexo_video_plugin/api/video_init.h"

#include "vexo_video_plugin/channel/video_player_platform.h"

namespace vexo {

VideoInit& VideoInit::instance() {
  static VideoInit init;
  return init;
}

QCoro::Task<> VideoInit::init() {
  m_answered = 0;
  co_await VideoPlayerPlatform::instance().init();
  ++m_answered;
}

}  // namespace vexo
