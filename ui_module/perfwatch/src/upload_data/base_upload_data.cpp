/*
 * Looks up the fallback page at construction, so a record built after a page change gets the new
 * page.
 */
#include "perfwatch/src/upload_data/base_upload_data.h"

#include "perfwatch/src/utils/page_stack.h"

namespace perfwatch {

BaseUploadData::BaseUploadData(std::shared_ptr<PageInfoData> page) : pageInfo(std::move(page)) {
  if (!pageInfo) pageInfo = PageStack::instance().current();
  if (!pageInfo) pageInfo = PageInfoData::makeDefault();
}

}  // namespace perfwatch
