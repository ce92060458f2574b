#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace perfwatch {

// An uncaught error or a reported failure, handled by the exception recorder.
struct ExceptionEvent {
  std::string message;
  std::string stack;
  std::string type;

  bool operator==(const ExceptionEvent&) const = default;
};

// One monitor record, handled by the custom recorder and uploaded as a
// "varove" record (see upload_record.h).
struct CustomEvent {
  std::string message;
  std::int64_t category = 0;
  std::optional<double> value;
  bool success = false;
  std::optional<std::string> dimension1;
  std::optional<std::string> dimension2;
  std::optional<std::string> dimension3;
  std::optional<std::string> dimension4;
  std::optional<std::string> dimension5;
  std::optional<std::map<std::string, std::string>> data;

  bool operator==(const CustomEvent&) const = default;
};

// Every kind of event the monitor accepts.
using PerformanceEvent = std::variant<CustomEvent, ExceptionEvent>;

}  // namespace perfwatch
