/*
 * Checks the building blocks of a package download without a network: the JSON form of a progress
 * record, the rounding of percents to steps, time limits and speeds at the edges of their ranges,
 * file digests, and the rename that retries. The pure functions are mostly checked against tables
 * of inputs and results. The file tests work in a temporary folder, and the rename tests also move
 * the program's clock by hand, so that its 300 ms waits need not be sat out.
 */
#include "updater/download_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "log_capture.h"
#include "tmpdir_scope.h"
#include "updater/update_check.h"
#include "utils/clock.h"

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DownProgressTest, JsonFormKeepsKeyOrderAndShortestPercent) {
  DownProgress p;
  p.transferred = 375;
  p.total = 1000;
  p.percent = 37.5f;
  p.delta = 10;
  p.bytes_per_second = 4096;
  p.down_path = "/tmp/tessel_vuder_tmp/PexaCloudDrive-3.2.0.exe";
  EXPECT_EQ(down_progress_json(p).value(),
            R"({"transferred":375,"total":1000,"percent":37.5,"delta":10,"bytes_per_second":4096,)"
            R"("is_done":false,"is_valided":false,"from_cache":false,)"
            R"("down_path":"/tmp/tessel_vuder_tmp/PexaCloudDrive-3.2.0.exe","err_sign_res":""})");

  // A third of 100 is worked out as a double and narrowed to float, and 33.333332 is the shortest
  // text that reads back as that float. JSON has no NaN or infinity, so both become null.
  const std::pair<float, std::string> percents[] = {
      {37.5f, "37.5"},
      {100.0f, "100.0"},
      {0.0f, "0.0"},
      {static_cast<float>(1.0 / 3.0 * 100.0), "33.333332"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : percents) {
    SCOPED_TRACE(text);
    p.percent = value;
    // The key before and the comma after pin down the whole number; without the comma "0.0" would
    // also match 0.05.
    EXPECT_NE(down_progress_json(p).value().find("\"percent\":" + text + ","), std::string::npos);
  }

  p.err_sign_res = "a\"b";
  EXPECT_NE(down_progress_json(p).value().find(R"("err_sign_res":"a\"b"})"), std::string::npos);
  // The byte 0xff never occurs in UTF-8, so such a path has no JSON form and the call gives an
  // error instead of text.
  p.down_path = std::string("/tmp/\xff.exe");
  EXPECT_FALSE(down_progress_json(p).has_value());
}

TEST(DownProgressTest, ReusedPackageRecord) {
  const DownProgress p = progress_from_local("/t/a.exe", 1234);
  EXPECT_EQ(down_progress_json(p).value(),
            R"({"transferred":1234,"total":1234,"percent":100.0,"delta":0,"bytes_per_second":0,)"
            R"("is_done":true,"is_valided":true,"from_cache":true,"down_path":"/t/a.exe",)"
            R"("err_sign_res":""})");
}

// Halves go to the even neighbour: 2.5 gives 2 and 13.5 gives 14. Negative values and NaN give 0,
// so the result can be an unsigned step.
TEST(DownProgressTest, PercentStepRoundsHalfToEven) {
  const std::pair<float, std::uint32_t> cases[] = {
      {0.5f, 0},     {0.6f, 1},   {2.5f, 2},
      {2.6f, 3},     {12.5f, 12}, {13.5f, 14},
      {100.0f, 100}, {-1.0f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& [percent, step] : cases) {
    SCOPED_TRACE(percent);
    EXPECT_EQ(percent_step(percent), step);
  }
}

// The limit is the size divided by 16384, rounded up and held between 600 and 43200 seconds. 100
// MiB is 104857600 / 16384 = 6400 seconds, and one byte over 600 * 16384 already costs a whole
// further second.
TEST(TransferLimitTest, SizeAtSixteenKibASecondAndNeverUnderTenMinutes) {
  using std::chrono::seconds;
  const std::pair<std::uint64_t, seconds> rows[] = {
      {0, seconds(600)},
      {1 << 20, seconds(600)},
      {600ull * 16384, seconds(600)},
      {600ull * 16384 + 1, seconds(601)},
      {100ull << 20, seconds(6400)},
      // Never over 12 hours, whatever size is declared, and never wrapped.
      {43200ull * 16384 - 1, seconds(43200)},
      {43200ull * 16384 + 1, seconds(43200)},
      {10'000'000'000ull, seconds(43200)},
      {2'000'000'000'000'000ull, seconds(43200)},
      {std::numeric_limits<std::uint64_t>::max(), seconds(43200)},
  };
  for (const auto& [size, limit] : rows) {
    SCOPED_TRACE(size);
    EXPECT_EQ(transfer_limit_for(size), limit);
    // The bound the download hands the transfer, on the program's clock.
    const auto bound = utils::clock::scaled(transfer_limit_for(size));
    // A limit that wrapped in the change to clock ticks could come out negative or zero, which
    // this line would catch.
    EXPECT_GT(bound, utils::clock::Duration::zero());
    EXPECT_LE(bound, std::chrono::hours(12));
  }
  EXPECT_EQ(kReleaseDescriptionLimit, seconds(600));
}

TEST(TransferLimitTest, AScaledBoundSaturatesInsteadOfWrapping) {
  // The time scale is global, so it is put back on leaving the scope, also when a check fails, or
  // later tests would run on a changed clock.
  struct ScaleScope {
    explicit ScaleScope(double s) { utils::clock::set_time_scale(s); }
    ~ScaleScope() { utils::clock::set_time_scale(1.0); }
  };
  {
    // Twelve hours times 1e9 is 4.32e13 seconds, more than Duration can hold, so it stops at the
    // maximum; one second times 1e9 still fits and stays exact.
    const ScaleScope scope(1e9);
    EXPECT_EQ(utils::clock::scaled(std::chrono::hours(12)), utils::clock::Duration::max());
    EXPECT_EQ(utils::clock::scaled(std::chrono::seconds(1)), std::chrono::seconds(1'000'000'000));
  }
  const ScaleScope scope(0.01);
  // The largest size is first capped at 43200 seconds, and a hundredth of that is 432.
  EXPECT_EQ(utils::clock::scaled(transfer_limit_for(std::numeric_limits<std::uint64_t>::max())),
            std::chrono::seconds(432));
}

TEST(DownProgressTest, BytesPerSecondSaturates) {
  EXPECT_EQ(bytes_per_second(1000, 2.0f), 500u);
  EXPECT_EQ(bytes_per_second(0, 0.0f), 0u);  // NaN
  EXPECT_EQ(bytes_per_second(10, -1.0f), 0u);
  // Ten bytes in no time divide to infinity, which becomes the largest integer. Converting
  // infinity or NaN straight to an integer is undefined in C++, so these cases need handling of
  // their own.
  EXPECT_EQ(bytes_per_second(10, 0.0f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(bytes_per_second(std::numeric_limits<std::uint64_t>::max(), 1e-9f),
            std::numeric_limits<std::uint64_t>::max());
}

class FileSha512Test : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = tmp_.root() / name;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  testing::TmpdirScope tmp_;
};

TEST_F(FileSha512Test, DigestsFilesInPaddedBase64) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc",
       "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
      {"",
       "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
  };
  for (const auto& [bytes, digest] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(file_sha512(write("f", bytes)), digest);
  }

  // Blocks and a streamed digest over odd pieces agree.
  std::string big(3 * 8192 + 17, '\0');
  // 24593 bytes are a multiple of neither 8192 nor 1000, so both ways of feeding the digest end on
  // a partial piece; the streamed one on 593 bytes.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  Sha512 streamed;
  for (std::size_t at = 0; at < big.size(); at += 1000)
    streamed.update(big.data() + at, std::min<std::size_t>(1000, big.size() - at));
  const std::string text = sha512_text(streamed);
  // A SHA-512 digest has 64 bytes, which padded base64 turns into 88 characters.
  EXPECT_EQ(text.size(), 88u);
  EXPECT_EQ(file_sha512(write("big", big)), text);
}

TEST_F(FileSha512Test, MissingFileGivesTheFailText) {
  ::testing::internal::CaptureStdout();
  // Failure comes back as an ordinary string, not as an error; at 20 characters it can never equal
  // a digest.
  EXPECT_EQ(file_sha512(tmp_.root() / "none.exe"), "mock_fail_sha512_res");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("校验文件 sha512 异常！！path: " + (tmp_.root() / "none.exe").string() +
                     ", reason?  "),
            std::string::npos)
      << out;
}

// Runs rename_with_retry on its own thread under a manual clock; the test
// moves the clock 300 ms whenever the rename waits.
class RenameTest : public ::testing::Test {
 protected:
  RenameTest() { utils::clock::install_manual_clock(&clock_); }
  // The clock is a member, so it has to be uninstalled before the members are destroyed.
  ~RenameTest() override { utils::clock::install_manual_clock(nullptr); }

  std::expected<void, std::string> run(const fs::path& from, const fs::path& to,
                                       const std::function<void(int)>& on_pause) {
    asio::io_context io;
    auto future = asio::co_spawn(io, rename_with_retry(from, to), asio::use_future);
    std::thread runner([&] { io.run(); });
    // The pause number grows only when a wait is really pending. Moving the clock earlier would
    // spend a step that no wait sees. While on_pause runs, the rename is parked in its wait, so
    // the callback can change files without racing it.
    for (int pause = 1; future.wait_for(0s) != std::future_status::ready;) {
      if (clock_.pending_waits() == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      on_pause(pause++);
      clock_.advance(300ms);
    }
    runner.join();
    return future.get();
  }

  testing::TmpdirScope tmp_;
  testing::LogCapture log_;
  utils::clock::ManualClock clock_;
};

TEST_F(RenameTest, TriesTenTimesThreeHundredMillisecondsApart) {
  const fs::path from = tmp_.root() / "a.exe.tmp";
  const fs::path to = tmp_.root() / "a.exe";
  std::ofstream(from) << "x";
  // A file cannot be renamed onto a folder, so this makes every try fail.
  fs::create_directories(to / "inside");
  const auto start = clock_.steady_now();
  int pauses = 0;
  const auto res = run(from, to, [&](int pause) {
    pauses = pause;
    // Pause n starts after n - 1 steps of the clock, so the tenth begins at 2700 ms. Ten pauses
    // for ten tries mean that the last failure is followed by a wait too.
    EXPECT_EQ(clock_.steady_now() - start, (pause - 1) * 300ms);
    EXPECT_EQ(log_.matching("重命名失败！err: ").size(), static_cast<std::size_t>(pause));
  });
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(pauses, 10);
  EXPECT_TRUE(res.error().starts_with("Failed to rename file, times:10 reason: ")) << res.error();
  EXPECT_EQ(log_.matching("rename file fail err").size(), 1u);
  EXPECT_EQ(log_.matching("重命名失败！err: ").front().find("[tessel_vuder::utils::path_biz]") !=
                std::string::npos,
            true);
  EXPECT_TRUE(fs::exists(from));
}

TEST_F(RenameTest, SucceedsOnceTheDestinationIsFree) {
  const fs::path from = tmp_.root() / "a.exe.tmp";
  const fs::path to = tmp_.root() / "a.exe";
  std::ofstream(from) << "new";
  fs::create_directories(to / "inside");
  const auto res = run(from, to, [&](int pause) {
    // The folder goes away during the third pause, so the fourth try succeeds and exactly three
    // failures are logged.
    if (pause == 3) fs::remove_all(to);
  });
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(log_.matching("重命名失败！err: ").size(), 3u);
  EXPECT_FALSE(fs::exists(from));
  std::ifstream in(to);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
}

}  // namespace
}  // namespace tessel_vuder::updater
