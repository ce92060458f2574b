#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log.h"

// Replaces the process-wide logger with one that keeps every formatted line,
// for in-process tests; the previous state (no logger) comes back on
// destruction. Any thread may log while it is installed.
namespace tessel_vuder::testing {

class LogCapture {
 public:
  explicit LogCapture(utils::log::Level level = utils::log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines whose message (the text after "] " of the target) contains `text`.
  std::vector<std::string> matching(std::string_view text) const;
  void clear();

 private:
  struct Store {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace tessel_vuder::testing
