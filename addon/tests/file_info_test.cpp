/*
 * Tests how a FileInfo derives its path texts from a path and a root, how its times are rounded
 * and when copying it prints, then how FillFileInfoAsync adds size, times and flags from the disk.
 * The plain tests work on made-up paths, while the fixture makes a real folder and file for the
 * fill tests. A fill runs on the pool, reports its attempts through a callback into a shared,
 * locked sample list, and awaits a second callback between attempts. Tests inject stat faults
 * before filling, then read the samples to learn how many attempts were made and with which codes.
 */
#include "files/file_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/io_service.h"
#include "kit/static_thread_pool.h"
#include "kit_test_support.h"
#include "pexa/win/file_information.h"
#include "pexa/win/io_faults.h"
#include "util/utils.h"

namespace mardel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected directory is that of the parent, so for "/r" against itself the path is "." but the
// directory is "..", since the parent "/" lies above the root. A relative path against an absolute
// root has no lexical answer, and both texts are empty while the name survives.
TEST(FileInfoTest, RelativePaths) {
  const struct {
    const char* path;
    const char* root;
    const char* relativePath;
    const char* relativeDir;
    const char* name;
  } cases[] = {
      {"/r/a/b.txt", "/r", "a/b.txt", "a", "b.txt"},
      {"/r/b.txt", "/r", "b.txt", "", "b.txt"},
      {"/r", "/r", ".", "..", "r"},
      {"/x/y.txt", "/r", "../x/y.txt", "../x", "y.txt"},
      {"a/b.txt", "/r", "", "", "b.txt"},
      {"/r/.git/config", "/r", ".git/config", ".git", "config"},
      {"/r/a/b.txt", "/r/", "a/b.txt", "a", "b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " against " + c.root);
    const FileInfo info(c.path, c.root);
    EXPECT_EQ(info.absolutePath, c.path);
    EXPECT_EQ(info.relativePath, c.relativePath);
    EXPECT_EQ(info.relativeDir, c.relativeDir);
    EXPECT_EQ(info.name, c.name);
    // Constructing reads nothing from the disk: these are the defaults that hold until a fill,
    // with readable starting as true.
    EXPECT_FALSE(info.isFile);
    EXPECT_TRUE(info.readable);
    EXPECT_EQ(info.size, 0);
  }
}

// Paths inside the root take a shortcut; every path gets the texts of the
// lexical path arithmetic all the same.
TEST(FileInfoTest, RelativeTextsAgreeWithLexicalArithmetic) {
  const struct {
    const char* path;
    const char* root;
  } cases[] = {
      {"/r/a/b/c.txt", "/r"}, {"/r/a/b/c.txt", "/r///"}, {"/r/.hidden", "/r"},
      {"/r/a//b.txt", "/r"},  {"/r/a/./b.txt", "/r"},    {"/r/a/../b.txt", "/r"},
      {"/r/a/", "/r"},        {"/rx/a.txt", "/r"},       {"/r/a.txt", "/"},
      {"/r/a.txt", "//r"},    {"/r/..a/b.", "/r"},       {"/r/x/é 😀.txt", "/r/x"},
      {"/r/a.txt", "/r/./"},  {"/r/a.txt", "r"},         {"/r/a/b", "/r/a/b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " against " + c.root);
    const fs::path p(c.path);
    const fs::path r(c.root);
    std::string dir = p.parent_path().lexically_relative(r).string();
    // A file directly in the root, such as "/r/.hidden" against "/r", has the parent "." in path
    // arithmetic, but FileInfo gives an empty text for it.
    if (dir == ".") dir.clear();
    if (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
    const FileInfo info(c.path, c.root);
    EXPECT_EQ(info.relativePath, p.lexically_relative(r).string());
    EXPECT_EQ(info.relativeDir, dir);
    EXPECT_EQ(info.name, p.filename().string());
  }
}

// The negative time tells flooring from truncation: -1500.5 floors to -2000, where cutting towards
// zero would give -1000.
TEST(FileInfoTest, RoundTimesToSecondsFloors) {
  FileInfo info;
  info.ctimeMs = -1500.5;
  info.mtimeMs = 1999.9;
  info.birthtimeMs = 3000;
  RoundTimesToSeconds(info);
  EXPECT_EQ(info.ctimeMs, -2000);
  EXPECT_EQ(info.mtimeMs, 1000);
  EXPECT_EQ(info.birthtimeMs, 3000);
}

TEST(FileInfoTest, MovesDoNotPrintCopiesDo) {
  ::testing::internal::CaptureStdout();
  FileInfo a("/r/a", "/r");
  FileInfo b(std::move(a));
  std::vector<FileInfo> list;
  list.push_back(std::move(b));
  // Growing makes the vector relocate its element. It moves rather than copies only if the move
  // constructor is noexcept, so losing that noexcept would print here and fail the test.
  list.reserve(100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  FileInfo c(list.front());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "const copy constructed\n");
}

struct Sample {
  std::string category;
  std::uint64_t value;
  std::int32_t code;
  std::string message;
  // Taken when the report arrives, so the gap between two samples shows the pause between
  // attempts.
  std::chrono::steady_clock::time_point at;
};

// A pool and an I/O loop, and fill services that record their samples.
class FillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    root_ = fs::temp_directory_path() / ("mardel_fill_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "dir");
    std::ofstream(root_ / "file.txt") << "hello";
    ioThread_ = std::thread([this] { io_.ProcessEvents(); });
  }
  // Faults are cleared first so that unused ones don't reach the next test. The loop must be
  // stopped before the join, which waits for ProcessEvents to return.
  void TearDown() override {
    pexa::win::ClearIoFaults();
    io_.Stop();
    ioThread_.join();
    fs::remove_all(root_);
  }

  // Services whose retry pause is the real 100 ms timer, or none.
  FillServices Services(bool realPause) {
    FillServices services;
    services.report = [this](std::string c, std::uint64_t v, std::int32_t code, std::string m) {
      std::lock_guard lock(mutex_);
      samples_.push_back({std::move(c), v, code, std::move(m), std::chrono::steady_clock::now()});
    };
    if (realPause) {
      // The lambda is not a coroutine itself. It passes the loop and pool as reference parameters
      // to a static one, so the task doesn't depend on the lambda's captures staying alive.
      services.retryWait = [this]() -> kit::task<void> { return Pause(io_, pool_); };
    } else {
      services.retryWait = [this]() -> kit::task<void> { return Hop(pool_); };
    }
    return services;
  }
  static kit::task<void> Pause(kit::IoService& io, kit::StaticThreadPool& pool) {
    co_await io.ScheduleAfter(100ms);
    // The timer resumes on the I/O side; this hop takes the rest of the fill back to the pool.
    co_await pool.Schedule();
  }
  static kit::task<void> Hop(kit::StaticThreadPool& pool) { co_await pool.Schedule(); }

  // Blocks until the fill ends, which keeps the local services alive for the whole task. True
  // doesn't promise numbers: a file with access denied also gives true, with readable set to
  // false.
  bool Fill(FileInfo& info, bool realPause = false) {
    const FillServices services = Services(realPause);
    return testing::RunSync(FillFileInfoAsync(info, 0, services), pool_.GetExecutor());
  }
  std::vector<Sample> Samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::string P(const char* rel) const { return (root_ / rel).string(); }

  fs::path root_;
  kit::IoService io_;
  kit::StaticThreadPool pool_{4};
  std::thread ioThread_;
  std::mutex mutex_;
  std::vector<Sample> samples_;
};

// Goes through 100 ns ticks counted from 1601, as Windows file times are, so the expected value
// loses the same digits as the filled one: 199 ns becomes 1 tick. That allows exact comparison of
// the doubles.
double ExpectedMs(const struct statx_timestamp& t) {
  const std::int64_t ticks = (t.tv_sec + 11'644'473'600LL) * 10'000'000LL + t.tv_nsec / 100;
  return FileTimeToUnixMs(ticks);
}

TEST_F(FillTest, NumbersEqualTheSystemsForFileAndFolder) {
  for (const char* rel : {"file.txt", "dir"}) {
    SCOPED_TRACE(rel);
    FileInfo info(P(rel), root_.string());
    ASSERT_TRUE(Fill(info));
    struct statx stx {};
    ASSERT_EQ(::statx(AT_FDCWD, P(rel).c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx), 0);
    EXPECT_EQ(info.isFile, !S_ISDIR(stx.stx_mode));
    EXPECT_TRUE(info.readable);
    EXPECT_EQ(info.size, static_cast<std::int64_t>(stx.stx_size));
    EXPECT_EQ(info.ino, static_cast<std::int64_t>(stx.stx_ino));
    EXPECT_EQ(info.ctimeMs, ExpectedMs(stx.stx_ctime));
    EXPECT_EQ(info.mtimeMs, ExpectedMs(stx.stx_mtime));
    // Not every file system records a birth time; without one the fill leaves 0.
    EXPECT_EQ(info.birthtimeMs, (stx.stx_mask & STATX_BTIME) ? ExpectedMs(stx.stx_btime) : 0.0);
    EXPECT_FALSE(info.hidden);
  }
  const auto samples = Samples();
  // One sample per fill: both succeed at the first attempt, and successes are reported too, with
  // code 0.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].category, "CreateFileW");
  EXPECT_EQ(samples[0].code, 0);
  EXPECT_EQ(samples[0].message, "FillFileInfoAsync");
}

TEST_F(FillTest, TimesAfter2038StayPositive) {
  // The first entry is the access time, left alone; the second is the modification time. Its
  // seconds exceed the signed 32-bit limit of 2147483647 and would turn negative if narrowed.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {2208988800, 0}};  // 2040-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, P("file.txt").c_str(), times, 0), 0);
  FileInfo info(P("file.txt"), root_.string());
  ASSERT_TRUE(Fill(info));
  EXPECT_EQ(info.mtimeMs, 2208988800000.0);
}

// A missing file in an existing folder gives code 2 and ends after one attempt, unlike a missing
// folder, which gives code 3 and is retried.
TEST_F(FillTest, DeletedFileFailsAtOnce) {
  FileInfo info(P("gone.txt"), root_.string());
  EXPECT_FALSE(Fill(info, true));
  EXPECT_TRUE(info.readable);  // untouched; the consumer decides
  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].code, 2);
}

TEST_F(FillTest, FileInDeletedFolderIsRetried) {
  FileInfo info(P("gone_dir/a.txt"), root_.string());
  EXPECT_FALSE(Fill(info));
  EXPECT_FALSE(info.readable);
  const auto samples = Samples();
  // The first attempt and ten retries. The fill uses the pause-free services, which saves about a
  // second of waiting.
  ASSERT_EQ(samples.size(), 11u);
  for (const auto& s : samples) EXPECT_EQ(s.code, 3);
}

TEST_F(FillTest, TransientFailuresAreRetriedEvery100ms) {
  // Three attempts fail with EBUSY, reported as 170, and the fourth finds the file, hence four
  // samples.
  pexa::win::InjectIoFault(pexa::win::IoCall::Stat, "file.txt", 3, EBUSY);
  ::testing::internal::CaptureStderr();
  FileInfo info(P("file.txt"), root_.string());
  EXPECT_TRUE(Fill(info, true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("FillFileInfoAsync: CreateFileW(" + P("file.txt") + ")failed, error code: 170"),
      std::string::npos)
      << err;
  EXPECT_EQ(info.size, 5);
  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(samples[i].code, 170);
  EXPECT_EQ(samples[3].code, 0);
  for (int i = 1; i < 4; ++i) {
    const auto gap = samples[i].at - samples[i - 1].at;
    // The lower bound leaves 5 ms for timer inaccuracy, the upper one allows for a busy machine.
    EXPECT_GE(gap, 95ms);
    EXPECT_LT(gap, 1s);
  }
}

TEST_F(FillTest, AttemptsRunOut) {
  // Exactly as many faults as attempts: a twelfth attempt would succeed and turn the result true.
  pexa::win::InjectIoFault(pexa::win::IoCall::Stat, "file.txt", 11, EBUSY);
  ::testing::internal::CaptureStderr();
  FileInfo info(P("file.txt"), root_.string());
  EXPECT_FALSE(Fill(info));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(info.readable);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.ino, 0);
  EXPECT_EQ(info.mtimeMs, 0);
  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 11u);
  for (const auto& s : samples) {
    EXPECT_EQ(s.category, "CreateFileW");
    EXPECT_EQ(s.message, "FillFileInfoAsync");
  }
}

TEST_F(FillTest, AccessDeniedAndAlreadyUnreadable) {
  // A single fault is enough to show there is no retry, because a second attempt would succeed and
  // leave the file readable.
  pexa::win::InjectIoFault(pexa::win::IoCall::Stat, "file.txt", 1, EACCES);
  FileInfo info(P("file.txt"), root_.string());
  EXPECT_TRUE(Fill(info));
  EXPECT_FALSE(info.readable);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(Samples().size(), 1u);
  // The fault is used up by now, so an attempt would work and add a second sample; the count
  // staying at 1 proves none was made.
  EXPECT_TRUE(Fill(info));  // unreadable already: nothing tried
  EXPECT_EQ(Samples().size(), 1u);
}

TEST_F(FillTest, HiddenAndSystemFromTheAttribute) {
  // The attribute holds hexadecimal text: 0x6 is hidden (0x2) and system (0x4) together.
  const std::string bits = "0x6";
  if (::setxattr(P("file.txt").c_str(), pexa::win::kAttributesXattr, bits.data(), bits.size(), 0) !=
      0) {
    GTEST_SKIP() << "no user extended attributes here: " << errno;
  }
  FileInfo info(P("file.txt"), root_.string());
  ASSERT_TRUE(Fill(info));
  EXPECT_TRUE(info.hidden);
  EXPECT_TRUE(info.isSystem);
  EXPECT_TRUE(info.isFile);
}

}  // namespace
}  // namespace mardel
