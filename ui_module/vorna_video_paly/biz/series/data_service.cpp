#include "vorna_video_paly/biz/series/data_service.h"

namespace vorna {

std::shared_ptr<CloudVideoSeriesTab> DataService::selectTab() const {
  return nullptr;
}

void DataService::resetData() {
  tabs.clear();
  seriesInfo.reset();
  defaultTab.reset();
}

QCoro::Task<> DataService::initData(std::string, std::string, std::string, std::int64_t) {
  co_return;
}

std::shared_ptr<CloudVideoTabSeriesVideo> DataService::findNextVideo(const std::string&) const {
  return nullptr;
}

}  // namespace vorna
