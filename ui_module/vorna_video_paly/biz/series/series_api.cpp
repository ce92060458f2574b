/*
 * Builds the two series requests and turns their answers into typed objects. Each request
 * coroutine fills a body or query, awaits the network helper and hands the raw answer to a
 * response constructor, which does the parsing. Those constructors collect items in a local list
 * and publish it only after each item has proved to be an object, so a malformed answer leaves the
 * public list empty and makes isFail() true.
 */
#include "vorna_video_paly/biz/series/series_api.h"

#include "vorna_video_paly/apis/cloud_base_request.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

constexpr std::int64_t kTabPageSize = 10;
constexpr std::int64_t kTabLevels = 3;
constexpr std::int64_t kVideoPageSize = 25;

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

}  // namespace

CloudVideoSeriesTabListResp::CloudVideoSeriesTabListResp(CloudResponse response)
    : CloudResponse(std::move(response)) {
  // A failed answer stops here with tabs empty and seriesInfo unset, so get_ref below runs only on
  // a successful one.
  if (CloudResponse::isFail()) return;
  const JsonMap& map = data.get_ref<const JsonMap&>();
  SeriesTabList parsed;
  for (const Json& item : ToolsExt::getList(map, "tabs")) {
    if (!item.is_object()) {
      m_malformed = true;
      return;
    }
    parsed.push_back(CloudVideoSeriesTab::fromJson(item));
  }
  tabs = std::move(parsed);
  auto found = map.find("series_info");
  // A missing key is passed on as a null Json rather than skipped, so fromJson decides what an
  // absent header looks like.
  seriesInfo = SeriesInfo::fromJson(found == map.end() ? Json() : found->second);
  VnConsole::info("tab/list:" + std::to_string(tabs.size()));
}

CloudVideoSeriesTabVideoListResp::CloudVideoSeriesTabVideoListResp(CloudResponse response)
    : CloudResponse(std::move(response)) {
  if (CloudResponse::isFail()) return;
  const JsonMap& map = data.get_ref<const JsonMap&>();
  SeriesVideoList items;
  for (const Json& item : ToolsExt::getList(map, "list")) {
    if (!item.is_object()) {
      // One bad item rejects the whole page: cur, list and total are assigned after the loop and
      // so keep their defaults.
      m_malformed = true;
      return;
    }
    items.push_back(CloudVideoTabSeriesVideo::fromJson(item));
  }
  if (auto found = map.find("cur"); found != map.end() && found->second.is_object()) {
    cur = CloudVideoTabSeriesVideo::fromJson(found->second);
  }
  list = std::move(items);
  // The paging metadata sits beside "data" in the decoded body.
  if (this->response && this->response->data.is_object()) {
    const JsonMap metadata =
        ToolsExt::getJsonMap(this->response->data.get_ref<const JsonMap&>(), "metadata");
    total = ToolsExt::getInt(metadata, "_total");
  }
}

std::string CloudVideoSeriesTabVideoListResp::toString() const {
  return (cur ? cur->fid() : std::string()) + ":" + std::to_string(list.size());
}

// The parameters are taken by value, so the coroutine frame owns them across the co_await and the
// caller's originals may go away meanwhile.
QCoro::Task<CloudVideoSeriesTabListResp> requestSeriesTabList(std::string curFid,
                                                              std::string seriesId,
                                                              SeriesTabListArgs args) {
  Json body = Json::object();
  body["series_id"] = std::move(seriesId);
  body["size"] = kTabPageSize;
  body["support_tab_level"] = kTabLevels;
  body["cur_fid"] = std::move(curFid);
  if (args.tab) {
    // The erase acts on the Json shared through the pointer, so the holder of that tab loses its
    // sub_tabs too. It has to come before the copy into the body.
    if (args.tab->is_object()) args.tab->erase("sub_tabs");
    body["tab"] = *args.tab;
  }
  if (args.fetch_video_update_at) body["fetch_video_update_at"] = 1;
  auto request = sendPOST(kSeriesTabListPath, std::move(body));
  CloudResponse answer = co_await std::move(request);
  co_return CloudVideoSeriesTabListResp(std::move(answer));
}

QCoro::Task<CloudVideoSeriesTabVideoListResp> requestSeriesTabVideoList(
    std::string direction, std::optional<std::int64_t> maxlShotAt,
    std::optional<std::int64_t> minlShotAt, std::optional<std::vector<std::string>> fids,
    std::string seriesId, std::string sort, SeriesVideoListArgs args) {
  JsonMap query;
  query["_size"] = kVideoPageSize;
  query["series_id"] = std::move(seriesId);
  query["direction"] = std::move(direction);
  query["_sort"] = std::move(sort);
  query["cat"] = "video";
  query["_fetch_total"] = 1;
  if (args.cur_fid) query["cur_fid"] = *args.cur_fid;
  if (args.cur_value) query["cur_value"] = *args.cur_value;
  // An empty folder list is treated like an absent one, so no blank filter is sent; the ids "a"
  // and "b" go out as "a,b".
  if (fids && !fids->empty()) query["pdir_fids"] = joined(*fids);
  if (minlShotAt) query["min_lshot_at"] = *minlShotAt;
  if (maxlShotAt) query["max_lshot_at"] = *maxlShotAt;
  auto request = sendGET(kSeriesVideoListPath, std::move(query));
  CloudResponse answer = co_await std::move(request);
  co_return CloudVideoSeriesTabVideoListResp(std::move(answer));
}

}  // namespace vorna
