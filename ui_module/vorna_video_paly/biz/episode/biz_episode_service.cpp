/*
 * Keeps the list of videos around the playing file and answers which one comes next. initEpisode
 * fills the list from the page after the file and then the page before it, loadMoreData extends it
 * at either end, and findNextVideo reads it, asking for one more page at the tail. The load token
 * and the ready signal tie them together: a load that resumes from a wait compares tokens to learn
 * whether a newer listing took over. selectEpisode does not touch the list and only switches the
 * player.
 */
#include "vorna_video_paly/biz/episode/biz_episode_service.h"

#include <algorithm>

#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/widgets/toast.h"

namespace vorna {
namespace {

constexpr std::int64_t kFolderPageSize = 26;

// Taken by value so that the coroutine frame owns the record, which is read again after the switch
// has suspended.
QCoro::Task<> runSelectEpisode(CloudEpisodeFileInfo info) {
  SwitchVideoArgs args;
  args.from = VideoFromType::nextDialogPlay;
  auto task = videoCommands().switchVideo(info.fid, std::move(args));
  const bool switched = co_await std::move(task);
  if (switched) co_return;
  vnToast().show();
  VnConsole::error("selectEpisode fail " + info.toString());
}

}  // namespace

QCoro::Task<bool> BizEpisodeService::ready() {
  // A listing started while waiting replaces the signal: wait for that one.
  while (readyCompleter && !readyCompleter->isCompleted()) {
    // Copied because initEpisode may replace readyCompleter while this coroutine is suspended.
    vexo::internal::Completer<bool> current = *readyCompleter;
    co_await current;
  }
  co_return true;
}

QCoro::Task<CloudEpisodeListResponse> BizEpisodeService::_fetchData(CloudFileSceneInfo scene,
                                                                    bool after) {
  std::string anchorFid = scene.curFid;
  std::string anchorValue = scene.curValue;
  if (!episodes.empty()) {
    // Paging goes on from the outermost loaded record: with a, b, c loaded, "after" anchors on c
    // and "before" on a.
    const CloudEpisodeFileInfo& anchor = after ? episodes.back() : episodes.front();
    anchorFid = anchor.fid;
    anchorValue = anchor.fileName;
  }
  JsonMap query;
  query["pdir_fid"] = scene.pdirFid;
  query["name_space"] = scene.nameSpace;
  query["cur_fid"] = anchorFid;
  query["_sort"] = scene.sort();
  query["_size"] = kFolderPageSize;
  query["_fetch_total"] = "1";
  query["cur_value"] = anchorValue;
  query["cat"] = "video";
  query["direction"] = after ? "after" : "before";
  query["task_type"] = "5,6";
  query["entry_src"] = scene.entrySrc;
  auto request = requestEpisodeList(std::move(query));
  CloudResponse answer = co_await std::move(request);
  CloudEpisodeListResponse page(std::move(answer));
  // A "before" page is reversed here, so c, b, a becomes a, b, c and callers can insert it at the
  // front unchanged.
  if (!after && page.list) std::reverse(page.list->begin(), page.list->end());
  co_return page;
}

QCoro::Task<BizEpisodeResult> BizEpisodeService::initEpisode(CloudFileSceneInfo scene) {
  const std::uint64_t token = ++m_loadToken;
  // The local handle lets this load complete its own signal even when a newer call has replaced
  // readyCompleter.
  vexo::internal::Completer<bool> done;
  readyCompleter = done;
  this->scene = scene;
  episodes.clear();
  auto afterTask = _fetchData(scene, true);
  CloudEpisodeListResponse after = co_await std::move(afterTask);
  // A stale load must leave the list alone, since it now belongs to the newer call. After a failed
  // first page the list stays empty and the second request is skipped.
  if (token == m_loadToken && !after.response.isFail()) {
    episodes.push_back(after.cur);
    if (after.list) episodes.insert(episodes.end(), after.list->begin(), after.list->end());
    auto beforeTask = _fetchData(scene, false);
    CloudEpisodeListResponse before = co_await std::move(beforeTask);
    if (token == m_loadToken && !before.response.isFail() && before.list) {
      episodes.insert(episodes.begin(), before.list->begin(), before.list->end());
    }
  }
  // Stale and failed loads get here too; without this, coroutines waiting in ready() would stay
  // suspended.
  done.complete(true);
  co_return BizEpisodeResult{};
}

QCoro::Task<BizEpisodeResult> BizEpisodeService::loadMoreData(bool after) {
  auto wait = ready();
  co_await std::move(wait);
  if (!scene) co_return BizEpisodeResult{};
  // Read after the wait, so the token is that of the listing the page will extend.
  const std::uint64_t token = m_loadToken;
  auto fetch = _fetchData(*scene, after);
  CloudEpisodeListResponse page = co_await std::move(fetch);
  if (token != m_loadToken || page.response.isFail() || !page.list) co_return BizEpisodeResult{};
  if (after) {
    episodes.insert(episodes.end(), page.list->begin(), page.list->end());
  } else {
    episodes.insert(episodes.begin(), page.list->begin(), page.list->end());
  }
  co_return BizEpisodeResult{};
}

QCoro::Task<std::optional<CloudEpisodeFileInfo>> BizEpisodeService::findNextVideo(std::string fid) {
  auto wait = ready();
  co_await std::move(wait);
  // Searched anew on each use, because records inserted during a wait can shift positions.
  auto index = [&]() -> std::optional<std::size_t> {
    auto found = std::find_if(episodes.begin(), episodes.end(),
                              [&](const auto& record) { return record.fid == fid; });
    if (found == episodes.end()) return std::nullopt;
    return static_cast<std::size_t>(found - episodes.begin());
  };
  // An unknown file has no next one: the first record would restart the
  // folder.
  if (!index()) co_return std::nullopt;
  // With three records and the file at index 2, 2 + 1 >= 3 asks for another page.
  if (*index() + 1 >= episodes.size()) {
    auto more = loadMoreData(true);
    co_await std::move(more);
  }
  const auto at = index();
  if (!at || *at + 1 >= episodes.size()) co_return std::nullopt;
  // A copy: co_return moves from an lvalue it is given, which would leave an
  // empty record in the list.
  co_return std::optional<CloudEpisodeFileInfo>(episodes[*at + 1]);
}

BizEpisodeService& BizEpisodeService::shared() {
  static BizEpisodeService service;
  return service;
}

Thunk selectEpisode(CloudEpisodeFileInfo info) {
  return Thunk{"selectEpisode", [info](Store&) { return runSelectEpisode(info); }};
}

}  // namespace vorna
