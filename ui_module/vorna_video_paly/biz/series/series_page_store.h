#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class DataService;
class VideoSeriesPageStore;

// A flow of the series panel's store that needs only the store.
struct SeriesPageThunk {
  std::string name;
  std::function<QCoro::Task<>(VideoSeriesPageStore&)> run;
};

// A flow that also gets the store's data service (the video manager's) as
// its extra argument; the plain thunk step leaves it to the step after it.
template <class T>
struct SeriesPageDataThunkOf {
  std::string name;
  std::function<QCoro::Task<T>(VideoSeriesPageStore&, DataService&)> run;
};
using SeriesPageDataThunk = SeriesPageDataThunkOf<void>;

// The store of one series panel: its own CloudVideoSeriesPageState, changed
// only by its actions and thunks, through the middleware list (plain thunk,
// thunk with the data service, log) into the page reducer. Each panel builds
// one and dispatches only to it. UI event loop only.
class VideoSeriesPageStore {
 public:
  using Container = StateContainer<CloudVideoSeriesPageState>;

  explicit VideoSeriesPageStore(std::shared_ptr<DataService> dataService);
  VideoSeriesPageStore(const VideoSeriesPageStore&) = delete;
  VideoSeriesPageStore& operator=(const VideoSeriesPageStore&) = delete;

  // Valid until the next dispatch replaces it.
  const CloudVideoSeriesPageState& state() const { return m_container->state(); }

  template <class A>
  requires std::is_base_of_v<Action, A>
  void dispatch(A action) { dispatchAction(std::make_shared<const A>(std::move(action))); }
  void dispatchAction(std::shared_ptr<const Action> action);
  // Runs the thunk with this store; the task completes when the thunk has.
  QCoro::Task<> dispatch(SeriesPageThunk thunk);
  // Runs the thunk with this store and its data service; throws
  // std::logic_error when the store has no data service.
  template <class T>
  QCoro::Task<T> dispatch(SeriesPageDataThunkOf<T> thunk) {
    std::optional<QCoro::Task<T>> started;
    runDataThunk([&](DataService& data) { started.emplace(thunk.run(*this, data)); });
    if (!started) throw std::logic_error("thunk " + thunk.name + " did not run");
    if constexpr (std::is_void_v<T>) {
      co_await std::move(*started);
    } else {
      co_return co_await std::move(*started);
    }
  }

  // Listeners and connectors of the panel state.
  Container& container() { return *m_container; }
  const std::shared_ptr<DataService>& dataService() const { return m_dataService; }

 private:
  void runThunk(std::function<void()> start);
  void runDataThunk(std::function<void(DataService&)> start);

  std::shared_ptr<DataService> m_dataService;
  std::unique_ptr<Container> m_container;
};

// A new panel store on the video manager's data service.
std::unique_ptr<VideoSeriesPageStore> buildVideoSeriesPageStore();
// A new panel store on `dataService`.
std::unique_ptr<VideoSeriesPageStore> buildVideoSeriesPageStore(
    std::shared_ptr<DataService> dataService);

// The thunks of the series panel's store. The video manager's media source
// says which mode applies: a series (non-empty series id) or the playing
// file's folder.
namespace series {

// Loads the panel state from the data service (after its running load) or
// from the folder's episode list (after its running listing).
SeriesPageDataThunk refreshPanel();
// Stores the position (seconds, clamped into the item) and marks the item
// as playing; nothing without an item.
SeriesPageThunk refreshPlayingVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video,
                                    std::int64_t position);
// Marks the item as playing and switches the player to it (not awaited);
// the playing item itself does nothing.
SeriesPageThunk playVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video);
// Loads the tab's sub-tabs once when it should have some; yields the tab.
// Throws std::invalid_argument without a tab.
SeriesPageDataThunkOf<std::shared_ptr<CloudVideoSeriesTab>> hoverOnTab(
    std::shared_ptr<CloudVideoSeriesTab> tab);
// Selects the tab in the data service and shows the new lists and videos.
SeriesPageDataThunk switchToTab(std::shared_ptr<CloudVideoSeriesTab> tab);
// One page before the first or after the last video of the list.
SeriesPageDataThunk loadMoreVideo(bool before, std::shared_ptr<CloudVideoSeriesTab> tab);

}  // namespace series

}  // namespace vorna
