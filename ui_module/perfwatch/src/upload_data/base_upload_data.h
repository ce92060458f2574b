#pragma once

#include <memory>

#include "perfwatch/src/data/base_data.h"
#include "perfwatch/src/data/page_info_data.h"

namespace perfwatch {

// The base of every upload record: a record that belongs to a page. Without a
// page given it takes the page stack's current page, and without one a fresh
// "default" page that is not put on the stack.
class BaseUploadData : public BaseData {
 public:
  explicit BaseUploadData(std::shared_ptr<PageInfoData> page = nullptr);

  std::shared_ptr<PageInfoData> pageInfo;
};

}  // namespace perfwatch
