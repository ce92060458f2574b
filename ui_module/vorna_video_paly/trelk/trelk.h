#pragma once

#include <string>

#include "vorna_video_paly/trelk/monitor.h"

namespace vorna {

// Hands monitor records and exception reports to the performance monitor.
// Nothing waits and nothing reports back. UI event loop.
class Trelk {
 public:
  // A record of a success ("w_succ" "1").
  static void success(const Monitor& monitor);
  // A record of a failure ("w_succ" "0"). Every failure record goes out here.
  static void fail(const Monitor& monitor);
  // A record whose success flag the caller gives.
  static void event(bool succeeded, const Monitor& monitor);
  // An exception report.
  static void logError(const std::string& message, const std::string& stack,
                       const std::string& type);
};

}  // namespace vorna
