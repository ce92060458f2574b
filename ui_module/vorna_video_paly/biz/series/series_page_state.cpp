#include "vorna_video_paly/biz/series/series_page_state.h"

#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna {
namespace {

QCoro::Task<> runControlSeriesPanel(Store& store, bool show) {
  WindowStateUpdate update;
  if (show) {
    update.windowStyle = WindowStyle::panel;
    update.panelState = PanelState::series;
  } else {
    update.windowStyle = WindowStyle::normal;
  }
  co_await store.dispatch(updateWindowState(update));
}

std::shared_ptr<CloudVideoSeriesTab> firstSelectedTab(const SeriesTabList& tabs) {
  for (const auto& tab : tabs) {
    if (tab && tab->selected) return tab;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::oneSelectTab() const {
  return firstSelectedTab(oneTabList);
}
std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::twoSelectTab() const {
  return firstSelectedTab(twoTabList);
}
std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::threeSelectTab() const {
  return firstSelectedTab(threeTabList);
}
std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesPageState::selectTab() const {
  if (auto three = threeSelectTab()) return three;
  if (auto two = twoSelectTab()) return two;
  return oneSelectTab();
}

CloudVideoSeriesPageState cloudVideoSeriesPageReducers(const CloudVideoSeriesPageState& state,
                                                       const Action& action) {
  static const TypedReducer<CloudVideoSeriesPageState> reducer = [] {
    TypedReducer<CloudVideoSeriesPageState> r;
    r.on<PlaySeriesVideoAction>(
        [](const CloudVideoSeriesPageState& s, const PlaySeriesVideoAction& a) {
          CloudVideoSeriesPageState n = s;
          n.playingVideo = a.video;
          return n;
        });
    r.on<UpdateStateAction>(
        [](const CloudVideoSeriesPageState&, const UpdateStateAction& a) { return a.state; });
    return r;
  }();
  return reducer(state, action);
}

Thunk controlSeriesPanel(bool show) {
  return Thunk{"controlSeriesPanel",
               [show](Store& store) { return runControlSeriesPanel(store, show); }};
}

}  // namespace vorna

// The slice as AppState holds it.
template class vorna::Indirect<vorna::CloudVideoSeriesPageState>;
