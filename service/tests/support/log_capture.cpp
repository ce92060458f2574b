/*
 * Keeps the log lines of the process in a locked store that tests read as copies.
 */
#include "log_capture.h"

namespace tessel_vuder::testing {

LogCapture::LogCapture(utils::log::Level level) {
  // The sink holds the store by shared pointer instead of `this`, so the store lives as long as
  // the sink does.
  auto store = store_;
  utils::log::internal::install(
      utils::log::internal::make_line_sink([store](std::string_view line) {
        std::lock_guard lock(store->mutex);
        store->lines.emplace_back(line);
      }),
      level, true);
}

LogCapture::~LogCapture() {
  utils::log::internal::uninstall();
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

std::vector<std::string> LogCapture::matching(std::string_view text) const {
  std::vector<std::string> out;
  // Searches a copy, so logging threads are not held up.
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(store_->mutex);
  store_->lines.clear();
}

}  // namespace tessel_vuder::testing
