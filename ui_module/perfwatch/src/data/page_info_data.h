#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "perfwatch/src/data/base_data.h"

namespace perfwatch {

// One page of the page stack. Records share the page object: its identity
// (`serial`) tells two pages of equal fields apart.
class PageInfoData : public BaseData {
 public:
  PageInfoData();

  // The page a record falls back on when the stack holds none: named
  // "default", its id the creation time in milliseconds.
  static std::shared_ptr<PageInfoData> makeDefault();

  // Unique page id: decimal milliseconds since the epoch when the page was
  // pushed or created; empty until the page stack assigns it.
  std::string id;
  // Route name; "default" for a page made by the monitor itself.
  std::string name;
  // 1-based position of the page in the whole stack.
  std::int64_t index = 0;
  // Subtracted from the push moment to give the UI-side start time.
  std::chrono::milliseconds offset{0};
  // Process-wide identity of this page object, in decimal.
  const std::string serial;
};

}  // namespace perfwatch
