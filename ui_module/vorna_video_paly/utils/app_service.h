#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vorna {

// The close buttons' entry (`app`): closes the window once per press, with a
// close report. UI event loop only.
class AppService {
 public:
  virtual ~AppService() = default;

  // Runs the action unless a close is already running; a second press
  // during a close is dropped.
  QCoro::Task<> checkIsClosingWin(std::function<QCoro::Task<>()> action);
  // Closes the video window; the report follows a close that returned.
  virtual QCoro::Task<> closeVideo();
  virtual QCoro::Task<> closeAudio();

  bool isClosing = false;

  static AppService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<AppService> service);

 private:
  QCoro::Task<> _closeVideo();
  QCoro::Task<> _closeAudio();
};

inline AppService& app() {
  return AppService::instance();
}

}  // namespace vorna
