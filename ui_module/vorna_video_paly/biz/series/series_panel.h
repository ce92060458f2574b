#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/series/series_page_store.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/store/window_types.h"

namespace vorna {

class EngineAnimation;
class RotateLoadingImage;
class SeriesListView;
class TablistPoper;
class VisibilityDetector;

namespace internal {
class BaseSeriesInfo;
class SeriesListHeader;
class BackTopButton;
}  // namespace internal

// The series page of the side panel: the videos of the playing video's
// series ("选集") or of its folder ("播放列表") under the series header and
// the pinned list header with the tab-list entry. It loads pages near either
// end of the list, follows the playing video, plays a clicked row and opens
// the tab pop-up. It keeps its own store, and lives on (hidden) while the
// side panel shows another page. UI event loop only.
class SeriesPanel : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr char kBubbleKeyPrefix[] = "user_guide_bubble_flag_";

  explicit SeriesPanel(QWidget* parent = nullptr);
  ~SeriesPanel() override;

  VideoSeriesPageStore& seriesStore() { return *m_seriesStore; }
  LoadState loadState() const { return m_loadState; }
  bool isPlaying() const { return m_isPlaying; }
  bool showBackTop() const { return m_showBackTop; }
  bool tabListClosed() const { return m_tabListClosed; }
  bool seriesInfoPinned() const { return m_seriesInfoPinned; }
  bool loadingMore() const { return m_loadingMore; }
  bool isShowingBubble() const { return m_showGuideBubble; }
  TablistPoper& popTab() { return *m_popTab; }
  const GlobalKey& tablistEntryKey() const { return m_tablistEntryKey; }
  SeriesListView* list() const { return m_list; }
  QWidget* backTopButton() const;
  QWidget* spinner() const;
  QWidget* tablistEntry() const;
  // "全部" while the tab pop-up is closed, "收起" while it is open.
  std::string tablistEntryLabel() const;
  QWidget* guideBubble() const;
  // The row of a video while it is built.
  QWidget* rowOf(const CloudVideoTabSeriesVideo& video) const;

  QCoro::Task<> scrollToVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video);
  void _clickVideo(const std::shared_ptr<CloudVideoTabSeriesVideo>& video);
  void _hoverVideo(const std::shared_ptr<CloudVideoTabSeriesVideo>& video) { (void)video; }
  void _popTabList();
  void _hideTabList();
  QCoro::Task<> _showGuideBubbleIfNeed();
  void hideGuideBubble();
  // The name laid out at 20 px, weight 500, at most 296 px wide: its width
  // and its height rounded up.
  static QSizeF getHeightForSeriesName(const std::string& name);
  // The back-to-top button's tap.
  void backToTop();
  // The open-location button's tap.
  void openFileLocation();

  // Video manager notifications.
  void onPlayStateChange(bool playing) override;
  void onPrepread() override;
  void onRefreshSeriesData(VideoEventStatus status) override;
  void onWillSeekPos(int position, std::optional<SeekFrom> from) override;
  void onWillPlayVideo(const MediaSource& source, VideoFromType from) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> _initData();
  QCoro::Task<> _loadMoreData(bool before);
  QCoro::Task<> refreshSeriesData();
  QCoro::Task<> willPlayVideo(MediaSource source);
  void _onVideoListScroll();
  // Runs a flow of the panel's store without waiting for it.
  void spawnOnStore(QCoro::Task<> task);
  void onPanelState(PanelState panelState);
  void setLoadState(LoadState state);
  void setShowBackTop(bool show);
  void setTabListClosed(bool closed);
  // Builds the list again from the store's state.
  void rebuildList();
  void placeChildren();
  void checkEntryVisibility();

  LoadState m_loadState = LoadState::idle;
  // Shared with the flows it runs, which may end after the panel is gone.
  std::shared_ptr<VideoSeriesPageStore> m_seriesStore;
  bool m_isPlaying = false;
  std::unique_ptr<TablistPoper> m_popTab;
  bool m_showBackTop = false;
  bool m_tabListClosed = true;
  bool m_seriesInfoPinned = true;
  std::optional<PanelState> m_lastPanelState;
  bool m_loadingMore = false;
  GlobalKey m_tablistEntryKey;
  bool m_showGuideBubble = false;
  bool m_checkingBubble = false;

  SeriesListView* m_list = nullptr;
  bool m_listIsBackup = false;
  RotateLoadingImage* m_spinner = nullptr;
  internal::BackTopButton* m_backTop = nullptr;
  internal::BaseSeriesInfo* m_seriesHeader = nullptr;
  internal::SeriesListHeader* m_listHeader = nullptr;
  // Section index of each listed video, by file id.
  std::map<std::string, std::size_t> m_rowSections;
  StateContainer<CloudVideoSeriesPageState>::Subscription m_storeSubscription;
  StateContainer<AppState>::Subscription m_appSubscription;
};

}  // namespace vorna
