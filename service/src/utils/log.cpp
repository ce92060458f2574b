/*
 * Turns log calls into finished lines that go to the console and the day's file. A record passes
 * the level check in `write`, goes to the logger named after its target, then to the one sink that
 * all these loggers share, which formats it and calls the writer function set up in
 * `setup_logger`. Writers read the current logger set through an atomic pointer without a lock,
 * while `install` and `uninstall` change that pointer under a mutex. Sets are never freed on
 * replacement, so a raw pointer loaded earlier stays valid.
 */
#include "utils/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"
#include "utils/utf8.h"

namespace tessel_vuder::utils::log {
namespace {

constexpr std::string_view kLevelVar = "TESSEL_VUDER_LOG_LEVEL";
constexpr std::string_view kFilePrefix = "tessel_vuder-";
constexpr std::string_view kFileSuffix = ".log";

struct LevelRow {
  Level level;
  std::string_view name;
  std::string_view setting;
  spdlog::level::level_enum spd;
};

// Indexed by the numeric value of `Level` in `row_of`, so the rows must keep the order of the
// enum: `Level::Info` is 2 and picks the third row. A new level needs a row at the same position.
constexpr LevelRow kLevels[] = {
    {Level::Error, "ERROR", "error", spdlog::level::err},
    {Level::Warn, "WARN", "warn", spdlog::level::warn},
    {Level::Info, "INFO", "info", spdlog::level::info},
    {Level::Debug, "DEBUG", "debug", spdlog::level::debug},
    {Level::Trace, "TRACE", "trace", spdlog::level::trace},
};

const LevelRow& row_of(Level level) {
  return kLevels[static_cast<int>(level)];
}

// The table has no row for spdlog's `critical` or `off`: the first counts as Error, anything else
// unmatched as Trace.
Level from_spdlog(spdlog::level::level_enum spd) {
  for (const auto& row : kLevels) {
    if (row.spd == spd) return row.level;
  }
  return spd == spdlog::level::critical ? Level::Error : Level::Trace;
}

std::tm local_tm(clock::SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // `localtime_r` fills the caller's own struct, so threads that format at the same time share no
  // buffer. It may rely on the zone loaded by `tzset` in `setup_logger`.
  localtime_r(&secs, &tm);
  return tm;
}

// Formats a record with `format_log_line`; stateless, so one instance may serve
// several threads.
class LineFormatter final : public spdlog::formatter {
 public:
  // The logger's name is the target, as `make_logger` sets it. The time held in `msg` is not used:
  // `format_log_line` reads the clock itself, so a line shows when it was formatted.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line = format_log_line(
        from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
        std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// Formats each record once and gives the line to one writer function.
class LineSink final : public spdlog::sinks::sink {
 public:
  explicit LineSink(std::function<void(std::string_view)> write_line)
      : write_line_(std::move(write_line)) {}
  // Takes no lock, so `write_line_` can run on several threads at once. The view it gets points
  // into `buf` and ends with this call; a writer that keeps the text must copy it.
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_.format(msg, buf);
    write_line_(std::string_view(buf.data(), buf.size()));
  }
  // Nothing is buffered here, and the line layout is fixed, so flush, pattern and formatter
  // requests have no effect.
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  LineFormatter formatter_;
  std::function<void(std::string_view)> write_line_;
};

// Appends one line to the log file with a single write(), so lines of several
// processes appending to the same file never interleave.
void append_line(int fd, std::string_view line) {
  // The line end is joined to the text first, so that both go out in the same write() call.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a record that cannot be written is lost; the program goes on
    }
    // A write may take only part of the text: if 60 of 100 bytes went out, the loop goes on with
    // the remaining 40.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One installed logger: a spdlog logger per target, all on the same sink.
struct Installed {
  // Level, sink and `loggers` are filled before the object is published and only read afterwards,
  // which is why they need no lock. Only `extra` grows later.
  Level level;
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::mutex extra_mutex;  // guards loggers of targets outside the table
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> extra;
};

// The release store in `install` pairs with the acquire load in `write` and `enabled`, so a thread
// that sees the pointer also sees the filled object behind it.
std::atomic<Installed*> g_installed{nullptr};
std::mutex g_install_mutex;
// Replaced loggers are kept: another thread may still be writing through one.
std::vector<std::unique_ptr<Installed>>& retired() {
  static std::vector<std::unique_ptr<Installed>> all;
  return all;
}

// Reads `inst.level` and `inst.sink`, so both must be set before the call. The empty error handler
// replaces spdlog's default one, which prints to standard error.
std::shared_ptr<spdlog::logger> make_logger(std::string_view target, const Installed& inst) {
  auto logger = std::make_shared<spdlog::logger>(std::string(target), inst.sink);
  logger->set_level(row_of(inst.level).spd);
  logger->flush_on(spdlog::level::off);
  logger->set_error_handler([](const std::string&) {});
  return logger;
}

// Known targets are found without a lock; others get a logger on first use, under `extra_mutex`,
// so two threads cannot both create it. The returned pointer stays valid because neither map ever
// drops an entry.
spdlog::logger* logger_for(Installed& inst, std::string_view target) {
  if (auto it = inst.loggers.find(target); it != inst.loggers.end()) return it->second.get();
  std::lock_guard lock(inst.extra_mutex);
  auto it = inst.extra.find(target);
  if (it == inst.extra.end())
    it = inst.extra.emplace(std::string(target), make_logger(target, inst)).first;
  return it->second.get();
}

}  // namespace

std::string_view level_name(Level level) {
  return row_of(level).name;
}

// Matches without regard to ASCII case but otherwise exactly: "WARN" gives Warn, while "warning"
// or " debug" with its leading space falls back to Info.
Level level_from_setting(std::optional<std::string_view> value) {
  if (!value) return Level::Info;
  std::string lower(*value);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  for (const auto& row : kLevels) {
    if (row.setting == lower) return row.level;
  }
  return Level::Info;
}

std::string format_file_time(bool with_time) {
  const std::tm tm = local_tm(clock::system_now());
  if (!with_time) {
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions. The time part is a
    // constant, so each call on one local day gives the same text.
    return fmt::format("{:04}{:02}{:02}_000000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string format_log_line(Level level, std::string_view target, std::string_view message) {
  const auto now = clock::system_now();
  const std::tm tm = local_tm(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const pid_t pid = ::getpid();
  // The remainder is negative for a time before the epoch, so it is shifted into 0 to 999: -250
  // becomes 750, while 250 becomes 1250 and then 250 again.
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {} {}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (ms + 1000) % 1000, pid, level_name(level), target, message);
}

std::expected<void, std::string> setup_logger() {
  ::tzset();
  // The name is fixed once here, so a process that runs past midnight keeps writing to the file of
  // the day it started.
  const std::string file_name =
      std::string(kFilePrefix) + format_file_time(false) + std::string(kFileSuffix);

  std::optional<std::string_view> setting;
  if (const char* raw = std::getenv(std::string(kLevelVar).c_str()); raw && utf8::is_valid(raw))
    setting = raw;
  const Level level = level_from_setting(setting);

  // A link in the log file's place is never followed, and a file that another
  // account made there is never written.
  const std::filesystem::path path = path_biz::get_log_path(file_name);
  // O_APPEND moves each write to the current end of the file, which several processes sharing it
  // depend on. O_CLOEXEC keeps the descriptor out of programs started later, and 0600 applies only
  // when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  }
  struct stat st {};
  // The check uses the open descriptor rather than the path, so it covers the very file that will
  // be written, even if the path is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(std::string("the log file is not a file of this account"));
  }
  // The sink holds the descriptor by value and nothing closes it after a successful install, since
  // a replaced logger may still write through it.
  auto sink = internal::make_line_sink([fd](std::string_view line) {
    console::print_line(line);
    append_line(fd, line);
  });
  // A refused install drops the sink, so no writer is left using the descriptor and it can be
  // closed.
  if (!internal::install(std::move(sink), level, false)) {
    ::close(fd);
    return std::unexpected(std::string("a logger is installed already"));
  }
  (void)path_biz::get_tmp_dir();  // now a fallback of the folder can be reported
  return {};
}

bool enabled(Level level) {
  const Installed* inst = g_installed.load(std::memory_order_acquire);
  // A smaller value is more severe: at Info (2), Warn (1) passes and Debug (3) does not. Without a
  // logger everything is off.
  return inst && static_cast<int>(level) <= static_cast<int>(inst->level);
}

// Checks the level again, because it can be called directly and the logger may change after
// `enabled` was asked. The message goes to spdlog as finished text, so braces in it are not taken
// as placeholders.
void write(Level level, std::string_view target, std::string_view message) {
  Installed* inst = g_installed.load(std::memory_order_acquire);
  if (!inst || static_cast<int>(level) > static_cast<int>(inst->level)) return;
  try {
    logger_for(*inst, target)
        ->log(row_of(level).spd, spdlog::string_view_t(message.data(), message.size()));
  } catch (...) {
    // Logging never breaks the caller.
  }
}

namespace internal {

std::shared_ptr<spdlog::sinks::sink> make_line_sink(
    std::function<void(std::string_view)> write_line) {
  return std::make_shared<LineSink>(std::move(write_line));
}

// The lock makes the check and the store one step, so of two calls without `replace` only one can
// succeed. The set is built completely and handed to `retired()` before its pointer is published.
bool install(std::shared_ptr<spdlog::sinks::sink> sink, Level level, bool replace) {
  std::lock_guard lock(g_install_mutex);
  if (g_installed.load() && !replace) return false;
  auto inst = std::make_unique<Installed>();
  inst->level = level;
  inst->sink = std::move(sink);
  for (std::string_view target : log_targets::kAll)
    inst->loggers.emplace(std::string(target), make_logger(target, *inst));
  Installed* raw = inst.get();
  retired().push_back(std::move(inst));
  g_installed.store(raw, std::memory_order_release);
  return true;
}

// Only clears the pointer: later records are dropped, writers already inside finish normally, and
// `install` works again without `replace`.
void uninstall() {
  std::lock_guard lock(g_install_mutex);
  g_installed.store(nullptr, std::memory_order_release);
}

}  // namespace internal

}  // namespace tessel_vuder::utils::log
