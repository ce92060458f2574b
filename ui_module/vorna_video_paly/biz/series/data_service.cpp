/*
 * Holds the tab tree of a video series and the videos loaded for its tabs, and pages through them
 * around a given video. initData shows a cached result if there is one, then asks the service for
 * the tabs and for the pages after and before the video, and merges them into the selected tab.
 * Fetched videos are written to whatever selectTab returns. initData and resetData raise
 * m_loadToken, and video requests compare it after each wait so that answers to an abandoned load
 * are dropped. findNextVideo first waits for a running load through initCompleter.
 */
#include "vorna_video_paly/biz/series/data_service.h"

#include <algorithm>

#include "vorna_video_paly/biz/series/series_cache.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

constexpr char kAfter[] = "after";
constexpr char kBefore[] = "before";

// Gives null when no tab of the list is selected; null entries are skipped.
std::shared_ptr<CloudVideoSeriesTab> firstSelected(const SeriesTabList& list) {
  auto found =
      std::find_if(list.begin(), list.end(), [](const auto& tab) { return tab && tab->selected; });
  return found == list.end() ? nullptr : *found;
}

// Lists a tab before its sub-tabs: A with A1 and A2, followed by B, gives A, A1, A2, B. Null
// entries are left out, so users of allTabs can dereference each tab unchecked.
void preOrder(const SeriesTabList& list, SeriesTabList& out) {
  for (const auto& tab : list) {
    if (!tab) continue;
    out.push_back(tab);
    preOrder(tab->subTabs, out);
  }
}

}  // namespace

// Must name the same field that anchorValue returns, because the two go to the service together:
// the shooting time for a backup source, the file name otherwise.
std::string DataService::sortRule() const {
  return isBackupSrc() ? "l_shot_at:desc" : "file_name:asc";
}

std::shared_ptr<CloudVideoSeriesTab> DataService::oneSelectTab() const {
  return firstSelected(tabs);
}
std::shared_ptr<CloudVideoSeriesTab> DataService::twoSelectTab() const {
  auto one = oneSelectTab();
  return one ? firstSelected(one->subTabs) : nullptr;
}
std::shared_ptr<CloudVideoSeriesTab> DataService::threeSelectTab() const {
  auto two = twoSelectTab();
  return two ? firstSelected(two->subTabs) : nullptr;
}
SeriesTabList DataService::twoTabs() const {
  auto one = oneSelectTab();
  return one ? one->subTabs : SeriesTabList{};
}
SeriesTabList DataService::threeTabs() const {
  auto two = twoSelectTab();
  return two ? two->subTabs : SeriesTabList{};
}

// The deepest selected tab wins, up to three levels down. The result is null when nothing is
// selected and no default tab has been made.
std::shared_ptr<CloudVideoSeriesTab> DataService::selectTab() const {
  if (auto three = threeSelectTab()) return three;
  if (auto two = twoSelectTab()) return two;
  if (auto one = oneSelectTab()) return one;
  return defaultTab;
}

SeriesTabList DataService::allTabs() const {
  SeriesTabList all;
  if (tabs.empty()) {
    if (defaultTab) all.push_back(defaultTab);
    return all;
  }
  preOrder(tabs, all);
  return all;
}

void DataService::resetData() {
  // Makes the video requests still under way discard their answers instead of filling the data
  // cleared here.
  ++m_loadToken;
  tabs.clear();
  seriesInfo.reset();
  defaultTab.reset();
}

DataService::PageFilter DataService::pageFilter(
    const std::shared_ptr<CloudVideoSeriesTab>& tab) const {
  PageFilter filter;
  if (!tab) return filter;
  filter.fids = tab->fids;
  // Only a backup source is limited by shooting time; for others the range stays unset.
  if (isBackupSrc()) {
    filter.minlShotAt = tab->minlShotAt;
    filter.maxlShotAt = tab->maxlShotAt;
  }
  return filter;
}

std::string DataService::anchorValue(const std::string& fileName, std::int64_t lShotAt) const {
  return isBackupSrc() ? std::to_string(lShotAt) : fileName;
}

void DataService::_init(const std::string& seriesId, const CloudVideoSeriesTabListResp& tabList,
                        const CloudVideoSeriesTabVideoListResp& after,
                        const CloudVideoSeriesTabVideoListResp& before) {
  tabs = tabList.tabs;
  seriesInfo = tabList.seriesInfo;
  // The page before the video is turned round so that the whole list runs in playing order. With
  // before 4, 3, current 5 and after 6, 7 the result is 3, 4, 5, 6, 7. The current video is taken
  // from the after answer only.
  SeriesVideoList videos(before.list.rbegin(), before.list.rend());
  if (after.cur) videos.push_back(after.cur);
  videos.insert(videos.end(), after.list.begin(), after.list.end());
  // Guarantees that selectTab below is not null. The tabs have to be replaced first, since the
  // selection is read from them.
  if (!selectTab()) {
    defaultTab = std::make_shared<CloudVideoSeriesTab>();
    defaultTab->tabId = seriesId;
  }
  selectTab()->videos = std::move(videos);
}

QCoro::Task<> DataService::initData(std::string seriesId, std::string fid, std::string fileName,
                                    std::int64_t lShotAt) {
  // Taking a new token cancels any load still waiting, whose checks below then fail.
  const std::uint64_t token = ++m_loadToken;
  // Each return below completes this signal, also when the load failed or was overtaken; otherwise
  // waitForLoad would never go on.
  vexo::internal::Completer<bool> done;
  initCompleter = done;
  // A hit only fills the screen early; the requests below still run and replace it. If the tab
  // list then fails, the cached tabs stay. The pointer into the cache is used before the first
  // co_await, so nothing can change the cache in between.
  if (const CacheValue* hit = sharedCache().find(CacheKey(seriesId, fid))) {
    _init(seriesId, hit->tabList, hit->after, hit->before);
    VnConsole::info("hit cache " + seriesId + " " + fid);
  }
  videosByTab.clear();
  auto tabRequest = requestSeriesTabList(fid, seriesId, SeriesTabListArgs{true, nullptr});
  CloudVideoSeriesTabListResp tabList = co_await std::move(tabRequest);
  if (token != m_loadToken || tabList.isFail()) {
    done.complete(true);
    co_return;
  }
  tabs = tabList.tabs;
  seriesInfo = tabList.seriesInfo;
  const std::string value = anchorValue(fileName, lShotAt);
  VnConsole::info(std::string("backup:") + (isBackupSrc() ? "true" : "false") + " " + value + " " +
                  sortRule());

  // The selection the service marked in the tab list.
  const auto [fids, minShot, maxShot] = pageFilter(selectTab());
  const SeriesVideoListArgs anchor{fid, value};
  auto afterRequest =
      requestSeriesTabVideoList(kAfter, maxShot, minShot, fids, seriesId, sortRule(), anchor);
  CloudVideoSeriesTabVideoListResp after = co_await std::move(afterRequest);
  // Checked after each wait, because a newer load may have started or the data may have been reset
  // in the meantime.
  if (token != m_loadToken) {
    done.complete(true);
    co_return;
  }
  auto beforeRequest =
      requestSeriesTabVideoList(kBefore, maxShot, minShot, fids, seriesId, sortRule(), anchor);
  CloudVideoSeriesTabVideoListResp before = co_await std::move(beforeRequest);
  if (token != m_loadToken) {
    done.complete(true);
    co_return;
  }
  _init(seriesId, tabList, after, before);
  VnConsole::info("prev " + before.toString());
  VnConsole::info("next " + after.toString());
  if (auto selected = selectTab()) {
    videosByTab[selected->uniqueKey()] = selected->videos;
    // A failed page does not stop the load, since _init has already used what both answers hold,
    // but only a complete pair is cached. The answers are moved away here, so they cannot be used
    // afterwards.
    if (!after.isFail() && !before.isFail()) {
      sharedCache().set(CacheKey(seriesId, fid),
                        CacheValue{std::move(tabList), std::move(after), std::move(before)});
    }
  }
  done.complete(true);
}

QCoro::Task<SeriesVideoList> DataService::fetchVideoList(
    bool before, std::shared_ptr<CloudVideoSeriesTab> tab,
    std::shared_ptr<CloudVideoTabSeriesVideo> anchor) {
  // An empty result also stands for a failed or outdated request, so a caller cannot tell these
  // from the end of the series.
  if (!seriesInfo || !anchor) co_return SeriesVideoList{};
  // The token is read, not raised: a new load cancels this page, but fetching a page does not
  // cancel a load.
  const std::uint64_t token = m_loadToken;
  const auto [fids, minShot, maxShot] = pageFilter(tab);
  const SeriesVideoListArgs args{anchor->fid(), anchorValue(anchor->fileName(), anchor->lShotAt())};
  auto request = requestSeriesTabVideoList(before ? kBefore : kAfter, maxShot, minShot, fids,
                                           seriesInfo->seriesId, sortRule(), args);
  CloudVideoSeriesTabVideoListResp answer = co_await std::move(request);
  if (token != m_loadToken || answer.isFail()) co_return SeriesVideoList{};
  SeriesVideoList page = answer.list;
  // Put into playing order before it is joined in front. An answer of 4, 3 for anchor 5 becomes 3,
  // 4, and the list then runs 3, 4, 5.
  if (before) std::reverse(page.begin(), page.end());
  auto selected = selectTab();
  if (!page.empty() && selected) {
    SeriesVideoList grown;
    if (before) {
      grown = page;
      grown.insert(grown.end(), selected->videos.begin(), selected->videos.end());
    } else {
      grown = selected->videos;
      grown.insert(grown.end(), page.begin(), page.end());
    }
    selected->videos = std::move(grown);
  }
  co_return page;
}

QCoro::Task<> DataService::waitForLoad() {
  // A load started while waiting replaces the signal: wait for that one too.
  while (initCompleter && !initCompleter->isCompleted()) {
    // Copied because initData may assign a new signal to initCompleter during the wait. If no load
    // was ever started, the loop is skipped.
    vexo::internal::Completer<bool> current = *initCompleter;
    co_await current;
  }
}

QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> DataService::findNextVideo(std::string fid) {
  auto wait = waitForLoad();
  co_await std::move(wait);
  if (fid.empty()) co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
  std::shared_ptr<CloudVideoSeriesTab> holder;
  std::shared_ptr<CloudVideoTabSeriesVideo> item;
  for (const auto& tab : allTabs()) {
    auto found = std::find_if(tab->videos.begin(), tab->videos.end(),
                              [&](const auto& video) { return video && video->fid() == fid; });
    if (found != tab->videos.end()) {
      holder = tab;
      // The shared pointer is kept instead of the iterator, because fetchVideoList replaces the
      // list and would leave the iterator dangling.
      item = *found;
      break;
    }
  }
  if (!holder) {
    VnConsole::info("播放完的的视频不存在 " + fid);
    co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
  }
  if (holder->videos.back() == item) {
    VnConsole::info("播放到最后了 需要请求下一页 " + fid);
    auto fetch = fetchVideoList(false, holder, item);
    co_await std::move(fetch);
  }
  // Searched again because a page may have joined the list. With 1, 2, 3 and fid 3, a joined page
  // of 4, 5 makes 4 the next video. If nothing was added the video is still last and the result is
  // null.
  const auto& videos = holder->videos;
  auto at = std::find(videos.begin(), videos.end(), item);
  if (at == videos.end() || at + 1 == videos.end())
    co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
  const auto index = at - videos.begin();
  VnConsole::info("找到了下一集 " + std::to_string(index) + " " + (*(at + 1))->fileName());
  co_return *(at + 1);
}

QCoro::Task<> DataService::switchToTab(std::shared_ptr<CloudVideoSeriesTab> tab) {
  if (!tab) co_return;
  VnConsole::info("switch to tab: " + tab->toString());
  const auto chain = tab->parentTabChain();
  for (const auto& each : allTabs()) {
    // Tabs outside the chain are deselected in the same pass, so no earlier selection is left to
    // mislead selectTab.
    each->selected = std::find(chain.begin(), chain.end(), each) != chain.end();
  }
  // A tab that already has videos is only selected, with no request.
  if (!tab->videos.empty() || !seriesInfo) co_return;
  const std::uint64_t token = m_loadToken;
  const auto selected = selectTab();
  std::optional<std::vector<std::string>> fids;
  if (selected) fids = selected->fids;
  std::optional<std::int64_t> minShot;
  std::optional<std::int64_t> maxShot;
  if (isBackupSrc()) {
    minShot = tab->minlShotAt;
    maxShot = tab->maxlShotAt;
  }
  auto request = requestSeriesTabVideoList(kAfter, maxShot, minShot, fids, seriesInfo->seriesId,
                                           sortRule(), {});
  CloudVideoSeriesTabVideoListResp answer = co_await std::move(request);
  if (token != m_loadToken || answer.isFail()) co_return;
  auto target = selectTab();
  if (!target) co_return;
  SeriesVideoList videos;
  if (answer.cur) videos.push_back(answer.cur);
  videos.insert(videos.end(), answer.list.begin(), answer.list.end());
  target->videos = videos;
  // The tab has received a copy just above, so the original can be moved into the map.
  videosByTab[target->uniqueKey()] = std::move(videos);
  VnConsole::info("switchToTab add videos: " + std::to_string(tab->videos.size()));
}

QCoro::Task<> DataService::fetchSubTabs(std::string curFid,
                                        std::shared_ptr<CloudVideoSeriesTab> tab) {
  if (!tab || !seriesInfo) co_return;
  // The request passes the tab's own json on, so a tab without one gets an empty object first.
  if (!tab->rawJson) tab->rawJson = std::make_shared<Json>(Json::object());
  auto request = requestSeriesTabList(std::move(curFid), seriesInfo->seriesId,
                                      SeriesTabListArgs{false, tab->rawJson});
  CloudVideoSeriesTabListResp answer = co_await std::move(request);
  // On failure the sub-tabs loaded earlier stay as they are.
  if (answer.isFail()) co_return;
  for (const auto& sub : answer.tabs) {
    sub->parent = tab;
    // Selection marks from the service are cleared, so that loading sub-tabs does not move the
    // current selection; switchToTab sets it.
    sub->selected = false;
  }
  tab->subTabs = answer.tabs;
}

}  // namespace vorna
