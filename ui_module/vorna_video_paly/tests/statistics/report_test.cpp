// The start-up funnel and the play-timing records, on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_test_base.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "sent_statistics.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/utils/event_bus.h"

namespace {

using namespace std::chrono_literals;
using app_test::keysOf;
using ::testing::ElementsAre;
using vorna::Json;

constexpr double kWallStart = 1'700'000'000'000.0;  // the manual clock's start
// The player events these tests emit. The destructor unsubscribes by this list, so an event added
// to a test belongs here too, or its listeners stay on the shared bus for the next test.
const char* const kPlayerEvents[] = {"onInit", "onBufferEnd", "onFirstFrame", "onMediaInfoT3",
                                     "onError"};

// A fresh funnel and timing report on the launch arguments given to start(),
// a recording monitor and a recording store whose video slice names the file.
class ReportTest : public app_test::BridgeTestBase {
 protected:
  ReportTest() {
    vorna::Args::setInstance(nullptr);
    vorna::internal::resetFunnel();
  }
  // The bus, the reporters, the arguments and the funnel state are process-wide, so they are
  // cleared here as well as in the constructor; otherwise the outcome of a test would depend on
  // which one ran before it.
  ~ReportTest() override {
    for (const char* name : kPlayerEvents) vorna::eventBus().off(name);
    vorna::SornReport::setInstance(nullptr);
    vorna::VideoReportBase::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::internal::resetFunnel();
  }

  // The default t0 lies 1,532 ms before the clock's start (1,700,000,000,000 - 1,699,999,998,468).
  // Expected values such as 1532, 1535, 1542 and 1732 are that offset plus the clock advances made
  // in the test.
  void start(const std::vector<std::string>& arguments = {"t0=1699999998468", "action=audio"}) {
    vorna::args().parse(arguments);
    timing = std::make_shared<vorna::VideoReportBase>();
    vorna::VideoReportBase::setInstance(timing);
    funnel = std::make_shared<vorna::SornReport>();
    vorna::SornReport::setInstance(funnel);
    vorna::store();  // the recording store, created on first use
    m_store.store()->appState.video.fid = "f1";
    m_store.store()->appState.video.fileName = "a.mp4";
  }

  void emit(const char* name, const std::any& argument = {}) {
    vorna::eventBus().emit(name, argument);
  }

  // The funnel events received so far: their data objects, in order.
  std::vector<Json> steps() {
    // The steps reach the fake host through the event loop, so it has to spin before they are
    // read. The list is cumulative: tests check its growing size, or clear host.received between
    // cases.
    app_test::FakeDesktopHost::spin();
    return app_test::sentData(host, "fact.event", "platform_pc_caspen");
  }
  std::vector<std::string> actions() {
    std::vector<std::string> names;
    for (const Json& step : steps()) names.push_back(step.at("action"));
    return names;
  }
  std::vector<perfwatch::CustomEvent> records() const { return m_performance->customEvents(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    for (const auto& record : records()) found.push_back(record.message);
    return found;
  }

  app_test::PerformanceRecorderScope m_performance;
  app_test::StoreScope m_store;
  // Declared after the recorder and the store, the two reporters are released before them.
  std::shared_ptr<vorna::VideoReportBase> timing;
  std::shared_ptr<vorna::SornReport> funnel;
};

TEST_F(ReportTest, FirstOpeningSendsThePlayerStepsOnceUntilTheFunnelReopens) {
  start();
  funnel->initialization();
  funnel->initialization();  // the audio and the video screen both call it
  emit("onInit");
  emit("onBufferEnd");
  emit("onFirstFrame");
  EXPECT_THAT(actions(), ElementsAre("vexo_video_plugin_init", "source_load", "video_start"));

  emit("onInit");
  emit("onBufferEnd");
  emit("onFirstFrame");
  // The count stays at 3: a step already sent is not repeated while the funnel has not been
  // reopened.
  EXPECT_EQ(steps().size(), 3u);
  EXPECT_FALSE(vorna::internal::funnelOpen());

  m_clock.advance(100ms);
  // A new start time reopens the funnel. The clock stands 100 ms past kWallStart, hence the
  // dt_caspen of 100 below.
  funnel->setInitTime(kWallStart);
  emit("onInit");
  emit("onFirstFrame");
  auto all = steps();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3].at("action"), "vexo_video_plugin_init");
  EXPECT_EQ(all[3].at("dt_caspen"), 100.0);
  EXPECT_EQ(all[4].at("action"), "video_start");

  // The desktop application reuses the window for another video.
  m_clock.advance(50ms);
  // The new t0 arrives as text and equals the clock before the 50 ms advance, so the next step
  // reports 50. The request takes effect once the loop has spun.
  host.request("r1", "window.videoChanged", Json{{"t0", "1700000000100"}});
  app_test::FakeDesktopHost::spin();
  EXPECT_TRUE(vorna::internal::funnelOpen());
  emit("onBufferEnd");
  all = steps();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5].at("action"), "source_load");
  EXPECT_EQ(all[5].at("dt_caspen"), 50.0);
}

TEST_F(ReportTest, StepsCarryRealTimesAndOnlyTheCloseCarriesTheWindowTime) {
  start();
  m_clock.advance(200ms);
  funnel->winExhibitReport();
  funnel->closeWinReport();
  auto all = steps();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_THAT(keysOf(all[0]), ElementsAre("action", "dt_caspen", "tm_caspen", "open_window_type"));
  EXPECT_THAT(keysOf(all[1]),
              ElementsAre("action", "dt_caspen", "tm_caspen", "dt_window", "open_window_type"));
  EXPECT_EQ(all[1].at("action"), "close_window");
  // Counts the 200 ms since start(), whereas dt_caspen runs from t0 and is 1,732 at the same
  // moment.
  EXPECT_EQ(all[1].at("dt_window"), 200.0);
  EXPECT_EQ(all[0].at("open_window_type"), "audio");
  // Comparing the whole text also fixes the key order and the number format: times are written as
  // floating point, with a trailing .0.
  EXPECT_EQ(all[0].dump(), R"({"action":"window_exhibit","dt_caspen":1732.0,)"
                           R"("tm_caspen":1700000000200.0,"open_window_type":"audio"})");
}

TEST_F(ReportTest, WithoutT0TheReporterMeasuresFromItsCreation) {
  // Two ways to have no usable t0: the argument is missing, or it is not a number. The trace shows
  // 0 or 1 arguments to tell the cases apart.
  for (const auto& arguments : {std::vector<std::string>{}, {"t0=soon"}}) {
    SCOPED_TRACE(arguments.size());
    vorna::Args::setInstance(nullptr);
    host.received.clear();
    start(arguments);
    m_clock.advance(15ms);
    funnel->dataInitReport();
    auto all = steps();
    ASSERT_EQ(all.size(), 1u);
    // The clock is not reset between the cases and stands at 30 ms in the second one. A result of
    // 15 both times shows that the new reporter's creation is the base.
    EXPECT_EQ(all[0].at("dt_caspen"), 15.0);
    // The key is still sent when no action was given; its value is null.
    EXPECT_TRUE(all[0].at("open_window_type").is_null());
  }
}

TEST_F(ReportTest, ApiInitSendsTheStepThenTheRequestTime) {
  start();
  // The file is passed in here because the request comes before the video slice knows it. The
  // first record carries this f0, while the record at the end of the request reads f1 from the
  // store.
  timing->apiReportPre("f0", std::nullopt);
  m_clock.advance(40ms);
  funnel->apiInitReport();
  EXPECT_THAT(actions(), ElementsAre("api_init"));
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message, "窗口到开始请求接口");
  // Measured from t0 to the start of the request, so the 40 ms that follow are not part of it.
  EXPECT_EQ(all[0].value, 1532.0);
  EXPECT_EQ(all[0].dimension1, "f0");
  EXPECT_EQ(all[0].dimension2, std::nullopt);
  EXPECT_EQ(all[1].message, "接口请求耗时");
  EXPECT_EQ(all[1].value, 40.0);
  EXPECT_EQ(all[1].category, 102);
  EXPECT_EQ(all[1].dimension1, "f1");  // the video slice at the moment of sending
  EXPECT_EQ(all[1].dimension2, "a.mp4");
}

TEST_F(ReportTest, FirstAndLaterVideosAreMeasuredFromT0AndFromTheRequestEnd) {
  start();
  // This one call also subscribes the timing report: timing->initialization() is not called here,
  // yet the player events produce timing records.
  funnel->initialization();
  emit("onInit");
  m_clock.advance(10ms);
  emit("onFirstFrame");
  // The next file in the same window.
  timing->apiReportPre("f2", "b.mp4");
  m_clock.advance(30ms);
  timing->apiFinishReport();
  m_store.store()->appState.video.fid = "f2";
  m_clock.advance(5ms);
  emit("onInit");
  m_clock.advance(7ms);
  emit("onFirstFrame");

  auto all = records();
  // Two records for the first video and three for the next. The second request adds no record of
  // the time from the window to the request, which belongs to the first video.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].message, "首次进入到T1");
  EXPECT_EQ(all[0].value, 1532.0);
  EXPECT_EQ(all[1].message, "首次进入到播放成功T2");
  EXPECT_EQ(all[1].value, 1542.0);
  EXPECT_EQ(all[2].message, "接口请求耗时");
  EXPECT_EQ(all[3].message, "接口完成到T1");
  EXPECT_EQ(all[3].value, 5.0);
  EXPECT_EQ(all[3].dimension1, "f2");
  EXPECT_EQ(all[4].message, "接口完成到播放成功");
  // Both later times start at the end of the request: 5 ms to onInit, then 5 + 7 = 12 ms to the
  // first frame.
  EXPECT_EQ(all[4].value, 12.0);
  for (const auto& record : all) EXPECT_TRUE(record.success);
}

// Sees how many requests the bridge had sent, unanswered, at each record.
class OrderProbe final : public perfwatch::Performance {
 public:
  void init(const perfwatch::PerformanceConfig&) override {}
  void pushEvent(const perfwatch::PerformanceEvent&) override {
    sentBefore.push_back(vorna::bridge().pendingCount());
  }
  std::vector<std::size_t> sentBefore;
};

TEST_F(ReportTest, FunnelStepGoesOutBeforeTheTimingRecordOfTheSameEvent) {
  start();
  funnel->initialization();
  app_test::Installed<OrderProbe, &perfwatch::Performance::setInstance> probe;
  emit("onInit");
  emit("onFirstFrame");
  // Nothing spins the loop between the two emits, so the first step is still unanswered when the
  // second is sent: 1, then 2. Were the record made first, the probe would see 0 and 1. actions()
  // spins the loop and therefore has to come last.
  EXPECT_THAT(probe->sentBefore, ElementsAre(1u, 2u));
  EXPECT_THAT(actions(), ElementsAre("vexo_video_plugin_init", "video_start"));
}

TEST_F(ReportTest, ResolutionSwitchIsMeasuredFromTheSwitch) {
  start();
  funnel->initialization();
  m_clock.advance(3ms);
  // The switch starts 3 ms after the clock's start. The onMediaInfoT3 right after it is still
  // measured from t0: 1,532 + 3 = 1,535.
  timing->toggleImageQualityReportPre("super");
  emit("onMediaInfoT3");  // still the first video
  m_clock.advance(20ms);
  emit("onMediaInfoT3");
  // During a switch the first frame gives the switch record, 20 ms after the toggle, in place of
  // the usual first-play record.
  emit("onFirstFrame");
  // The first frame does not end the switch state, so this error still counts as a failed switch.
  // Its record has no value.
  emit("onError", Json{{"code", 7}});
  timing->toggleImageQualityReportPre(std::nullopt);
  emit("onFirstFrame");
  // Requesting another file ends the switch state and, with the first video over, adds no record
  // of its own.
  timing->apiReportPre("f3", "c.mp4");
  EXPECT_FALSE(timing->isToggle());

  auto all = records();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].message, "首次进入到T3");
  EXPECT_EQ(all[0].value, 1535.0);
  EXPECT_EQ(all[1].message, "首次进入到T3");
  EXPECT_EQ(all[2].message, "清晰度切换播放成功");
  EXPECT_EQ(all[2].value, 20.0);
  EXPECT_EQ(all[2].dimension3, "super");
  EXPECT_FALSE(all[2].success == false);
  EXPECT_EQ(all[3].message, "清晰度切换播放失败");
  EXPECT_FALSE(all[3].success);
  EXPECT_EQ(all[3].value, std::nullopt);
  EXPECT_EQ(all[4].message, "清晰度切换播放成功");
  EXPECT_EQ(all[4].dimension3, "");
}

TEST_F(ReportTest, FailureCarriesTheCodecsOfTheCurrentResolution) {
  start();
  vorna::VideoList withCodecs;
  withCodecs.videoInfo.emplace();
  withCodecs.videoInfo->codec = "h264";
  withCodecs.videoInfo->audio.emplace();
  withCodecs.videoInfo->audio->codec = "aac";
  vorna::VideoList bare;
  struct Case {
    const char* name;
    std::optional<std::vector<vorna::VideoList>> data;
    int defaultIdx;
    std::map<std::string, std::string> expected;
  };
  const std::string error = R"({"code":-1})";
  // Codecs come from data[defaultIdx]: b2 is the audio codec, b3 the video codec. An entry without
  // information gives the text "null" for both, while an index that selects no entry leaves both
  // keys out. The first case puts the codecs at index 1, behind a bare entry, to show that the
  // index is followed.
  const Case cases[] = {
      {"codecs", std::vector{bare, withCodecs}, 1, {{"b1", error}, {"b2", "aac"}, {"b3", "h264"}}},
      {"entry without information",
       std::vector{bare},
       0,
       {{"b1", error}, {"b2", "null"}, {"b3", "null"}}},
      {"empty list", std::vector<vorna::VideoList>{}, 0, {{"b1", error}}},
      {"no list", std::nullopt, 0, {{"b1", error}}},
      {"negative index", std::vector{withCodecs}, -1, {{"b1", error}}},
      {"index past the end", std::vector{withCodecs}, 1, {{"b1", error}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder keeps its events across cases, and each case expects exactly one.
    m_performance->events.clear();
    m_store.store()->appState.video.data = c.data;
    m_store.store()->appState.video.defaultIdx = c.defaultIdx;
    timing->trelkReportFail(Json{{"code", -1}});
    auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].message, "播放失败");
    EXPECT_FALSE(all[0].success);
    EXPECT_EQ(all[0].data, c.expected);
  }
}

TEST_F(ReportTest, StatisticsValues) {
  start();
  timing->reportCaspenStatInfo(
      {{"a_ave_a_speed", "12.5"}, {"an_buf_s_c", "3"}, {"an_buf_t_dur", "40"}});
  // Text that is not a number counts as 0, and counters absent from the map are reported as "0".
  timing->reportCaspenStatInfo({{"a_ave_a_speed", "fast"}});
  auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message, "caspen stat info上报");
  EXPECT_EQ(all[0].category, 120);
  EXPECT_EQ(all[0].value, 12.5);
  EXPECT_EQ(all[0].dimension1, "3");
  EXPECT_EQ(all[0].dimension2, "40");
  EXPECT_EQ(all[1].value, 0.0);
  EXPECT_EQ(all[1].dimension1, "0");
  EXPECT_EQ(all[1].dimension2, "0");
}

TEST_F(ReportTest, TwoInitializationsSendEachRecordOnce) {
  start();
  funnel->initialization();
  funnel->initialization();
  timing->initialization();
  emit("onInit");
  emit("onFirstFrame");
  emit("onMediaInfoT3");
  emit("onError");
  // The order of the events matters: once the first frame has been seen, onMediaInfoT3 is recorded
  // as following the request, not as a first entry. Outside a switch, onError gives the plain
  // playback failure.
  EXPECT_THAT(messages(),
              ElementsAre("首次进入到T1", "首次进入到播放成功T2", "接口完成到T3", "播放失败"));
}

TEST_F(ReportTest, ListenersOfAReplacedReporterStaySilent) {
  start();
  funnel->initialization();
  vorna::SornReport::setInstance(nullptr);
  vorna::VideoReportBase::setInstance(nullptr);
  // The fixture holds its own references, so clearing the registered instances alone would keep
  // the reporters alive. The listeners stay on the bus and must cope with their reporter being
  // gone.
  funnel.reset();
  timing.reset();
  emit("onInit");
  emit("onFirstFrame");
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(records().empty());
}

}  // namespace
