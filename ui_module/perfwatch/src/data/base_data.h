#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace perfwatch {

// The base of every record of the data centre. A record's kind is its dynamic
// type; records are held as shared pointers.
class BaseData {
 public:
  // Stamps the record with the engine clock's wall time.
  BaseData();
  virtual ~BaseData() = default;

  // Milliseconds since the epoch when the record was made.
  std::int64_t timestamp;
};

// A record about one page, named by its page id.
class PageTimeData : public BaseData {
 public:
  explicit PageTimeData(std::optional<std::string> pageId = std::nullopt)
      : pageId(std::move(pageId)) {}

  std::optional<std::string> pageId;
};

// The engine clock's wall time in whole milliseconds since the epoch.
std::int64_t wallNowMillis();

}  // namespace perfwatch
