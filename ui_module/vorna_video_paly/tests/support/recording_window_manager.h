#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installed.h"
#include "journal.h"
#include "vorna_video_paly/utils/window_manager.h"

// A window manager that records every call, as "name(arguments)" texts, in
// `calls` (and a Journal when given one), keeps the window state the calls
// set and answers from it. A method named in `failing` throws. close() with
// prevent-close on comes back as the "close" event, as the plugin does.
namespace app_test {

class RecordingWindowManager final : public vorna::WindowManager {
 public:
  explicit RecordingWindowManager(Journal* journal = nullptr) : m_journal(journal) {}

  QCoro::Task<> ensureInitialized() override;
  QCoro::Task<> waitUntilReadyToShow(vorna::WindowOptions options) override;
  QCoro::Task<> show() override;
  QCoro::Task<> hide() override;
  QCoro::Task<> focus() override;
  QCoro::Task<> close() override;
  QCoro::Task<> setPreventClose(bool on) override;
  QCoro::Task<bool> isPreventClose() override;
  QCoro::Task<> maximize() override;
  QCoro::Task<> unmaximize() override;
  QCoro::Task<bool> isMaximized() override;
  QCoro::Task<> minimize() override;
  QCoro::Task<> restore() override;
  QCoro::Task<> setFullScreen(bool on) override;
  QCoro::Task<bool> isFullScreen() override;
  QCoro::Task<> setAlwaysOnTop(bool on) override;
  QCoro::Task<bool> isAlwaysOnTop() override;
  QCoro::Task<> setAlwaysOnBottom(bool on) override;
  QCoro::Task<> setSkipTaskbar(bool on) override;
  QCoro::Task<> setHasShadow(bool on) override;
  QCoro::Task<> setOpacity(double opacity) override;
  QCoro::Task<> setTitle(std::string title) override;
  QCoro::Task<> setMinimumSize(vorna::Size size) override;
  QCoro::Task<> setMaximumSize(vorna::Size size) override;
  QCoro::Task<> setSize(vorna::Size size) override;
  QCoro::Task<vorna::Size> getSize() override;
  QCoro::Task<> setBounds(vorna::Rect bounds, bool animate) override;
  QCoro::Task<vorna::Rect> getBounds() override;
  QCoro::Task<> center() override;
  QCoro::Task<> setAlignment(std::string alignment, bool animate) override;
  QCoro::Task<> startDragging() override;
  void setEventHandler(EventHandler handler) override { m_handler = std::move(handler); }

  // Delivers a window event as the plugin would.
  void sendEvent(const std::string& name);
  bool listening() const { return static_cast<bool>(m_handler); }

  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::optional<vorna::WindowOptions> readyOptions;
  bool preventClose = false;
  bool fullScreen = false;
  bool alwaysOnTop = false;
  vorna::Rect bounds{0, 0, 1200, 678};

 private:
  void record(const std::string& method, const std::string& arguments = "");
  Journal* m_journal;
  EventHandler m_handler;
};
using WindowManagerScope = Installed<RecordingWindowManager, &vorna::WindowManager::setInstance>;

// The primary display's size answers `size`.
class FakeScreenRetriever final : public vorna::ScreenRetriever {
 public:
  QCoro::Task<std::optional<vorna::Size>> primaryDisplaySize() override { co_return size; }
  std::optional<vorna::Size> size = vorna::Size{1920, 1080};
};
using ScreenRetrieverScope = Installed<FakeScreenRetriever, &vorna::ScreenRetriever::setInstance>;

}  // namespace app_test
