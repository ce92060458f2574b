#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installed.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/utils/request.h"
#include "vorna_video_paly/utils/window_service.h"

// Recording fakes of the window service, the funnel report and the cookie
// sink, which the host events and the named requests reach (the store's
// managers have theirs in recording_store_services.h). Each records its calls
// in its own fields.
namespace app_test {

// manualClose waits `closeWait` on the engine clock when set; isPinTop
// answers `onTop`; pinTop records its flag, waits `pinWait` when set and
// sets `onTop` to it. The window operations record themselves in `calls`
// ("name(arguments)"); isFullScreen answers `fullScreen` (toggleFullScreen
// flips it), curSizeConfig answers `sizeConfig` when set, setSize waits
// `sizeWait` when set and then keeps the size in `windowSize`.
class FakeWindowService final : public vorna::WindowService {
 public:
  QCoro::Task<> show() override;
  QCoro::Task<> manualClose() override;
  QCoro::Task<> close() override;
  QCoro::Task<> pinTop(bool pin) override;
  QCoro::Task<bool> isPinTop() override;
  QCoro::Task<bool> isFullScreen() override;
  QCoro::Task<> toggleFullScreen() override;
  QCoro::Task<> maximize(bool on) override;
  QCoro::Task<> enterPip() override;
  QCoro::Task<> exitPip() override;
  QCoro::Task<> adaptMinSize() override;
  QCoro::Task<> setSize(double width, double height) override;
  QCoro::Task<> minimize() override;
  QCoro::Task<> setTitle(std::string title) override;
  QCoro::Task<> adpateVideoFrameSize(int videoWidth, int videoHeight) override;
  vorna::WindowSizeConfig curSizeConfig() const override;

  std::vector<std::string> calls;
  bool fullScreen = false;
  std::optional<vorna::WindowSizeConfig> sizeConfig;
  std::optional<std::chrono::milliseconds> sizeWait;
  std::optional<std::chrono::milliseconds> pinWait;
  std::optional<std::chrono::milliseconds> closeWait;
  bool onTop = false;
  int shows = 0;
  int closesStarted = 0;
  int closesFinished = 0;
  int pinQueries = 0;
  std::vector<bool> pins;
};
using FakeWindowServiceScope = Installed<FakeWindowService, &vorna::WindowService::setInstance>;

class FakeSornReport final : public vorna::SornReport {
 public:
  void dataInitReport() override { ++dataInits; }
  void setInitTime(double t0) override { initTimes.push_back(t0); }

  int dataInits = 0;
  std::vector<double> initTimes;
};
using FakeSornReportScope = Installed<FakeSornReport, &vorna::SornReport::setInstance>;

// The cookie sink: records each delivery (URL, text).
class FakeDioService final : public vorna::DioService {
 public:
  void setCookies(const std::string& url, std::string_view text) override {
    cookies.emplace_back(url, std::string(text));
  }
  std::vector<std::pair<std::string, std::string>> cookies;
};
using FakeDioServiceScope = Installed<FakeDioService, &vorna::DioService::setInstance>;

}  // namespace app_test
