/*
 * Points arrive through upload() and wait in a map under their page's key until an event wrapped
 * in an AfterEvent flushes them through _uploadTimeData(), which pushes the line to the data
 * centre. A flush empties the page's entry, so the page gives a second line only if new points
 * come in later. upload() also moves the current key, which a flush without a page falls back on.
 */
#include "perfwatch/src/uploader/page_time_uploader.h"

#include <algorithm>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/page_stack.h"

namespace perfwatch {

std::string PageTimeUploader::pageKey(const PageInfoData& page) {
  return page.name + "&" + page.id;
}

void PageTimeUploader::upload(const std::shared_ptr<BaseUploadData>& record) {
  auto point = std::dynamic_pointer_cast<PageTimePointUploadData>(record);
  if (!point) return;
  const std::string key = pageKey(*point->pageInfo);
  m_currentKey = key;
  // A later point of the same name replaces the earlier one. std::move is only a cast, so
  // point->name is read before the assignment empties the pointer.
  m_pointsByPage[key][point->name] = std::move(point);
}

std::vector<DataKind> PageTimeUploader::subscribedUploadDataList() const {
  return {dataKind<PageTimePointUploadData>()};
}

void PageTimeUploader::onReceivedEvent(const PerformanceEvent& event) {
  const auto* after = std::get_if<AfterEvent>(&event);
  if (!after || !after->event) return;
  if (const auto* router = std::get_if<RouterEvent>(after->event)) {
    if (router->type == RouterEventType::push) {
      // below() gives null when there is no lower page; the flush then uses the key of the last
      // point.
      _uploadTimeData(PageStack::instance().below());
    } else {
      _uploadTimeData(router->pageInfo);
    }
  } else if (const auto* status = std::get_if<AppStatusEvent>(after->event)) {
    if (status->type == AppStatusEventType::disappear) _uploadTimeData(nullptr);
  }
}

std::vector<EventKind> PageTimeUploader::subscribedEventList() const {
  return {eventKind<AfterEvent>(), eventKind<AppStatusEvent>()};
}

void PageTimeUploader::_uploadTimeData(const std::shared_ptr<PageInfoData>& page) {
  const std::optional<std::string> key = page ? std::optional(pageKey(*page)) : m_currentKey;
  if (!key) return;
  const auto found = m_pointsByPage.find(*key);
  if (found == m_pointsByPage.end()) return;
  // Taken out first: the line's observers may push further points.
  auto points = std::move(found->second);
  m_pointsByPage.erase(found);
  // Different pages can share a key: name "a" with id "b&c" and name "a&b" with id "c" both give
  // "a&b&c". Hence the comparison of ids; on a mismatch the points, already out of the map, are
  // dropped.
  const bool pass = !page || std::all_of(points.begin(), points.end(), [&](const auto& entry) {
    return entry.second->pageInfo && entry.second->pageInfo->id == page->id;
  });
  if (!pass) return;
  auto line = std::make_shared<PageTimeLineUploadData>(page);
  line->points = std::move(points);
  line->firstStart = m_firstStart;
  // Cleared before the push, so a line pushed from within an observer does not carry the flag
  // again.
  m_firstStart = false;
  PerformanceDataCenter::instance().push(std::move(line));
}

}  // namespace perfwatch
