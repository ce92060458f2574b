#pragma once

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace spdlog::sinks {
class sink;
}

// The service log: one process-wide logger that writes each record as one line
// to standard output and to the day's log file. Records logged before
// `setup_logger` has succeeded are dropped. Logging never throws. Any thread.
namespace tessel_vuder::utils::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// The level filter for a value of TESSEL_VUDER_LOG_LEVEL (none: not set or not
// valid UTF-8).
Level level_from_setting(std::optional<std::string_view> value);

// Local time as "%Y%m%d_%H%M%S": the current time, or with `with_time` false
// the current local day at midnight.
std::string format_file_time(bool with_time);

// "[" + local time "%Y-%m-%d %H:%M:%S.mmm" + " " + pid + " " + level + "][" +
// target + "] " + message.
std::string format_log_line(Level level, std::string_view target, std::string_view message);

// Opens the day's log file and installs the logger; the failure when the file
// cannot be opened (then no logger at all is installed) or one is installed.
std::expected<void, std::string> setup_logger();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error))
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug))
    write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Trace))
    write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}

namespace internal {
// A sink that formats each record once with `format_log_line` and hands the line
// (without line end) to `write_line`, which must be safe on any thread.
std::shared_ptr<spdlog::sinks::sink> make_line_sink(
    std::function<void(std::string_view)> write_line);

// Installs a logger writing to `sink` at `level`; false when one is installed
// and `replace` is false. A replaced logger stays alive for writers still in it.
bool install(std::shared_ptr<spdlog::sinks::sink> sink, Level level, bool replace);
void uninstall();
}  // namespace internal

}  // namespace tessel_vuder::utils::log
