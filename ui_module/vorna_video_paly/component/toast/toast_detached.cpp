/*
 * Starts a toast for callers that do not await it, turning a failure into a console line so that
 * no std::exception reaches the spawned task's owner.
 */
#include "vorna_video_paly/component/toast/toast_detached.h"

#include "tulo/error_zone.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

// Takes its arguments by value, so the coroutine does not depend on the caller's objects.
QCoro::Task<> showQuietly(QString message, ToastArgs args) {
  try {
    co_await Toast::toast(message, std::move(args));
  } catch (const std::exception& e) {
    VnConsole::error(std::string("toast: ") + e.what(), "Toast", false);
  }
}

}  // namespace

void toastDetached(const QString& message, ToastArgs args) {
  auto task = showQuietly(message, std::move(args));
  tulo::spawn(std::move(task));
}

}  // namespace vorna
