/*
 * Turns the series panel's requests into coroutine flows that read the data service or the
 * folder's episode service and publish a new state. A dispatched thunk travels as an action whose
 * callback a middleware step calls instead of passing the action on, so it does not get to the
 * reducer; the callback leaves a started task behind, which the store's dispatch then awaits.
 * Flows copy the store's state, change the copy and send it back whole, and they take the copy
 * after their waits so that changes made meanwhile survive. An empty series id selects folder mode
 * over series mode.
 */
#include "vorna_video_paly/biz/series/series_page_store.h"

#include <algorithm>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

using Container = VideoSeriesPageStore::Container;
constexpr std::string_view kSeriesPageStoreTag = "SeriesPanel";
// With this parent fid, refreshPanel shows the root's header and does not ask for the parent's
// file info.
constexpr char kRootFolder[] = "0";

// Carries a plain thunk's start through the middleware list.
struct PageThunkAction : Action {
  // The store passes a lambda that captures its caller's locals by reference, so this has to run
  // before the container's dispatch returns.
  std::function<void()> start;
};
// Carries the start of a thunk that takes the data service.
struct PageDataThunkAction : Action {
  std::function<void(DataService&)> start;
};

// Other actions, data thunks among them, go on to the next step.
void thunkMiddleware(Container&, std::shared_ptr<const Action> action,
                     const Container::Next& next) {
  if (auto* thunk = dynamic_cast<const PageThunkAction*>(action.get())) {
    thunk->start();
    return;
  }
  next(std::move(action));
}

std::function<void(Container&, std::shared_ptr<const Action>, const Container::Next&)>
thunkWithExtraMiddleware(std::shared_ptr<DataService> dataService) {
  return
      [dataService](Container&, std::shared_ptr<const Action> action, const Container::Next& next) {
        if (auto* thunk = dynamic_cast<const PageDataThunkAction*>(action.get())) {
          // Without a data service the thunk is dropped unstarted; the store's dispatch finds its
          // task slot still empty and throws std::logic_error.
          if (dataService) thunk->start(*dataService);
          return;
        }
        next(std::move(action));
      };
}

void _log(Container&, std::shared_ptr<const Action> action, const Container::Next& next) {
  next(std::move(action));
}

// Asked anew on each call, so a flow that calls it after a wait sees the media source of that
// moment.
const MediaSource& source() {
  return videoManager().mediaSource();
}

// The media source's series id; a source without one is not a series or a
// folder the panel can show.
std::string seriesIdOf(const char* thunk) {
  const auto& seriesId = source().seriesId;
  // A missing id is an error, while an empty one is returned as it is: callers take the empty
  // string as folder mode.
  if (!seriesId) throw std::logic_error(std::string(thunk) + ": the media source has no series id");
  return *seriesId;
}

std::string playingFid() {
  return source().fid.value_or("");
}

SeriesVideoList videosOf(const std::shared_ptr<CloudVideoSeriesTab>& tab) {
  return tab ? tab->videos : SeriesVideoList{};
}

// Makes a new video object for each episode at every call. Positions set on the objects of an
// earlier list do not carry over, so items of two lists have to be matched by fid.
SeriesVideoList episodeVideos(const BizEpisodeService& episodes) {
  SeriesVideoList videos;
  videos.reserve(episodes.episodes.size());
  for (const auto& episode : episodes.episodes) {
    videos.push_back(CloudVideoTabSeriesVideo::fromJson(*episode.rawJson));
  }
  return videos;
}

// The first match wins when a fid occurs twice; null entries are passed over, and no match gives
// null.
std::shared_ptr<CloudVideoTabSeriesVideo> findByFid(const SeriesVideoList& videos,
                                                    const std::string& fid) {
  auto found = std::find_if(videos.begin(), videos.end(),
                            [&](const auto& video) { return video && video->fid() == fid; });
  return found == videos.end() ? nullptr : *found;
}

std::string tabText(const std::shared_ptr<CloudVideoSeriesTab>& tab) {
  return tab ? tab->toString() : std::string("null");
}

// The series mode's whole state: the data service's tabs and selection, the
// playing item (never absent) and the header.
CloudVideoSeriesPageState _genInitAction(const CloudVideoSeriesPageState& current,
                                         const DataService& data) {
  // Starting from a copy keeps the fields that are not set below.
  CloudVideoSeriesPageState next = current;
  next.oneTabList = data.tabs;
  next.twoTabList = data.twoTabs();
  next.threeTabList = data.threeTabs();
  next.videoList = videosOf(data.selectTab());
  next.playingVideo = findByFid(next.videoList, playingFid());
  // The selected tab need not hold the playing file. An item made from an empty JSON object then
  // fills the field, whereas folder mode leaves it null.
  if (!next.playingVideo) next.playingVideo = CloudVideoTabSeriesVideo::fromJson(Json::object());
  const VideoManager& manager = videoManager();
  // The service's own series info wins over the parent folder's; with neither, an old header is
  // cleared.
  if (data.seriesInfo) {
    next.series = data.seriesInfo;
  } else if (manager.parentFileInfo()) {
    next.series = SeriesInfo::fromFileInfo(*manager.parentFileInfo());
  } else {
    next.series.reset();
  }
  return next;
}

QCoro::Task<> runRefreshPanel(VideoSeriesPageStore& store, DataService& data) {
  // The id is copied before the waits, so the mode stays the same for the whole run even if the
  // media source changes meanwhile.
  const std::string seriesId = seriesIdOf("refreshPanel");
  if (!seriesId.empty()) {
    auto waiting = data.waitForLoad();
    co_await std::move(waiting);
    // The state is read only now, after the load, so that what other flows dispatched during the
    // wait is the base of the copy.
    store.dispatch(UpdateStateAction(_genInitAction(store.state(), data)));
    co_return;
  }
  // The shared pointer keeps the episode service alive across the wait; without a service the
  // panel gets an empty list.
  std::shared_ptr<BizEpisodeService> episodes = videoManager().episodeService();
  if (episodes) {
    auto ready = episodes->ready();
    co_await std::move(ready);
  }
  const VideoManager& manager = videoManager();
  CloudVideoSeriesPageState next = store.state();
  next.videoList = episodes ? episodeVideos(*episodes) : SeriesVideoList{};
  // The parent fid picks the folder header: an empty one gives none, "0" gives the root's, and
  // another gives the parent's file info if the manager has it.
  const std::string dir =
      manager.fileInfo() ? manager.fileInfo()->pdirFid.value_or(std::string()) : std::string();
  if (dir.empty()) {
    next.series.reset();
  } else if (dir == kRootFolder) {
    next.series = SeriesInfo::root();
  } else if (manager.parentFileInfo()) {
    next.series = SeriesInfo::fromFileInfo(*manager.parentFileInfo());
  } else {
    next.series.reset();
  }
  next.oneTabList.clear();
  next.playingVideo = findByFid(next.videoList, playingFid());
  store.dispatch(UpdateStateAction(std::move(next)));
}

QCoro::Task<> runRefreshPlayingVideo(VideoSeriesPageStore& store,
                                     std::shared_ptr<CloudVideoTabSeriesVideo> video,
                                     std::int64_t position) {
  if (!video) co_return;
  // This changes the shared item in place, so lists that hold the same object see the position
  // too. The action then makes it the playing item.
  video->setLastPlayPos(position);
  store.dispatch(PlaySeriesVideoAction(video));
}

// Drops the switch's bool result, which leaves runPlayVideo a plain task to spawn.
QCoro::Task<> awaitSwitch(QCoro::Task<bool> switching) {
  co_await std::move(switching);
}

QCoro::Task<> runPlayVideo(VideoSeriesPageStore& store,
                           std::shared_ptr<CloudVideoTabSeriesVideo> video) {
  if (!video) co_return;
  const auto& playing = store.state().playingVideo;
  // The items are compared by value, so a reloaded copy equal to the playing item does not restart
  // the player either.
  if (playing && *playing == *video) co_return;
  CloudVideoSeriesPageState next = store.state();
  next.playingVideo = video;
  // The state changes before the switch starts, so a notice raised by the switch already finds
  // this item marked as playing.
  store.dispatch(UpdateStateAction(std::move(next)));
  SwitchVideoArgs args;
  args.fileName = video->fileName();
  args.from = VideoFromType::seriesPanel;
  // The switch runs on by itself; the panel follows the manager's notices.
  auto switching = videoCommands().switchVideo(video->fid(), std::move(args));
  tulo::spawn(awaitSwitch(std::move(switching)));
}

QCoro::Task<std::shared_ptr<CloudVideoSeriesTab>> runHoverOnTab(
    VideoSeriesPageStore& store, DataService& data, std::shared_ptr<CloudVideoSeriesTab> tab) {
  if (!tab) throw std::invalid_argument("hoverOnTab: no tab");
  // The flag lies on the tab itself. A second hover during the fetch gets the tab back at once,
  // perhaps with its sub-tabs still empty, and starts no second fetch.
  if (tab->fetchingSubTabs) co_return tab;
  // A fetch that leaves subTabs empty while hasSubTabs stays set is tried again on the next hover.
  if (!tab->hasSubTabs || !tab->subTabs.empty()) co_return tab;
  VnConsole::info("begin hover on: " + tab->toString(), kSeriesPageStoreTag);
  tab->fetchingSubTabs = true;
  const auto& playing = store.state().playingVideo;
  // The playing fid is read before the wait, because a dispatch during it would replace the state
  // that `playing` refers to.
  auto fetching = data.fetchSubTabs(playing ? playing->fid() : std::string(), tab);
  try {
    co_await std::move(fetching);
  } catch (...) {
    // Without this reset a failed fetch would block the tab for good, as the check above would
    // turn away each later hover.
    tab->fetchingSubTabs = false;
    throw;
  }
  tab->fetchingSubTabs = false;
  VnConsole::info("end hover on: " + tab->toString(), kSeriesPageStoreTag);
  co_return tab;
}

QCoro::Task<> runSwitchToTab(VideoSeriesPageStore& store, DataService& data,
                             std::shared_ptr<CloudVideoSeriesTab> tab) {
  if (!data.selectTab()) throw std::logic_error("switchToTab: the series has no selection");
  auto switching = data.switchToTab(tab);
  co_await std::move(switching);
  VnConsole::info("select one: " + tabText(data.oneSelectTab()), kSeriesPageStoreTag);
  VnConsole::info("select two: " + tabText(data.twoSelectTab()), kSeriesPageStoreTag);
  VnConsole::info("select three: " + tabText(data.threeSelectTab()), kSeriesPageStoreTag);
  // Only the tab lists and the videos are replaced. The playing item stays, even when the new tab
  // does not list it.
  CloudVideoSeriesPageState next = store.state();
  next.oneTabList = SeriesTabList(data.tabs);
  next.twoTabList = data.twoTabs();
  next.threeTabList = data.threeTabs();
  next.videoList = videosOf(data.selectTab());
  store.dispatch(UpdateStateAction(std::move(next)));
}

QCoro::Task<> runLoadMoreVideo(VideoSeriesPageStore& store, DataService& data, bool before,
                               std::shared_ptr<CloudVideoSeriesTab> tab) {
  const std::string seriesId = seriesIdOf("loadMoreVideo");
  if (!seriesId.empty()) {
    const SeriesVideoList& shown = store.state().videoList;
    if (shown.empty()) co_return;
    // The anchor is a shared pointer of its own, since `shown` refers to a state that a dispatch
    // during the wait may replace. With videos a, b, c shown, `before` anchors at a, otherwise at
    // c.
    std::shared_ptr<CloudVideoTabSeriesVideo> anchor = before ? shown.front() : shown.back();
    auto fetching = data.fetchVideoList(before, tab, anchor);
    SeriesVideoList page = co_await std::move(fetching);
    if (page.empty()) co_return;
    // The fetched page only tells that something came. The new list is read from the tab selected
    // now, so this counts on the fetch having added the page to its tab.
    SeriesVideoList videos = videosOf(data.selectTab());
    VnConsole::info("loading: " + std::to_string(videos.size()), kSeriesPageStoreTag);
    CloudVideoSeriesPageState next = store.state();
    next.videoList = std::move(videos);
    store.dispatch(UpdateStateAction(std::move(next)));
    co_return;
  }
  std::shared_ptr<BizEpisodeService> episodes = videoManager().episodeService();
  if (!episodes) co_return;
  // The episode service's flag has the opposite sense: `before` true passes false.
  auto loading = episodes->loadMoreData(!before);
  co_await std::move(loading);
  CloudVideoSeriesPageState next = store.state();
  next.videoList = episodeVideos(*episodes);
  VnConsole::info("loading: " + std::to_string(next.videoList.size()), kSeriesPageStoreTag);
  store.dispatch(UpdateStateAction(std::move(next)));
}

}  // namespace

// The container's middleware list copies m_dataService, so that member has to stay declared ahead
// of m_container. The plain thunk step comes first and lets data thunks through to the step that
// has the service.
VideoSeriesPageStore::VideoSeriesPageStore(std::shared_ptr<DataService> dataService)
    : m_dataService(std::move(dataService)),
      m_container(std::make_unique<Container>(
          CloudVideoSeriesPageState::initialState(), cloudVideoSeriesPageReducers,
          std::vector<Container::Middleware>{thunkMiddleware,
                                             thunkWithExtraMiddleware(m_dataService), _log})) {}

void VideoSeriesPageStore::dispatchAction(std::shared_ptr<const Action> action) {
  m_container->dispatch(std::move(action));
}

QCoro::Task<> VideoSeriesPageStore::dispatch(SeriesPageThunk thunk) {
  std::optional<QCoro::Task<>> started;
  // A thunk without a function leaves `started` empty, and the dispatch simply completes. The flow
  // gets this store by reference, so the caller must keep the store alive until the task has
  // ended.
  runThunk([&] {
    if (thunk.run) started.emplace(thunk.run(*this));
  });
  if (started) co_await std::move(*started);
}

void VideoSeriesPageStore::runThunk(std::function<void()> start) {
  auto action = std::make_shared<PageThunkAction>();
  action->start = std::move(start);
  m_container->dispatch(std::move(action));
}

void VideoSeriesPageStore::runDataThunk(std::function<void(DataService&)> start) {
  auto action = std::make_shared<PageDataThunkAction>();
  action->start = std::move(start);
  m_container->dispatch(std::move(action));
}

// The service is taken once, here; the store keeps it even if the manager later has another.
std::unique_ptr<VideoSeriesPageStore> buildVideoSeriesPageStore() {
  return buildVideoSeriesPageStore(videoManager().dataService());
}

std::unique_ptr<VideoSeriesPageStore> buildVideoSeriesPageStore(
    std::shared_ptr<DataService> dataService) {
  return std::make_unique<VideoSeriesPageStore>(std::move(dataService));
}

namespace series {

SeriesPageDataThunk refreshPanel() {
  return {"refreshPanel", [](VideoSeriesPageStore& store, DataService& data) {
            return runRefreshPanel(store, data);
          }};
}

// The lambda is no coroutine itself: it hands its captures by value to the flow, which therefore
// does not depend on the lambda living on.
SeriesPageThunk refreshPlayingVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video,
                                    std::int64_t position) {
  return {"refreshPlayingVideo", [video, position](VideoSeriesPageStore& store) {
            return runRefreshPlayingVideo(store, video, position);
          }};
}

SeriesPageThunk playVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video) {
  return {"playVideo", [video](VideoSeriesPageStore& store) { return runPlayVideo(store, video); }};
}

SeriesPageDataThunkOf<std::shared_ptr<CloudVideoSeriesTab>> hoverOnTab(
    std::shared_ptr<CloudVideoSeriesTab> tab) {
  return {"hoverOnTab", [tab](VideoSeriesPageStore& store, DataService& data) {
            return runHoverOnTab(store, data, tab);
          }};
}

SeriesPageDataThunk switchToTab(std::shared_ptr<CloudVideoSeriesTab> tab) {
  return {"switchToTab", [tab](VideoSeriesPageStore& store, DataService& data) {
            return runSwitchToTab(store, data, tab);
          }};
}

// `tab` matters only in series mode; folder mode pages through the episode service and ignores it.
SeriesPageDataThunk loadMoreVideo(bool before, std::shared_ptr<CloudVideoSeriesTab> tab) {
  return {"loadMoreVideo", [before, tab](VideoSeriesPageStore& store, DataService& data) {
            return runLoadMoreVideo(store, data, before, tab);
          }};
}

}  // namespace series

}  // namespace vorna
