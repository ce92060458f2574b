/*
 * Checks the memory sample that reportMemoryInfo() takes on macOS: it runs vm_stat and top, reads
 * the memory figures from their text and sends one custom event. A fake runner supplies the
 * command output, a recorder catches the event, and a manual clock and a platform override decide
 * whether a sample is due. The switch and the time of the last sample outlive a single call, so
 * the fixture resets them around each test, and a test has to set its configuration before its
 * first sample().
 */
#include "vorna_video_paly/trelk/system_trelk.h"

#include <gtest/gtest.h>
#include <tulo/manual_clock.h>
#include <tulo/platform.h>

#include <QCoreApplication>

#include "fake_process_runner.h"
#include "recording_performance.h"
#include "testdata.h"
#include "vorna_video_paly/utils/cms.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  return app_test::readFixture(VORNA_TESTDATA_DIR, name);
}

class MemorySampleTest : public ::testing::Test {
 protected:
  MemorySampleTest() {
    internal::resetMemorySampleState();
    // Both commands answer well by default; a test of bad output replaces only the entry for top.
    runner->outputs["vm_stat"] = "Pages free: 1000.\n";
    runner->outputs["top"] = fixture("top_compressor.txt");
  }
  ~MemorySampleTest() override {
    // The configuration service is shared by the whole process. Left set, an enabled switch would
    // reach the next test, and the one that expects an absent switch would fail.
    CMSServiceShared().setConfigData(std::nullopt);
    internal::resetMemorySampleState();
  }

  static void configure(std::string_view json) {
    // The text must be a JSON object, since get_ref throws for any other type. The reference
    // points into a temporary that lives until the end of this statement.
    CMSServiceShared().setConfigData(Json::parse(json).get_ref<const JsonMap&>());
  }
  static void enable() {
    configure(R"({"player_zolm_memory_enable": [{"items": [{"value": "1"}]}]})");
  }

  // The commands answer at once, so the sample completes within the call.
  void sample() {
    auto task = reportMemoryInfo();
    ASSERT_TRUE(task.isReady());
  }

  // The clock is declared before scopedClock, which takes it in its constructor; members are built
  // in this order and destroyed in reverse, so the clock outlives its user.
  tulo::ManualClock clock;
  tulo::ScopedClock scopedClock{clock};
  app_test::PerformanceRecorderScope performance;
  app_test::ProcessRunnerScope runner;
};

TEST_F(MemorySampleTest, OnlyMacOSSamples) {
  enable();
  for (auto platform : {tulo::Platform::Linux, tulo::Platform::Windows}) {
    SCOPED_TRACE(std::string(tulo::platformName(platform)));
    tulo::ScopedPlatformOverride override(platform);
    sample();
    EXPECT_TRUE(performance->events.empty());
    // Elsewhere the commands are not even started, which is a stronger demand than sending no
    // event.
    EXPECT_TRUE(runner->calls.empty());
  }
  sample();  // the machine's own platform
  EXPECT_TRUE(performance->events.empty());
}

TEST_F(MemorySampleTest, SendsTheSampleAsASuccessRecord) {
  enable();
  tulo::ScopedPlatformOverride macos(tulo::Platform::MacOS);
  sample();
  ASSERT_EQ(runner->calls.size(), 2u);
  EXPECT_EQ(runner->calls[0].program, "vm_stat");
  EXPECT_TRUE(runner->calls[0].arguments.empty());
  EXPECT_EQ(runner->calls[1].program, "top");
  // top is limited to the application's own process and to one round of output, so it ends by
  // itself instead of refreshing for good.
  EXPECT_EQ(runner->calls[1].arguments,
            (std::vector<std::string>{"-pid", std::to_string(QCoreApplication::applicationPid()),
                                      "-l", "1"}));

  auto events = performance->customEvents();
  ASSERT_EQ(events.size(), 1u);
  perfwatch::CustomEvent expected;
  expected.message = "采集内存信息成功";
  expected.category = 109;
  // The number is taken from "150M+" without its unit and plus sign; dimension1 keeps the text as
  // top printed it.
  expected.value = 150;
  expected.success = true;
  expected.dimension1 = "150M+";
  expected.dimension2 = "16384";  // 15G used + 1024M unused
  // A percentage with two decimals: 150 / 16384 is about 0.00916, hence "0.92".
  expected.dimension3 = "0.92";
  expected.dimension4 = "1024M";
  expected.data = std::map<std::string, std::string>{
      {"b1", fixture("top_compressor.txt")},
      {"b2", "Pages free: 1000.\n"},
      {"b3", R"(["15G","1024M","150M+"])"},
      {"wl_avgv2", "0"},
  };
  EXPECT_EQ(events[0], expected);
}

TEST_F(MemorySampleTest, UnreadableOutputIsAFailureRecord) {
  enable();
  tulo::ScopedPlatformOverride macos(tulo::Platform::MacOS);
  runner->outputs["top"] = "no memory line\n";
  sample();
  auto events = performance->customEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "采集内存信息失败");
  EXPECT_EQ(events[0].category, 109);
  EXPECT_FALSE(events[0].success);
  EXPECT_FALSE(events[0].value);
  EXPECT_FALSE(events[0].dimension1);
  // The failure record still carries both raw outputs, so the text that could not be read is at
  // hand. The three figures in b3 are empty strings, and wl_avgv2 is absent.
  EXPECT_EQ(events[0].data, (std::map<std::string, std::string>{{"b1", "no memory line\n"},
                                                                {"b2", "Pages free: 1000.\n"},
                                                                {"b3", R"(["","",""])"}}));
}

TEST_F(MemorySampleTest, CommandThatCannotRunSendsNothing) {
  enable();
  tulo::ScopedPlatformOverride macos(tulo::Platform::MacOS);
  // No value at all stands for a command that did not run, as opposed to one whose output makes no
  // sense; the latter gives a failure record, this one gives none.
  runner->outputs["top"] = std::nullopt;
  sample();
  EXPECT_TRUE(performance->events.empty());
}

TEST_F(MemorySampleTest, SwitchIsReadOnceAndAbsentMeansOff) {
  tulo::ScopedPlatformOverride macos(tulo::Platform::MacOS);
  sample();
  enable();  // too late: the switch was read at the first call
  sample();
  EXPECT_TRUE(performance->events.empty());
  EXPECT_TRUE(runner->calls.empty());
}

TEST_F(MemorySampleTest, IntervalBetweenSamples) {
  tulo::ScopedPlatformOverride macos(tulo::Platform::MacOS);
  enable();
  sample();
  clock.advance(299'999ms);
  sample();
  EXPECT_EQ(performance->events.size(), 1u);  // within the default 300 s
  // The limit itself counts as due: 299,999 ms after the first sample is too early, 300,000 ms is
  // enough.
  clock.advance(1ms);
  sample();
  EXPECT_EQ(performance->events.size(), 2u);
}

TEST_F(MemorySampleTest, ConfiguredInterval) {
  tulo::ScopedPlatformOverride macos(tulo::Platform::MacOS);
  // The switch accepts a JSON true as well as the string "1" used by enable(). The interval is in
  // seconds, so 10 blocks a sample at 9,999 ms and allows it at 10,000 ms.
  configure(R"({"player_zolm_memory_enable": [{"items": [{"value": true}]}],
               "player_zolm_memory_interval": [{"items": [{"value": 10}]}]})");
  sample();
  clock.advance(9'999ms);
  sample();
  clock.advance(1ms);
  sample();
  EXPECT_EQ(performance->events.size(), 2u);
}

}  // namespace
}  // namespace vorna
