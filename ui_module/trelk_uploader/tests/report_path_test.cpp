// The whole road of a report: the monitor's recorders, the uploader, the
// "appMonitor" channel, the native plugin and the reporting library's record
// file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app_monitor_constants.h"
#include "perfwatch/performance.h"
#include "perfwatch/src/api/perfwatch_platform.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/driver/frame_timings.h"
#include "perfwatch/src/driver/widget_render_node.h"
#include "perfwatch/src/event/performance_event_center.h"
#include "perfwatch/src/utils/page_info_center.h"
#include "reporting_fixture.h"
#include "support/binding_fixture.h"
#include "support/scroll_window.h"
#include "support/throwing_component.h"
#include "trelk_uploader/trelk_constants.h"
#include "trelk_uploader/trelk_uploader.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/ui/navigator.h"
#include "vorna_video_paly/trelk/trelk.h"

namespace trelk_uploader {
namespace {

using json = nlohmann::ordered_json;
using testing::HasSubstr;
using testing::Not;

// The two sides of the channel speak the same names.
constexpr bool same(const char* a, const char* b) {
  // Compares the characters: with a as a string_view the text b is converted too, where a plain ==
  // on the two pointers would compare addresses.
  return std::string_view(a) == b;
}
// A name changed on one side alone stops the build here.
static_assert(same(app_monitor::kChannel, names::kChannel));
static_assert(same(app_monitor::kInit, names::kInit));
static_assert(same(app_monitor::kTrelkReport, names::kTrelkReport));
static_assert(same(app_monitor::kLogType, names::kLogType));
static_assert(same(app_monitor::kData, names::kData));
static_assert(same(app_monitor::kAppId, names::kAppId));
static_assert(same(app_monitor::kAppSecret, names::kAppSecret));
static_assert(same(app_monitor::kUid, names::kUid));
static_assert(same(app_monitor::kBver, names::kBver));
static_assert(same(app_monitor::kIntl, names::kIntl));
static_assert(same(app_monitor::kIsVorna, names::kIsVorna));

// TearDown searches the captured output and the record file for this text, so it must not turn up
// there by chance.
constexpr char kDummyKey[] = "fedcba9876543210";

// The real monitor and uploader over one engine's channels, with the native
// plugin registered on it.
class ReportPathTest : public ReportingFixture {
 protected:
  // Capturing starts before the uploader exists, so whatever it prints while it is built is
  // searched for the key as well. The singletons are reset before the new monitor is installed,
  // and the plugin is registered before the uploader is built, so the native side is there when
  // init is sent.
  void SetUp() override {
    ReportingFixture::SetUp();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    perfwatch::PerformanceEventCenter::resetInstance();
    perfwatch::PerformanceDataCenter::resetInstance();
    // This list is static and outlives an uploader; what an earlier test left in it must not reach
    // this one.
    TrelkUploader::waitingRecords().clear();
    TrelkUploaderPluginCApiRegisterWithRegistrar(plugins_test::RegistrarRef(m_registrar));
    auto monitor = std::make_shared<perfwatch::Performance>(
        std::make_unique<perfwatch::MethodChannelPerfwatch>(&m_hub.uiModuleSide()));
    perfwatch::Performance::setInstance(monitor);
    monitor->init(perfwatch::PerformanceConfig{});
    m_uploader = std::make_unique<TrelkUploader>(
        TrelkUploaderArgs{"3.24.5.0-1", "3.24.5.0-1", "9.1", "u-42"},
        TrelkSettings{"app-7", kDummyKey, "biz-3"}, &m_hub.uiModuleSide());
    // Runs the deliveries posted so far before the test body starts.
    tulo::drainPostedEvents();
  }
  void TearDown() override {
    // The uploader goes first, while the data center that feeds it is still in place.
    m_uploader.reset();
    perfwatch::Performance::setInstance(nullptr);
    TrelkUploader::waitingRecords().clear();
    perfwatch::PerformanceDataCenter::resetInstance();
    perfwatch::PerformanceEventCenter::resetInstance();
    // Taken after the uploader is gone, so output from its destruction is covered too.
    const std::string output =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_THAT(output, Not(HasSubstr(kDummyKey)));
    EXPECT_THAT(RecordText(), Not(HasSubstr(kDummyKey)));
    ReportingFixture::TearDown();
  }

  // Each line of the record file is parsed as one JSON value, in file order. ordered_json keeps
  // the keys as written, which the comparison of the init record relies on.
  std::vector<json> records() const {
    std::vector<json> found;
    std::istringstream lines(RecordText());
    for (std::string line; std::getline(lines, line);) found.push_back(json::parse(line));
    return found;
  }
  // The sent reports of `logType`, as key/value maps in the order the library
  // got them.
  std::vector<std::vector<std::pair<std::string, std::string>>> reports(
      const std::string& logType) const {
    std::vector<std::vector<std::pair<std::string, std::string>>> found;
    for (const auto& record : records()) {
      // The call name is tested first, so logType is read from send records alone: operator[] on a
      // const object requires the key to exist.
      if (record.value("call", "") != "DunlaReporterSend" || record["logType"] != logType) {
        continue;
      }
      auto& pairs = found.emplace_back();
      const auto& items = record["items"];
      // Items alternate name and value: a, 1, b, 2 becomes (a, 1), (b, 2). A last name without a
      // value is skipped.
      for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        pairs.emplace_back(items[i].get<std::string>(), items[i + 1].get<std::string>());
      }
    }
    return found;
  }
  // Returns the first match. A missing key gives a marker text instead of an exception, so a
  // failed expectation shows it and it can't be mistaken for an empty value.
  static std::string valueOf(const std::vector<std::pair<std::string, std::string>>& pairs,
                             const std::string& key) {
    for (const auto& [name, value] : pairs) {
      if (name == key) return value;
    }
    return "<absent>";
  }

  std::unique_ptr<TrelkUploader> m_uploader;
};

TEST_F(ReportPathTest, AMonitorRecordReachesTheLibraryAfterInitWithItsKeysInByteOrder) {
  vorna::Monitor monitor;
  monitor.msg = "接口请求耗时";
  monitor.code = vorna::TrelkCode::apiRequest;
  monitor.value = 12.5;
  monitor.c1 = "one";
  monitor.data = std::map<std::string, std::string>{{"b2", "two"}};
  vorna::Trelk::success(monitor);
  tulo::drainPostedEvents();

  const std::vector<json> all = records();
  ASSERT_GE(all.size(), 2u);
  // Compared as text, so the order of the keys counts as well. The file holds a placeholder for
  // the secret, not the key given in SetUp.
  EXPECT_EQ(all[0].dump(), json({{"call", "DunlaReporterInit3"},
                                 {"appId", "app-7"},
                                 {"appSecret", "<redacted>"},
                                 {"uid", "u-42"},
                                 {"version", ""},
                                 {"intl", 0},
                                 {"debug", 0},
                                 {"isVorna", 0}})
                               .dump());
  const auto sent = reports("tulidx");
  ASSERT_EQ(sent.size(), 1u);
  const auto& pairs = sent.front();
  // Pairs compare by name first and strings by byte, so log_src must come before msg and msg
  // before w_bid.
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
  EXPECT_EQ(valueOf(pairs, "msg"), "接口请求耗时");
  EXPECT_EQ(valueOf(pairs, "category"), "110");
  EXPECT_EQ(valueOf(pairs, "wl_avgv1"), "12.5");
  EXPECT_EQ(valueOf(pairs, "w_succ"), "1");
  EXPECT_EQ(valueOf(pairs, "c1"), "one");
  EXPECT_EQ(valueOf(pairs, "w_bl2"), "two");
  EXPECT_EQ(valueOf(pairs, "w_bid"), "biz-3");
  EXPECT_EQ(valueOf(pairs, "log_src"), "tulo");
}

// The exception is not expected to leave mount(). One failed build gives two reports, first the
// exception and then the error widget, with the same text and stack.
TEST_F(ReportPathTest, AComponentBuildThatThrowsArrivesAsAnError) {
  QWidget parent;
  auto component = std::make_shared<perfwatch_test::ThrowingComponent>(
      [] { throw std::runtime_error("layout lost"); });
  component->mount(&parent);
  tulo::drainPostedEvents();

  std::vector<std::string> seen;
  for (const auto& pairs : reports("tulerr")) {
    seen.push_back(valueOf(pairs, "w_type") + " " + valueOf(pairs, "w_msg") + " " +
                   valueOf(pairs, "stack"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 Exception|layout lost std::runtime_error",
                                            "0 ErrorWidget|layout lost std::runtime_error"}));
}

TEST_F(ReportPathTest, ScrollingAPageReportsItsFrameRateAndItsJankEpisode) {
  using namespace std::chrono_literals;
  // Time moves by hand from here on, so the expected numbers don't depend on the speed of the
  // machine. The scope is in place before the page and the binding are made.
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope(clock);
  // SetUp leaves these two alone, so pages and frame timings from an earlier test are dropped
  // here.
  perfwatch::PageInfoCenter::resetInstance();
  perfwatch::FrameTimings::instance().discardPending();
  QWidget window;
  window.resize(1400, 800);
  perfwatch_test::ScrollPage* page = nullptr;
  auto* navigator = new tulo::ui::Navigator([] { return new QWidget; },
                                            {&TrelkNavigatorObserver::singleInstance()}, &window);
  navigator->setGeometry(window.rect());
  TrelkPerformanceTuloBinding binding;
  binding.attach(&window);
  ASSERT_TRUE(perfwatch_test::showExposed(window));

  auto route = std::make_shared<tulo::ui::Route>("list", tulo::ui::Route::kPageRoute, [&] {
    page = new perfwatch_test::ScrollPage(clock, 10ms);
    return page;
  });
  auto pushing = navigator->push(route);
  tulo::spawn(std::move(pushing));
  perfwatch_test::settle();
  // The route's builder sets page, so null means that the page was not built.
  ASSERT_NE(page, nullptr);
  clock.advance(1500ms);

  // The middle of the 1400 × 800 window, which the navigator fills, so the click lands on the
  // page.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(700, 400));
  perfwatch_test::settle();
  for (int step = 0; step < 10; ++step) {
    // The third step's paint stalls for 120 ms.
    if (step == 2) page->content->slowNextPaint(120ms);
    // Settling after each step gives every scroll position its own paint; steps without it could
    // share one.
    page->scrollBy(30);
    perfwatch_test::settle();
    clock.advance(40ms);
  }
  // Read before the pop, after which page may point to a destroyed widget.
  const std::string key = perfwatch::WidgetRenderNode(page, &window).identity();
  navigator->pop();
  perfwatch_test::settle();
  clock.advance(1s);
  tulo::drainPostedEvents();

  const auto averages = reports("fpsavg");
  ASSERT_EQ(averages.size(), 1u);
  EXPECT_EQ(valueOf(averages[0], "wk_scolling"), "1");
  EXPECT_GT(std::stod(valueOf(averages[0], "wl_fps")), 0.0);
  // One paint stalled, for 120 ms, and that is the jank time sent as c1.
  EXPECT_EQ(valueOf(averages[0], "c1"), "120");
  // The episode runs from the stalled frame (scrolled to 90) to the next one.
  const auto blocks = reports("fpsblock");
  ASSERT_EQ(blocks.size(), 1u);
  // Offsets are a JSON object from widget identity to scroll position: the third step ends at 3 ×
  // 30 = 90, the fourth at 4 × 30 = 120.
  EXPECT_EQ(json::parse(valueOf(blocks[0], "wk_start_offset")), json({{key, 90.0}}));
  EXPECT_EQ(json::parse(valueOf(blocks[0], "wk_end_offset")), json({{key, 120.0}}));
  EXPECT_EQ(valueOf(blocks[0], "wl_fps"), "13.3");
  // Lets go of window while it still exists.
  binding.attach(nullptr);
  perfwatch::PageInfoCenter::resetInstance();
}

}  // namespace
}  // namespace trelk_uploader
