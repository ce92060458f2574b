/*
 * Numbers page objects from 1 and builds the fallback page. The counter is atomic, so pages made
 * on different threads still get distinct serials.
 */
#include "perfwatch/src/data/page_info_data.h"

#include <atomic>

namespace perfwatch {
namespace {

std::string nextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return std::to_string(++counter);
}

}  // namespace

PageInfoData::PageInfoData() : serial(nextSerial()) {}

std::shared_ptr<PageInfoData> PageInfoData::makeDefault() {
  auto page = std::make_shared<PageInfoData>();
  page->id = std::to_string(page->timestamp);
  page->name = "default";
  return page;
}

}  // namespace perfwatch
