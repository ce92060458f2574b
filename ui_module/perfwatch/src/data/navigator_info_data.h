#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/page_info_data.h"

namespace perfwatch {

// One navigator of the page stack: its name and its pages, oldest first
// (absent until the first page arrives).
struct NavigatorInfoData {
  std::string name;
  std::optional<std::vector<std::shared_ptr<PageInfoData>>> pages;
};

}  // namespace perfwatch
