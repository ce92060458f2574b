/*
 * Checks the shared helpers for cookies, digests, addresses, ids, call limiting and file names.
 * The text helpers are pure and run from tables. The time-based ones keep state across calls, so
 * their tests use a fixture that clears this state and replaces the engine clock with one moved by
 * hand; timers then fire only when a test advances it. File name splitting runs under a platform
 * override, so every platform's rules can be checked on one machine.
 */
#include "vorna_video_paly/utils/common_util.h"

#include <gtest/gtest.h>

#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// GoogleTest finds this through argument-dependent lookup, so it stands in vorna itself and not in
// the unnamed namespace below. Failure messages then show name=value instead of raw bytes.
void PrintTo(const Cookie& cookie, std::ostream* out) {
  *out << cookie.name << "=" << cookie.value;
}

namespace {

TEST(StrToCookiesTest, SplitsTrimmedPiecesAndSkipsInvalidOnes) {
  using Cookies = std::vector<Cookie>;
  // A bad piece drops only itself: "a b=1; c=2" still gives c. The first "=" splits name from
  // value, so "a=x=y" keeps "x=y". Quotes around a value must come in pairs, and they stay part of
  // it.
  const std::pair<const char*, Cookies> cases[] = {
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1; ;b", {{"a", "1"}}},
      {"novalue", {}},
      {"", {}},
      {"a=", {{"a", ""}}},
      {"=1", {}},
      {"a=x=y", {{"a", "x=y"}}},  // "=" is a cookie octet
      {"a=x,y", {}},
      {"a b=1; c=2", {{"c", "2"}}},  // a blank inside the name
      {"a=1 2;c=3", {{"c", "3"}}},   // a blank inside the value
      {"q=\"quoted\"", {{"q", "\"quoted\""}}},
      {"q=\"open", {}},
      {"s=a\\b", {}},
      {"BDUSS=abc-123_x.%2F ;\tk=v ", {{"BDUSS", "abc-123_x.%2F"}, {"k", "v"}}},
      {"a=1;;b=2;", {{"a", "1"}, {"b", "2"}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CommonUtil::strToCookies(text), expected);
  }
}

TEST(DigestTest, Md5AndCacheKeys) {
  EXPECT_EQ(CommonUtil::generateMd5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CommonUtil::generateMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The digest depends on the bytes the compiler stores for this literal, so the encoding of the
  // source matters here.
  EXPECT_EQ(CommonUtil::generateMd5("视频"), "7fcf42edf5817042904f4a122ff77582");

  // Only the path counts: host, query and fragment do not.
  const std::string key = CommonUtil::generateCacheKey("https://a.example/v/1.m3u8?t=1#f");
  EXPECT_EQ(key, CommonUtil::generateMd5("/v/1.m3u8"));
  // A fixed digest is checked as well, because the comparison above would still pass if both
  // functions changed together.
  EXPECT_EQ(key, "a6d41becb289420b26c59e8335be9715");
  EXPECT_EQ(CommonUtil::generateCacheKey("http://b.example/v/1.m3u8?t=2"), key);
  EXPECT_NE(CommonUtil::generateCacheKey("http://b.example/v/2.m3u8"), key);
  // Not an address: the whole text, so that such keys do not all collide.
  EXPECT_EQ(CommonUtil::generateCacheKey("http://[bad"), CommonUtil::generateMd5("http://[bad"));
}

TEST(IsNetworkUrlTest, CaseSensitivePrefixes) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"http://x", true}, {"https://x", true}, {"HTTP://x", false},   {"ftp://x", false},
      {"http:/x", false}, {"", false},         {std::nullopt, false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.value_or("(null)"));
    EXPECT_EQ(CommonUtil::isNetworkUrl(text), expected);
  }
}

TEST(ListToStringTest, JoinsTheResolutionsOfDecodedEntries) {
  const auto entries = Json::parse(R"([{"resolution": "low"}, {"resolution": "super"},
                                       {"trans_status": "raw"}, {"resolution": "2k"}])");
  std::vector<VideoList> list;
  for (const auto& entry : entries) list.push_back(VideoList::fromJson(entry));
  // The entry without a resolution gives an empty piece between its neighbours.
  EXPECT_EQ(CommonUtil::listToString(list), "low|super||2k");
  EXPECT_EQ(CommonUtil::listToString(std::vector<VideoList>{}), "");
}

}  // namespace
}  // namespace vorna

#include <tulo/manual_clock.h>
#include <tulo/platform.h>

#include <regex>
#include <stdexcept>

namespace vorna {
namespace {

using namespace std::chrono_literals;

// Every timing rule runs on a manual clock with the module-wide state cleared.
class ClockedTest : public ::testing::Test {
 protected:
  // Members are built before this body runs and destroyed after the destructor's body, so both
  // resets happen while the manual clock is installed.
  ClockedTest() { internal::resetCommonUtilState(); }
  ~ClockedTest() override {
    internal::resetCommonUtilState();
    // Drops the fixed seed, so that ids in later tests do not depend on it.
    internal::seedUuidRandom(std::nullopt);
  }
  tulo::ManualClock clock;
  // Must be declared after the clock it refers to, so that it is destroyed first.
  tulo::ScopedClock scopedClock{clock};
};

TEST_F(ClockedTest, CurrentTimeMillisFollowsTheEngineClock) {
  double start = CommonUtil::currentTimeMillis();
  // Exact comparison is fine for a double here, since whole milliseconds of this size are far
  // below 2^53.
  EXPECT_EQ(start, 1'700'000'000'000.0);
  clock.advance(1500ms);
  EXPECT_EQ(CommonUtil::currentTimeMillis(), start + 1500);
}

TEST_F(ClockedTest, UuidIsTheTimeAndADistinctRandomPart) {
  internal::seedUuidRandom(42);
  // Thirteen digits of milliseconds, then the random part in hex. Its upper limit 99999 is 1869f,
  // hence at most five digits.
  const std::regex shape("([0-9]{13})([0-9a-f]{1,5})");
  const std::string millis = "1700000000000";
  std::string previousRandom;
  for (int i = 0; i < 50; ++i) {
    std::string id = CommonUtil::uuid();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(id, match, shape)) << id;
    EXPECT_EQ(match[1].str(), millis);
    std::string random = match[2].str();
    EXPECT_LE(std::stoi(random, nullptr, 16), 99999);
    // The random part carries no leading zeros, so a first digit of 0 is allowed only for the
    // value 0 itself.
    EXPECT_TRUE(random == "0" || random.front() != '0') << id;
    // Frozen clock: only the random part tells consecutive ids apart.
    EXPECT_NE(random, previousRandom) << "id " << i;
    previousRandom = random;
  }
}

TEST_F(ClockedTest, ThrottleWindowIsStrictlyLonger) {
  int runs = 0;
  auto action = [&] { ++runs; };
  CommonUtil::throttle(action);
  EXPECT_EQ(runs, 1);
  clock.advance(300ms);
  CommonUtil::throttle(action);
  EXPECT_EQ(runs, 1);  // exactly 300 ms later: dropped, and never run later
  // The dropped call did not restart the window: 301 ms after the first run the action goes
  // through, though the last attempt was only 1 ms ago.
  clock.advance(1ms);
  CommonUtil::throttle(action);
  EXPECT_EQ(runs, 2);
}

TEST_F(ClockedTest, ThrottleIdsAndDurations) {
  std::vector<std::string> runs;
  // The name is captured by copy because the returned action is used after this parameter is gone.
  auto record = [&](std::string name) { return [&runs, name] { runs.push_back(name); }; };
  CommonUtil::throttle(record("default A"));
  CommonUtil::throttle(record("default B"));  // shares the default window
  CommonUtil::throttle(record("seek"), {.durationTime = 1000, .throttleId = "seek"});
  // At 500 ms the default window of 300 ms is over but the "seek" window of 1000 ms is not, so
  // only "default C" may run.
  clock.advance(500ms);
  CommonUtil::throttle(record("seek again"), {.durationTime = 1000, .throttleId = "seek"});
  CommonUtil::throttle(record("default C"));
  EXPECT_EQ(runs, (std::vector<std::string>{"default A", "seek", "default C"}));
}

TEST_F(ClockedTest, ThrottleCountsTheWindowFromTheEndOfTheRun) {
  int runs = 0;
  CommonUtil::throttle([&] {
    ++runs;
    clock.advance(100ms);  // a run that takes 100 ms
  });
  // The run ended at 100 ms, so at 400 ms exactly 300 ms have passed and the call is dropped.
  // Counted from the start of the run it would have gone through.
  clock.advance(300ms);
  CommonUtil::throttle([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  clock.advance(1ms);
  CommonUtil::throttle([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST_F(ClockedTest, ThrowingThrottledActionIsNotRecorded) {
  EXPECT_THROW(CommonUtil::throttle([] { throw std::runtime_error("failed"); }),
               std::runtime_error);
  int runs = 0;
  // The clock has not moved, so this call would be dropped if the failed run had opened a window.
  CommonUtil::throttle([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST_F(ClockedTest, DebounceRunsOnlyTheLatestActionAfter300Ms) {
  std::vector<std::string> runs;
  CommonUtil::debounce([&] { runs.push_back("first caller"); });
  clock.advance(200ms);
  // Replaces the first action and starts the wait anew: it is now due at 500 ms, not at 300 ms. At
  // 499 ms nothing may have run.
  CommonUtil::debounce([&] { runs.push_back("second caller"); });
  clock.advance(299ms);
  EXPECT_TRUE(runs.empty());
  clock.advance(1ms);
  EXPECT_EQ(runs, std::vector<std::string>{"second caller"});
  clock.advance(1000ms);
  EXPECT_EQ(runs.size(), 1u);
  // The replaced action must not leave its timer behind.
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(ClockedTest, DebouncedActionMayDebounceAgain) {
  int runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 3) CommonUtil::debounce(again);
  };
  CommonUtil::debounce(again);
  // Each run schedules the next from inside its own timer, so one advance has to fire at 300, 600
  // and 900 ms.
  clock.advance(900ms);
  EXPECT_EQ(runs, 3);
}

TEST(FileNameTest, SplitsByThePlatformsPathRules) {
  struct Case {
    tulo::Platform platform;
    const char* path;
    const char* expected;
  };
  // A backslash is an ordinary character on Linux but a separator on Windows, where both kinds may
  // be mixed. A trailing separator is ignored, and the root alone has no name.
  const Case cases[] = {
      {tulo::Platform::Linux, "/home/u/movie.mp4", "movie.mp4"},
      {tulo::Platform::Linux, "movie.mp4", "movie.mp4"},
      {tulo::Platform::Linux, "/home/u/folder/", "folder"},
      {tulo::Platform::Linux, "C:\\Videos\\a.mkv", "C:\\Videos\\a.mkv"},
      {tulo::Platform::Linux, "", ""},
      {tulo::Platform::Linux, "/", ""},
      {tulo::Platform::Windows, "C:\\Videos\\a.mkv", "a.mkv"},
      {tulo::Platform::Windows, "C:/Videos\\sub/b.mp4", "b.mp4"},
      {tulo::Platform::Windows, "\\\\server\\share\\c.avi", "c.avi"},
      {tulo::Platform::MacOS, "/Users/u/d.mov", "d.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(tulo::platformName(c.platform)) + " " + c.path);
    // Lives for one pass of the loop, so no row sees the platform of the row before.
    tulo::ScopedPlatformOverride platform(c.platform);
    EXPECT_EQ(getFileFullName(c.path), c.expected);
  }
}

}  // namespace
}  // namespace vorna
