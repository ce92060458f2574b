/*
 * Tests the logger's line and file-name formats, its level parsing and filtering, and the log file
 * that setup creates under a temporary directory. Cases that call setup_logger run in forked
 * children, because a second setup in one process is expected to return false and each case
 * therefore needs a fresh process. A child reports its result as an exit status, which wait_child
 * turns back into a number for the parent to compare. The parent then reads whatever files the
 * children left behind.
 */
#include "utils/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <regex>

#include "env_scope.h"
#include "log_capture.h"
#include "service_harness.h"
#include "tmpdir_scope.h"
#include "utils/clock.h"

namespace tessel_vuder::utils::log {
namespace {

using namespace std::chrono_literals;

// Sets TZ for the test and puts it back.
class TzScope {
 public:
  // The C library caches the zone, so tzset must run after TZ changes for local time conversions
  // to follow it.
  explicit TzScope(const char* tz) : tz_(std::make_unique<testing::EnvVarScope>("TZ", tz)) {
    ::tzset();
  }
  // The old TZ has to be back before tzset rereads it. Leaving tz_ to its own destruction would be
  // too late, as members are destroyed after this body has run.
  ~TzScope() {
    tz_.reset();
    ::tzset();
  }

 private:
  std::unique_ptr<testing::EnvVarScope> tz_;
};

// Uses timegm, which reads the fields as UTC whatever TZ says; mktime would shift them by the zone
// that TzScope has set.
clock::SystemTime utc(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(ms);
}

TEST(LogTest, LinesAndFileTimesUseLocalTime) {
  // POSIX offsets are positive west of Greenwich, hence the minus sign. 21:06:07 UTC on 4 March
  // becomes 05:06:07 on 5 March, so the date must roll over too.
  TzScope tz("XST-8");  // UTC+8
  clock::ManualClock manual(utc(2026, 3, 4, 21, 6, 7, 89));
  clock::install_manual_clock(&manual);
  EXPECT_EQ(format_log_line(Level::Warn, "tessel_vuder::app", "hello 你好"),
            "[2026-03-05 05:06:07.089 " + std::to_string(::getpid()) +
                " WARN][tessel_vuder::app] hello 你好");
  // With false the time part is zeros while the local date stays, giving one name for the whole
  // day.
  EXPECT_EQ(format_file_time(false), "20260305_000000");
  EXPECT_EQ(format_file_time(true), "20260305_050607");
  // The installed pointer refers to a local object, so it must be cleared before the test returns.
  clock::install_manual_clock(nullptr);
}

TEST(LogTest, LevelNamesAndSettings) {
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
  // Letter case is ignored but spaces are not trimmed, so " warn " counts as unknown. Unset, empty
  // and unknown settings, "off" among them, give Info.
  const struct {
    std::optional<std::string_view> setting;
    Level level;
  } rows[] = {
      {std::nullopt, Level::Info}, {"DEBUG", Level::Debug},  {"Debug", Level::Debug},
      {"trace", Level::Trace},     {"error", Level::Error},  {"WARN", Level::Warn},
      {"info", Level::Info},       {"off", Level::Info},     {" warn ", Level::Info},
      {"", Level::Info},           {"verbose", Level::Info},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting ? std::string(*row.setting) : "unset");
    EXPECT_EQ(level_from_setting(row.setting), row.level);
  }
}

TEST(LogTest, FilterDropsLessSevereRecordsBeforeFormatting) {
  testing::LogCapture capture(Level::Warn);
  info("tessel_vuder", "dropped");
  warn("tessel_vuder::utils::reg", "kept {}", 1);
  error("tessel_vuder", "kept {}", 2);
  const auto lines = capture.lines();
  // Stops the test here on a mismatch, since the checks below index both lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" WARN][tessel_vuder::utils::reg] kept 1")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" ERROR][tessel_vuder] kept 2")) << lines[1];
}

// Runs `body` in a child process with its output sent to /dev/null; gives its
// exit status.
template <typename F>
pid_t start_child(F body) {
  const pid_t pid = ::fork();
  // The child ends through _exit, which skips the exit handlers and stdio buffers copied from the
  // test process.
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::_exit(body());
  }
  // The parent gets the pid without waiting, so several children can run at once; wait_child
  // collects the status later.
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no normal exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LogTest, TwoProcessesAppendWholeLinesToTheDaysFile) {
  testing::TmpdirScope tmp;
  // Long lines make a torn or interleaved write easier to provoke and to spot.
  const std::string filler(180, 'x');
  auto writer = [&] {
    if (!setup_logger()) return 2;
    for (int i = 0; i < 1000; ++i)
      info("tessel_vuder::updater::app_updater", "line {} {}", i, filler);
    return 0;
  };
  // Both children start before either is waited for, so that their writes can overlap.
  const pid_t a = start_child(writer);
  const pid_t b = start_child(writer);
  ASSERT_EQ(wait_child(a), 0);
  ASSERT_EQ(wait_child(b), 0);

  const auto log_dir = tmp.root() / "tessel_vuder_tmp" / "logs";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(log_dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(tessel_vuder-\d{8}_000000\.log)")));
  // Only the owner may read or write the file, mode 0600.
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The whole line must match, including exactly 180 filler characters, so a line cut short or
  // mixed with another fails. Group 1 captures the writer's pid.
  const std::regex line_re(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\d+) INFO\]\[tessel_vuder::updater::app_updater\] line (\d+) x{180})");
  std::map<std::string, int> per_pid;
  const auto lines = testing::split_lines(testing::read_file(files[0]));
  // Two writers with 1000 lines each; a lost or split line changes the total.
  ASSERT_EQ(lines.size(), 2000u);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    ++per_pid[m[1]];
  }
  EXPECT_EQ(per_pid.size(), 2u);
  for (const auto& [pid, count] : per_pid) EXPECT_EQ(count, 1000) << pid;
}

// The most verbose level the installed logger lets through.
int installed_level() {
  int level = -1;
  // Goes from most to least severe, so the last enabled level found is the most verbose. If none
  // is enabled, -1 remains.
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (enabled(l)) level = static_cast<int>(l);
  }
  return level;
}

TEST(LogTest, SetupReadsTheLevelFromTheEnvironment) {
  testing::TmpdirScope tmp;
  const struct {
    std::optional<std::string> value;
    Level level;
  } rows[] = {
      {std::nullopt, Level::Info}, {"DEBUG", Level::Debug}, {"Debug", Level::Debug},
      {"off", Level::Info},        {" warn ", Level::Info}, {"error", Level::Error},
      {"TRACE", Level::Trace},     {"tr\xff", Level::Info},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    // The variable is changed in the child only, so no row affects the parent or the next row.
    const pid_t child = start_child([&] {
      if (row.value) {
        ::setenv("TESSEL_VUDER_LOG_LEVEL", row.value->c_str(), 1);
      } else {
        ::unsetenv("TESSEL_VUDER_LOG_LEVEL");
      }
      // 100 marks a failed setup; otherwise the exit status is the level's numeric value.
      if (!setup_logger()) return 100;
      return installed_level();
    });
    EXPECT_EQ(wait_child(child), static_cast<int>(row.level));
  }
}

TEST(LogTest, SetupNeverWritesThroughAPlantedLinkOrIntoAFileOfAnotherAccount) {
  testing::TmpdirScope tmp;
  const std::filesystem::path logs = tmp.root() / "tessel_vuder_tmp" / "logs";
  std::filesystem::create_directories(logs);
  // Builds the name setup will want to open today, so that something can be put in its place
  // beforehand.
  const std::filesystem::path file = logs / ("tessel_vuder-" + format_file_time(false) + ".log");
  const std::filesystem::path target = tmp.root() / "target";
  testing::write_file(target, "kept");
  // Exit status 0 means that setup refused and left no logger active; 1 and 2 tell the two
  // failures apart.
  auto no_logger = [] {
    if (setup_logger()) return 1;
    return enabled(Level::Error) ? 2 : 0;  // no logger at all
  };

  std::filesystem::create_symlink(target, file);
  EXPECT_EQ(wait_child(start_child(no_logger)), 0);
  // Here the log name leads through a second link to a path that doesn't exist. Opening it with
  // creation and following links would make "missing", which the check below rules out.
  std::filesystem::create_symlink(tmp.root() / "missing", logs / "dangling");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(logs / "dangling", file);
  EXPECT_EQ(wait_child(start_child(no_logger)), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp.root() / "missing"));
  EXPECT_EQ(testing::read_file(target), "kept");

  // Giving a file to another user id needs root, so this part is skipped for other accounts.
  if (::geteuid() == 0) {
    std::filesystem::remove(file);
    testing::write_file(file, "theirs");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(wait_child(start_child(no_logger)), 0);
    EXPECT_EQ(testing::read_file(file), "theirs");
  }

  // Clears the path so that the first setup can succeed and only the repeated call is under test.
  std::filesystem::remove(file);
  const pid_t twice = start_child([] {
    if (!setup_logger()) return 1;
    return setup_logger() ? 2 : 0;
  });
  EXPECT_EQ(wait_child(twice), 0);
}

}  // namespace
}  // namespace tessel_vuder::utils::log
