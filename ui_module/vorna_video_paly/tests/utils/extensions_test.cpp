/*
 * Checks small helpers for delays, dates, enum names, text comparison and folder lookups. The
 * delay and date tests run on a manual clock, so time passes only when a test advances it. The
 * folder tests first use the built-in probe on a real temporary folder, then install a fake for
 * one scope and check that the built-in one returns afterwards.
 */
#include "vorna_video_paly/utils/extensions.h"

#include <gtest/gtest.h>
#include <tulo/manual_clock.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fake_file_system_probe.h"
#include "vorna_video_paly/trelk/trelk_code.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/file_system_probe.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// The duration is taken by value, so the coroutine keeps its own copy while suspended. The flag
// behind the pointer must outlive the task.
QCoro::Task<> waitThenMark(std::chrono::milliseconds duration, bool* done) {
  co_await Delay::delay(duration);
  *done = true;
}

class EngineTimeTest : public ::testing::Test {
 protected:
  tulo::ManualClock clock;
  tulo::ScopedClock scopedClock{clock};
};

TEST_F(EngineTimeTest, DelayCompletesAfterTheDuration) {
  EXPECT_EQ(DurationUtil::minute(2), 120'000ms);
  EXPECT_EQ(DurationUtil::second(3), 3000ms);
  EXPECT_EQ(DurationUtil::milliSecond(7), 7ms);
  bool done = false;
  // The coroutine starts at once and runs up to its wait, so the delay already counts before the
  // clock is advanced.
  auto task = waitThenMark(DurationUtil::second(1), &done);
  clock.advance(999ms);
  EXPECT_FALSE(done);
  clock.advance(1ms);
  EXPECT_TRUE(done);
}

TEST_F(EngineTimeTest, CostAndSameDayUseTheEngineClock) {
  // Taken from the engine clock, because the system's time would not match what the helpers
  // compare with.
  auto now = QDateTime::fromMSecsSinceEpoch(qint64(CommonUtil::currentTimeMillis()));
  EXPECT_EQ(DateTimeUtil::cost(now.addMSecs(-1234)), 1234);
  clock.advance(66ms);
  EXPECT_EQ(DateTimeUtil::cost(now), 66);

  // The day is a calendar day in local time, not a span of 24 hours: midnight belongs to today,
  // and one millisecond earlier does not.
  QDateTime startOfToday(now.toLocalTime().date(), QTime(0, 0));
  EXPECT_TRUE(DateTimeUtil::isSameDay(now));
  EXPECT_TRUE(DateTimeUtil::isSameDay(startOfToday));
  EXPECT_FALSE(DateTimeUtil::isSameDay(startOfToday.addMSecs(-1)));
  EXPECT_FALSE(DateTimeUtil::isSameDay(startOfToday.addDays(1)));
  EXPECT_FALSE(DateTimeUtil::isSameDay(now.addYears(-1)));
}

TEST(EnumExtTest, RawStringIsTheMemberName) {
  EXPECT_EQ(EnumExt::rawString(TrelkCode::memory), "memory");
  // Only the part after the last dot is kept.
  EXPECT_EQ(EnumExt::rawString(std::string_view("A.b.c")), "c");
  EXPECT_EQ(EnumExt::rawString(std::string_view("plain")), "plain");
}

TEST(StringUtilsTest, EqualsIgnoreCase) {
  const std::tuple<std::optional<std::string_view>, std::optional<std::string_view>, bool> cases[] =
      {
          {"1", "1", true},
          {"Abc", "aBC", true},
          {"ÄB", "äb", true},
          {"a", "b", false},
          {std::nullopt, "1", false},
          {"1", std::nullopt, false},
          {std::nullopt, std::nullopt, false},
          {"", "", true},
      };
  for (const auto& [a, b, expected] : cases) {
    SCOPED_TRACE(std::string(a.value_or("(null)")) + " / " + std::string(b.value_or("(null)")));
    EXPECT_EQ(StringUtils::equalsIgnoreCase(a, b), expected);
  }
}

TEST(FileSystemProbeTest, BuiltInProbeSeesFoldersOnly) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile file(QDir(folder.path()).filePath("f.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const auto& probe = FileSystemProbe::instance();
  EXPECT_TRUE(probe.folderExists(folder.path().toStdString()));
  // The file exists, so this shows that existence alone is not enough.
  EXPECT_FALSE(probe.folderExists(file.fileName().toStdString()));
  EXPECT_FALSE(probe.folderExists(folder.path().toStdString() + "/missing"));
  EXPECT_FALSE(probe.folderExists(""));
}

TEST(FileSystemProbeTest, FakeReplacesTheProbeForItsScope) {
  {
    app_test::FileSystemProbeScope fake;
    fake->folders.insert("/cache/player");
    EXPECT_TRUE(FileSystemProbe::instance().folderExists("/cache/player"));
    // The folder exists on disk, as the check after the scope needs, so a false here proves that
    // the fake answers alone.
    EXPECT_FALSE(FileSystemProbe::instance().folderExists("/tmp"));
  }
  EXPECT_TRUE(FileSystemProbe::instance().folderExists("/tmp"));
}

}  // namespace
}  // namespace vorna
