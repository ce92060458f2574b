/*
 * Shows the panel's store state as a scrolling list and turns taps, scrolls, player notices and
 * window state changes into store dispatches or scrolls. State changes end in rebuildList, which
 * derives both the list's sections and the map from fid to section index from one state; scrolling
 * to a video relies on the two agreeing. The panel may be deleted while a coroutine waits, so the
 * flows keep the store by shared pointer and test a QPointer before they touch the panel again.
 * The two headers belong to the panel and move to whichever list is current.
 */
#include "vorna_video_paly/biz/series/series_panel.h"

#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/biz/series/series_back_top.h"
#include "vorna_video_paly/biz/series/series_backup_list.h"
#include "vorna_video_paly/biz/series/series_headers.h"
#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_list_view.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/biz/series/series_stat.h"
#include "vorna_video_paly/biz/series/series_tablist.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace vorna {
namespace {

constexpr char kLoadingImage[] =
    ":/vorna_video_paly/assets/images/video_player/courseware_pic_loading.png";
// A longer series name is measured as ten lines, so the height stops growing there.
constexpr int kNameMaxLines = 10;
// Time scrollToVideo waits first, which gives store listeners, told on the next turn of the loop,
// the chance to rebuild the list.
constexpr std::chrono::milliseconds kScrollWait{100};
constexpr std::chrono::milliseconds kScrollAnimation{500};
// After a page has loaded, the next load may start only when this time has passed.
constexpr std::chrono::milliseconds kPageGap{200};
constexpr std::chrono::seconds kBubbleTime{5};

// Two missing items do not count as the same.
bool sameFid(const std::shared_ptr<CloudVideoTabSeriesVideo>& a,
             const std::shared_ptr<CloudVideoTabSeriesVideo>& b) {
  return a && b && a->fid() == b->fid();
}

// The panel's hover callback of the tab pop-up: loads the tab's sub-tabs
// once, then shows them in the column the pop-up passed.
QCoro::Task<> loadSubTabs(QPointer<SeriesPanel> alive, std::shared_ptr<VideoSeriesPageStore> store,
                          std::shared_ptr<CloudVideoSeriesTab> tab, SeriesTablist::Column column) {
  auto hover = store->dispatch(series::hoverOnTab(tab));
  co_await std::move(hover);
  // If the panel went away during the fetch, the column is left alone; if the fetch throws, this
  // line is not reached.
  if (alive) column(tab->subTabs);
}

// Keeps the store alive until the flow it runs has ended.
QCoro::Task<> holding(std::shared_ptr<VideoSeriesPageStore> store, QCoro::Task<> task) {
  co_await std::move(task);
  (void)store;
}

}  // namespace

SeriesPanel::SeriesPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("SeriesPanel");
  // The store and the child widgets have to exist before the subscription and the first
  // rebuildList, which use them.
  m_seriesStore = buildVideoSeriesPageStore();
  m_seriesHeader = new internal::BaseSeriesInfo([this] { openFileLocation(); }, this);
  m_seriesHeader->hide();
  m_listHeader = new internal::SeriesListHeader(
      m_tablistEntryKey,
      [this] {
        if (m_tabListClosed) {
          _popTabList();
        } else {
          _hideTabList();
        }
      },
      [this](double fraction) {
        // Any visible part of the entry asks for the guide bubble; a fraction of zero takes it
        // away.
        if (fraction > 0) {
          tulo::spawn(_showGuideBubbleIfNeed());
        } else {
          hideGuideBubble();
        }
      },
      this);
  m_listHeader->hide();
  m_spinner = new RotateLoadingImage(kLoadingImage, 2000, this);
  m_spinner->resize(32, 32);
  m_backTop = new internal::BackTopButton(this);
  m_backTop->setOnTap([this] { backToTop(); });
  m_backTop->hide();

  m_storeSubscription = m_seriesStore->container().subscribe(
      [this](const CloudVideoSeriesPageState&) { rebuildList(); });
  // Builds the first list from the initial state, so m_list is there for the code that follows.
  rebuildList();
  tulo::spawn(_initData());
  videoObservers().addObserver(this);
  m_isPlaying = videoQueries().isPlaying();
  m_popTab = std::make_unique<TablistPoper>(this, rootOverlayOf(this));
  m_appSubscription = store().container().connect<PanelState>(
      [](const AppState& state) { return state.window.panelState; },
      [this](const PanelState& panelState) { onPanelState(panelState); });
  // Applies the current load state, so that spinner, list and back-top button agree with it from
  // the start.
  setLoadState(m_loadState);
}

SeriesPanel::~SeriesPanel() {
  // Taken off first, so that no player notice reaches a panel that is being torn down.
  videoObservers().removeObserver(this);
  m_popTab.reset();
  // The headers are the panel's, lent to the list.
  delete m_seriesHeader;
  // A widget deleted directly leaves its parent's child list, so Qt does not delete it a second
  // time with the children.
  delete m_listHeader;
}

QWidget* SeriesPanel::backTopButton() const {
  return m_backTop;
}

QWidget* SeriesPanel::spinner() const {
  return m_spinner;
}

QWidget* SeriesPanel::tablistEntry() const {
  return m_listHeader->entry();
}

std::string SeriesPanel::tablistEntryLabel() const {
  return m_listHeader->entryLabel().toStdString();
}

QWidget* SeriesPanel::guideBubble() const {
  return m_listHeader->bubble();
}

// Null for a video the list does not hold, and also for one whose row is not built at the moment.
// Do not keep the pointer, as a rebuild may replace the row.
QWidget* SeriesPanel::rowOf(const CloudVideoTabSeriesVideo& video) const {
  const auto found = m_rowSections.find(video.fid());
  if (found == m_rowSections.end() || !m_list) return nullptr;
  QWidget* holder = m_list->builtWidget(found->second);
  if (!holder) return nullptr;
  return holder->findChild<SeriesNormalVideo*>();
}

QSizeF SeriesPanel::getHeightForSeriesName(const std::string& name) {
  const QFont font = series_style::font(20, 500);
  QTextLayout layout(QString::fromStdString(name), font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  // A word longer than the line is broken inside, so it cannot push the width past the maximum.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  double width = 0;
  for (int lines = 0; lines < kNameMaxLines; ++lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(series_layout::kSeriesNameMaxWidth);
    line.setPosition(QPointF(0, height));
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
  }
  layout.endLayout();
  return {std::ceil(width), std::ceil(height)};
}

void SeriesPanel::setLoadState(LoadState state) {
  m_loadState = state;
  const bool loading = state == LoadState::loading;
  m_spinner->setVisible(loading);
  if (m_list) m_list->setVisible(!loading);
  // Loading hides the button but leaves m_showBackTop as it is, so a button that was due before
  // the load comes back after it.
  m_backTop->setVisible(!loading && m_showBackTop);
  placeChildren();
}

void SeriesPanel::setShowBackTop(bool show) {
  if (show == m_showBackTop) return;
  // The wish is stored even while loading keeps the button hidden; setLoadState applies it later.
  m_showBackTop = show;
  m_backTop->setVisible(show && m_loadState != LoadState::loading);
  m_backTop->raise();
}

void SeriesPanel::setTabListClosed(bool closed) {
  // This flag also decides whether the next tap on the entry opens or closes the pop-up.
  m_tabListClosed = closed;
  m_listHeader->setClosed(closed);
}

void SeriesPanel::placeChildren() {
  // Centres the spinner: 32 wide in a panel of 400, it starts at (400 - 32) / 2 = 184.
  m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
  if (m_list) m_list->setGeometry(rect());
  m_backTop->move(series_layout::backTopPosition(size()));
  m_backTop->raise();
}

void SeriesPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void SeriesPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // onPanelState ignores the value unless it differs from the last one it saw.
  onPanelState(store().state().window.panelState);
}

void SeriesPanel::rebuildList() {
  const CloudVideoSeriesPageState& state = m_seriesStore->state();
  const bool backup = state.series && state.series->isBackupSrc();
  // The series' source picks the kind of list. A change of kind needs a new view; otherwise the
  // present view stays and only gets new sections.
  if (!m_list || backup != m_listIsBackup) {
    if (m_list) {
      m_list->setSections({});
      // The headers are the panel's: they move to the new list.
      m_seriesHeader->setParent(this);
      m_listHeader->setParent(this);
      m_seriesHeader->hide();
      m_listHeader->hide();
      // The headers have another parent by now, so the old list does not take them along. The
      // deletion is deferred because this can run inside one of that list's own callbacks, such as
      // onUserScroll.
      m_list->deleteLater();
    }
    // The backup list clamps at its ends except on macOS.
    const bool overshoot = !backup || tulo::currentPlatform() == tulo::Platform::MacOS;
    m_list = new SeriesListView(overshoot, this);
    m_list->setObjectName(backup ? "SeriesBackupList" : "SeriesNormalList");
    m_listIsBackup = backup;
    m_list->onScroll = [this] { _onVideoListScroll(); };
    // The user's own scroll lets the series header go with the list.
    m_list->onUserScroll = [this] {
      if (!m_seriesInfoPinned) return;
      // Only the first user scroll after a refresh gets here and rebuilds; refreshSeriesData pins
      // the header again.
      m_seriesInfoPinned = false;
      rebuildList();
    };
    m_list->onLayout = [this] { checkEntryVisibility(); };
    m_list->setVisible(m_loadState != LoadState::loading);
    // A new child widget lies on top of its siblings, so the list has to go below the spinner and
    // the back-top button.
    m_list->lower();
    placeChildren();
  }

  // Without a series an empty box of height 0 still takes the first place, so the row indexes
  // worked out below do not shift.
  ListSection seriesHeader{{series_layout::SectionKind::box, 0}, {}, true};
  if (state.series) {
    m_seriesHeader->setSeries(*state.series, state.videoList.size());
    seriesHeader = {{m_seriesInfoPinned ? series_layout::SectionKind::pinnedHeader
                                        : series_layout::SectionKind::box,
                     m_seriesHeader->extent()},
                    [this](QWidget*) { return m_seriesHeader; },
                    true};
  }
  m_listHeader->setState(state.series, !state.oneTabList.empty(), state.selectTab());
  const ListSection listHeader{{series_layout::SectionKind::pinnedHeader, m_listHeader->extent()},
                               [this](QWidget*) { return m_listHeader; },
                               true};
  const auto playing = state.playingVideo;
  const bool isPlaying = m_isPlaying;
  // The list may build rows long after this call, so the builder holds the playing item and the
  // play state by value. A row shows a change of either only after another rebuildList.
  SeriesRowBuilder row = [this, playing, isPlaying](
                             const std::shared_ptr<CloudVideoTabSeriesVideo>& video,
                             QWidget* parent) -> QWidget* {
    // The playing row shows the store's playing item, whose position seeks
    // and new videos move: a page load fills the list with new items, which
    // keep the position the folder listing gave.
    const bool current = sameFid(video, playing);
    return new SeriesNormalVideo(
        current ? playing : video, current, isPlaying, [this, video] { _clickVideo(video); },
        [this](const auto& hovered) { _hoverVideo(hovered); }, parent);
  };
  std::vector<ListSection> sections =
      backup ? SeriesBackupList{seriesHeader, listHeader, state.videoList, row}.sections()
             : normalListSections(seriesHeader, listHeader, state.videoList, row);
  // Where each video's row lies among the sections.
  m_rowSections.clear();
  // These indexes must follow the order in which the section lists are built. A normal list has
  // its two headers at 0 and 1, so three videos lie at 2, 3 and 4. A backup list starts at 3 and
  // gives each month a header first: months of two and one videos put headers at 3 and 6, rows at
  // 4, 5 and 7. If a fid occurs twice, emplace keeps the first place.
  const std::size_t firstRow = backup ? 3 : 2;
  std::size_t index = firstRow;
  if (backup) {
    for (const auto& group : series_layout::groupByMonth(state.videoList)) {
      ++index;  // the month header
      for (const auto& video : group.tab->videos) m_rowSections.emplace(video->fid(), index++);
    }
  } else {
    for (const auto& video : state.videoList) m_rowSections.emplace(video->fid(), index++);
  }
  m_list->setSections(std::move(sections));
}

void SeriesPanel::checkEntryVisibility() {
  m_listHeader->checkVisibility();
}

QCoro::Task<> SeriesPanel::_initData() {
  // The running thunk has the store by reference, so this copy keeps the store alive if the panel
  // is deleted during the wait.
  const std::shared_ptr<VideoSeriesPageStore> seriesStore = m_seriesStore;
  const QPointer<SeriesPanel> alive(this);
  auto refresh = m_seriesStore->dispatch(series::refreshPanel());
  co_await std::move(refresh);
  if (!alive) co_return;
  // Stands in when the manager has no data service, so that the reads below need no null checks.
  const DataService empty;
  const auto& service = videoManager().dataService();
  const DataService& data = service ? *service : empty;
  const std::optional<SeriesInfo>& info = data.seriesInfo;
  const auto selectTab = data.selectTab();
  // Series info alone does not make a collection: a folder's header has info too, and only a
  // non-empty series id counts.
  const bool isCollection = info && !info->seriesId.empty();
  Json fids = Json::array();
  if (selectTab) {
    for (const auto& video : selectTab->videos) fids.push_back(video->fid());
  }
  // The reported title is the selected tab's name for a collection, a fixed text for a collection
  // without a selected tab, and another fixed text for everything else.
  std::string tabTitle = "播放列表";
  if (isCollection) tabTitle = selectTab ? selectTab->name : "选集";
  videoStat().report(
      SeriesStat::panelExpo,
      JsonMap{{"is_collection", isCollection},
              {"title", info ? info->title : videoQueries().mediaSource().fileName.value_or("")},
              {"tab_title", tabTitle},
              {"video_num", selectTab ? selectTab->videos.size() : 0},
              {"fid_list", fids}});
  setLoadState(LoadState::loaded);
  // The store tells its listeners on the next turn of the loop; the jump
  // needs the loaded list now.
  rebuildList();
  const CloudVideoSeriesPageState& state = m_seriesStore->state();
  if (state.playingVideo) {
    const auto& list = state.videoList;
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& video) {
      return sameFid(video, state.playingVideo);
    });
    // The playing item may be missing from the list, as when another tab is selected; the list
    // then keeps its place.
    if (found != list.end()) {
      m_list->jumpTo(series_layout::firstLoadOffset(found - list.begin()));
    }
  }
  videoStat().report(PlayerStat::exposSelectvideo);
}

void SeriesPanel::_onVideoListScroll() {
  if (!m_list || !m_list->hasPosition()) return;
  const double offset = m_list->offset();
  // The condition tests whether there is a direction, not its value: an offset away from both ends
  // gives none, while a contained false means loading after the last video.
  if (const auto before = series_layout::pagingDirection(offset, m_list->maxScrollExtent())) {
    tulo::spawn(_loadMoreData(*before));
  }
  // The button appears once the list has moved by more than a window height: in a window 800 high,
  // at 801 but not at 800.
  setShowBackTop(offset > (window() ? window()->height() : height()));
}

QCoro::Task<> SeriesPanel::_loadMoreData(bool before) {
  const std::shared_ptr<VideoSeriesPageStore> seriesStore = m_seriesStore;
  // Scroll notices keep coming while the list is near an end, so the flag lets one load run at a
  // time. It stays set for the 200 ms gap after a good load, but is cleared at once after a failed
  // one.
  if (m_loadingMore) co_return;
  m_loadingMore = true;
  const QPointer<SeriesPanel> alive(this);
  SeriesPanel* self = this;
  bool failed = false;
  try {
    auto load =
        m_seriesStore->dispatch(series::loadMoreVideo(before, m_seriesStore->state().selectTab()));
    co_await std::move(load);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("load more failed: ") + error.what());
    failed = true;
  }
  if (!failed) {
    auto gap = tulo::delay(kPageGap);
    co_await std::move(gap);
  }
  if (alive) self->m_loadingMore = false;
}

QCoro::Task<> SeriesPanel::scrollToVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video) {
  const QPointer<SeriesPanel> alive(this);
  SeriesPanel* self = this;
  auto wait = tulo::delay(kScrollWait);
  co_await std::move(wait);
  if (!alive) co_return;
  if (!video) {
    VnConsole::error("FAIL scroll ");
    co_return;
  }
  // The list is read after the wait, so the index belongs to the present state and not to the one
  // at the time of the call.
  const SeriesVideoList& list = self->m_seriesStore->state().videoList;
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const auto& item) { return item->fid() == video->fid(); });
  const std::int64_t index = found == list.end() ? -1 : found - list.begin();
  const auto section = self->m_rowSections.find(video->fid());
  SeriesListView* view = self->m_list;
  // A built row has a known place and can be scrolled to smoothly; the rest of the method deals
  // with rows that are not built.
  if (section != self->m_rowSections.end() && view->builtWidget(section->second)) {
    // The map comes from the last rebuild and the list from the store, so a video may still have a
    // row although the state has already dropped it.
    if (index < 0) co_return;
    // The last two videos get alignment 1.0 and the others 0.5. With 10 videos, index 7 leaves 10
    // - 7 = 3 and gives 0.5, while index 8 leaves 2 and gives 1.0.
    const double alignment = std::int64_t(list.size()) - index > 2 ? 0.5 : 1.0;
    view->animateTo(view->offsetToReveal(section->second, alignment), kScrollAnimation);
    co_return;
  }
  if (index < 0 || !view->hasPosition()) co_return;
  // An unbuilt row has no measured place, so the target is estimated from its index and the scroll
  // range; without an estimate the list stays put.
  if (const auto jump = series_layout::jumpForUnbuiltRow(index, view->maxScrollExtent())) {
    view->jumpTo(*jump);
  }
}

// For flows the panel does not wait for: they have the store by reference, and the shared copy
// lets them finish after the panel is gone.
void SeriesPanel::spawnOnStore(QCoro::Task<> task) {
  tulo::spawn(holding(m_seriesStore, std::move(task)));
}

void SeriesPanel::_clickVideo(const std::shared_ptr<CloudVideoTabSeriesVideo>& video) {
  const JsonMap info = video->lastPlayInfo();
  const auto time = info.find("time");
  // A missing time becomes a null value, which is not equal to 0, so such a video is not reported
  // as not_played.
  const Json position = time == info.end() ? Json() : time->second;
  std::string status = "played";
  // For a video of 1200 seconds, position 0 gives not_played, 300 gives played and 1200 gives
  // finish. Zero is tested first, so it wins when the duration is 0 too.
  if (position == 0) {
    status = "not_played";
  } else if (position == video->duration()) {
    status = "finish";
  }
  videoStat().report(PlayerStat::switchVideo, JsonMap{{"video_status", status}});
  spawnOnStore(m_seriesStore->dispatch(series::playVideo(video)));
  // The scroll runs even for a click on the playing video, which playVideo itself ignores.
  tulo::spawn(scrollToVideo(video));
}

void SeriesPanel::backToTop() {
  m_list->jumpTo(0);
  videoStat().report(SeriesStat::backTopClick);
}

void SeriesPanel::openFileLocation() {
  videoStat().report(SeriesStat::openDirClick, JsonMap{});
  videoCommands().pause();
  const auto& service = videoManager().dataService();
  const std::optional<SeriesInfo> info = service ? service->seriesInfo : std::nullopt;
  const std::string fid = videoQueries().mediaSource().fid.value_or("");
  // A non-empty series id opens the series' directory. Otherwise the playing file's folder is
  // opened, with the id and name left out if the parent is unknown.
  if (info && !info->seriesId.empty()) {
    const std::string pdirFid =
        videoQueries().fileInfo() ? videoQueries().fileInfo()->pdirFid.value_or("") : "";
    tulo::spawn(bridge4uvo().openSeriesDir(fid, pdirFid, info->seriesId, info->source));
    return;
  }
  const auto& parent = videoQueries().parentFileInfo();
  tulo::spawn(bridge4uvo().openPdirDirectory(fid, parent ? parent->fid : std::nullopt,
                                             parent ? parent->fileName : std::nullopt));
}

void SeriesPanel::_popTabList() {
  setTabListClosed(false);
  videoStat().report(SeriesStat::tabEntryClick, JsonMap{});
  const CloudVideoSeriesPageState& state = m_seriesStore->state();
  const DataService empty;
  const auto& service = videoManager().dataService();
  const DataService& data = service ? *service : empty;
  SeriesTablist::Options options;
  options.levelOneTabs = state.oneTabList;
  // Counts the levels that have tabs: with first and second level tabs but no third, 1 + 1 + 0 =
  // 2.
  options.levelCount = int(!state.oneTabList.empty()) + int(!state.twoTabList.empty()) +
                       int(!state.threeTabList.empty());
  const std::string playingFid = videoQueries().mediaSource().fid.value_or("");
  // The first tab that holds the playing file gives the playing chain; if no tab holds it, the
  // chain is left unset.
  for (const auto& tab : data.allTabs()) {
    const bool holds = std::any_of(tab->videos.begin(), tab->videos.end(),
                                   [&](const auto& video) { return video->fid() == playingFid; });
    if (holds) {
      options.playingChain = tab->parentTabChain();
      break;
    }
  }
  if (const auto selected = state.selectTab()) options.selectedChain = selected->parentTabChain();
  const QPointer<SeriesPanel> alive(this);
  options.onClickTab = [this, alive](std::shared_ptr<CloudVideoSeriesTab> tab) {
    // Only a tab without sub-tabs can be selected; a click on one that has them changes nothing.
    if (tab->hasSubTabs || !alive) return;
    _hideTabList();
    setShowBackTop(false);
    // The old selection is taken before the dispatch below, because switching changes it and the
    // report needs both paths.
    const auto before = m_seriesStore->state().selectTab();
    videoStat().report(SeriesStat::tabClick,
                       JsonMap{{"tab_level", tab->level ? Json(*tab->level) : Json()},
                               {"tab_before", before ? before->tabPath() : std::string()},
                               {"tab_after", tab->tabPath()}});
    spawnOnStore(m_seriesStore->dispatch(series::switchToTab(tab)));
  };
  options.onHoverTab = [this, alive](std::shared_ptr<CloudVideoSeriesTab> tab,
                                     SeriesTablist::Column column) {
    return loadSubTabs(alive, m_seriesStore, std::move(tab), std::move(column));
  };
  options.onClose = [this, alive] {
    if (alive) _hideTabList();
  };
  options.entryKey = &m_tablistEntryKey;
  auto* tablist = new SeriesTablist(std::move(options));
  m_popTab->pop(tablist, m_tablistEntryKey, [this, alive] {
    if (alive) setTabListClosed(true);
  });
}

void SeriesPanel::_hideTabList() {
  // refreshSeriesData also comes here without asking whether a pop-up is open.
  setTabListClosed(true);
  m_popTab->_remove();
}

QCoro::Task<> SeriesPanel::_showGuideBubbleIfNeed() {
  if (m_showGuideBubble || m_checkingBubble) co_return;
  // One look-up at a time: the entry may report several visible fractions
  // before the stored flag has been read.
  m_checkingBubble = true;
  const QPointer<SeriesPanel> alive(this);
  SeriesPanel* self = this;
  // The key holds the user id, so each user of the same preferences sees the bubble once.
  const std::string key = kBubbleKeyPrefix + args().get(launch_keys::kUid).value_or("");
  auto readFlag = sharedPreferences().get<std::string>(key);
  const PreferenceValue stored = co_await std::move(readFlag);
  // The flag counts in either form, as the string "true" or as a bool, so the key is read once for
  // each type.
  auto readBool = sharedPreferences().get<bool>(key);
  const PreferenceValue storedBool = co_await std::move(readBool);
  if (!alive) co_return;
  // Cleared before the early return below, so that a later look-up is not blocked.
  self->m_checkingBubble = false;
  const bool shown = std::get_if<std::string>(&stored) && std::get<std::string>(stored) == "true";
  const bool shownBool = std::holds_alternative<bool>(storedBool) && std::get<bool>(storedBool);
  if (shown || shownBool) co_return;
  videoStat().report(SeriesStat::guideBubbleExpo);
  // Stored when the bubble appears, not when it ends, so a bubble that is hidden early still
  // counts as shown.
  tulo::spawn(sharedPreferences().put(key, "true"));
  self->m_showGuideBubble = true;
  self->m_listHeader->setBubble(true);
  auto wait = tulo::delay(kBubbleTime);
  co_await std::move(wait);
  // Does nothing if the entry has gone out of sight meanwhile and already hid the bubble.
  if (alive) self->hideGuideBubble();
}

void SeriesPanel::hideGuideBubble() {
  if (!m_showGuideBubble) return;
  m_showGuideBubble = false;
  m_listHeader->setBubble(false);
}

void SeriesPanel::onPlayStateChange(bool playing) {
  // Rows take the play state when they are built, so a real change needs a rebuild and a repeated
  // notice does not.
  if (playing == m_isPlaying) return;
  m_isPlaying = playing;
  rebuildList();
}

void SeriesPanel::onPrepread() {
  onPlayStateChange(videoQueries().isPlaying());
}

void SeriesPanel::onRefreshSeriesData(VideoEventStatus status) {
  // Begin only shows the spinner; any other status starts the refresh, which ends the loading
  // display.
  if (status == VideoEventStatus::begin) {
    setLoadState(LoadState::loading);
    return;
  }
  tulo::spawn(refreshSeriesData());
}

QCoro::Task<> SeriesPanel::refreshSeriesData() {
  const std::shared_ptr<VideoSeriesPageStore> seriesStore = m_seriesStore;
  const QPointer<SeriesPanel> alive(this);
  SeriesPanel* self = this;
  setLoadState(LoadState::loaded);
  // The series header stays in place after a refresh until the user scrolls the list.
  m_seriesInfoPinned = true;
  _hideTabList();
  auto refresh = m_seriesStore->dispatch(series::refreshPanel());
  co_await std::move(refresh);
  if (!alive) co_return;
  // The store's listeners run only on the next turn of the loop, so the list is rebuilt here
  // before the scroll is started.
  self->rebuildList();
  // This is the application's store, not the panel's own; a refresh scrolls only while the window
  // shows the series panel.
  if (store().state().window.panelState == PanelState::series) {
    tulo::spawn(self->scrollToVideo(self->m_seriesStore->state().playingVideo));
  }
}

void SeriesPanel::onWillSeekPos(int position, std::optional<SeekFrom>) {
  // A shared pointer of its own, since the dispatch below replaces the state it came from.
  const auto playing = m_seriesStore->state().playingVideo;
  if (!playing) return;
  VnConsole::info("seek " + videoQueries().mediaSource().toString() + " " +
                  std::to_string(position));
  spawnOnStore(m_seriesStore->dispatch(series::refreshPlayingVideo(playing, position)));
}

void SeriesPanel::onWillPlayVideo(const MediaSource& source, VideoFromType) {
  tulo::spawn(willPlayVideo(source));
}

// Takes the source by value, because the reference the notice passed may be gone once this
// coroutine has waited.
QCoro::Task<> SeriesPanel::willPlayVideo(MediaSource source) {
  const std::shared_ptr<VideoSeriesPageStore> seriesStore = m_seriesStore;
  const CloudVideoSeriesPageState& state = m_seriesStore->state();
  const auto playing = state.playingVideo;
  if (!playing) co_return;
  const std::string fid = source.fid.value_or("");
  // Clicks in this panel mark their item before the switch, so a different fid here means that the
  // playing file changed by another way. The item found in the list becomes the playing one with
  // the position it already has; a file the list does not hold leaves the mark where it is.
  if (fid != playing->fid()) {
    const auto found = std::find_if(state.videoList.begin(), state.videoList.end(),
                                    [&](const auto& video) { return video->fid() == fid; });
    if (found == state.videoList.end()) co_return;
    const auto video = *found;
    auto refresh =
        m_seriesStore->dispatch(series::refreshPlayingVideo(video, video->lastPlayPos()));
    co_await std::move(refresh);
    co_return;
  }
  VnConsole::info("will play:" + source.toString());
  std::int64_t position = 0;
  try {
    // The position comes as text. std::stoll reads the leading whole number, so "12.7" gives 12,
    // and it throws on text without a number or beyond the range, which then counts as 0.
    position = std::stoll(source.position.value_or("0"));
  } catch (const std::exception&) {
    position = 0;
  }
  auto refresh = m_seriesStore->dispatch(series::refreshPlayingVideo(playing, position));
  co_await std::move(refresh);
}

void SeriesPanel::onPanelState(PanelState panelState) {
  if (m_lastPanelState == panelState) return;
  // Recorded even when no scroll follows, so the same state coming again is ignored.
  m_lastPanelState = panelState;
  // Scrolling needs a visible list that already has a scroll position; before that there is
  // nothing to move.
  if (panelState == PanelState::series && m_list && m_list->hasPosition() && isVisible()) {
    tulo::spawn(scrollToVideo(m_seriesStore->state().playingVideo));
  }
}

}  // namespace vorna
