/*
 * Guards the close buttons with one shared flag: closeVideo and closeAudio both hand their private
 * worker to checkIsClosingWin, so a press on one is dropped while the other is still closing. Each
 * worker notes the time, awaits the window service's manual close and then sends a success record
 * with the elapsed milliseconds. An exception from the close skips that record and reaches the
 * caller.
 */
#include "vorna_video_paly/utils/app_service.h"

#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/utils/window_service_keys.h"

namespace vorna {
namespace {

using AppServiceSlot = internal::InstanceSlot<AppService, AppService>;

Monitor closeRecord(std::string_view message, double start) {
  Monitor monitor;
  monitor.msg = std::string(message);
  monitor.code = TrelkCode::videoClose;
  monitor.value = CommonUtil::currentTimeMillis() - start;
  return monitor;
}

}  // namespace

QCoro::Task<> AppService::checkIsClosingWin(std::function<QCoro::Task<>()> action) {
  if (isClosing) co_return;
  isClosing = true;
  try {
    co_await action();
  } catch (...) {
    // Without this reset a failed close would leave the flag set, and every later press would
    // return at once.
    isClosing = false;
    throw;
  }
  isClosing = false;
}

QCoro::Task<> AppService::closeVideo() {
  co_await checkIsClosingWin([this] { return _closeVideo(); });
}

QCoro::Task<> AppService::closeAudio() {
  co_await checkIsClosingWin([this] { return _closeAudio(); });
}

QCoro::Task<> AppService::_closeVideo() {
  const double start = CommonUtil::currentTimeMillis();
  if (CaspenController::instance().isPrepared()) videoCommands().reportPlayProgress();
  co_await windowService().manualClose();
  Monitor monitor = closeRecord(window_service_keys::kVideoClosed, start);
  // Read after the await, so the record carries the fid and fileName that the store holds once the
  // close has returned.
  const VideoState& video = store().state().video;
  monitor.c1 = video.fid;
  monitor.c2 = video.fileName;
  Trelk::success(monitor);
}

QCoro::Task<> AppService::_closeAudio() {
  const double start = CommonUtil::currentTimeMillis();
  co_await windowService().manualClose();
  Trelk::success(closeRecord(window_service_keys::kAudioClosed, start));
}

AppService& AppService::instance() {
  return AppServiceSlot::get();
}
void AppService::setInstance(std::shared_ptr<AppService> service) {
  AppServiceSlot::set(std::move(service));
}

}  // namespace vorna
