/*
 * Shows series tabs in cascading columns inside a pop-up that closes when the pointer leaves it.
 * TablistPoper places the content over the window, and SeriesTablist fills the first column at
 * construction. Hovering a row clears the columns after it and refills the next one, from the
 * tab's own sub-tabs or through an asynchronous load; clicks go to the owner's callback. Columns
 * are rebuilt whole rather than patched, so row pointers, timers and animations are dropped with
 * them. The loading flags are kept per tab outside the rows and survive such a rebuild.
 */
#include "vorna_video_paly/biz/series/series_tablist.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/biz/series/series_stat.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/component/delayed_tooltip.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/lottie_view.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

constexpr char kTabFamily[] = "Ping Fang SC";
constexpr char kTabLoading[] =
    ":/vorna_video_paly/assets/images/video_player/lottie/tab_loading.json";
constexpr char kTabArrow[] = ":/vorna_video_paly/assets/images/video_player/video_serise_arrow.png";
const QColor kSelectedBlue = look::kAccentSeriesTab;
constexpr int kRowMargin = 8;
constexpr int kNameInset = 12;
// The playing mark before the name and the arrow or loading mark after it,
// each this far from the name.
constexpr int kPlayingMark = 12;
constexpr int kTrailingMark = 14;
constexpr int kMarkGap = 4;
constexpr int kColumnInset = 8;
constexpr std::chrono::milliseconds kRevealDuration{500};

// Matches by shared pointer, not by tabId: a second object describing the same tab is not found.
bool contains(const SeriesTabList& tabs, const std::shared_ptr<CloudVideoSeriesTab>& tab) {
  return std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
}

// The pointer region of the pop-up: reports the pointer entering and leaving
// it and keeps its child as large as itself.
class PopupRegion : public QWidget {
 public:
  PopupRegion(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    setObjectName("TablistPopup");
    setMouseTracking(true);
    child->setParent(this);
  }

  std::function<void()> onEnter;
  std::function<void(QPointF)> onExit;

 protected:
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    if (onEnter) onEnter();
  }
  // A leave event carries no position, so the cursor's global position is read here and the
  // receiver decides whether the pointer has really left.
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    if (onExit) onExit(QCursor::pos());
  }
  // The child starts kTopGap below the region's top, yet the gap still belongs to the region, so
  // crossing it does not count as leaving. The height is held at zero when the region is shorter
  // than the gap.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    m_child->setGeometry(0, SeriesTablist::kTopGap, width(),
                         std::max(0, height() - SeriesTablist::kTopGap));
  }

 private:
  QWidget* m_child;
};

// The fill and border of a column inside its frosted glass.
class ColumnBody : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1 px border inside the widget: at a width of 200 the outline
    // runs from 0.5 to 199.5, and the pen covers whole pixels at both edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, look::kPanelPopup);
    painter.setPen(QPen(look::kVeilButton, 1));
    painter.drawPath(shape);
  }
};

}  // namespace

// --- TablistPoper ---------------------------------------------------------

TablistPoper::TablistPoper(QWidget* anchorContext, QWidget* overlay)
    : m_anchorContext(anchorContext), m_overlay(overlay) {}

TablistPoper::~TablistPoper() {
  _remove();
}

// Can be called with no pop-up present. Deletion is deferred because the call may come from a
// dismiss callback while the region is still handling its own leave event.
void TablistPoper::_remove() {
  if (m_entry) {
    m_entry->hide();
    m_entry->deleteLater();
  }
  m_entry = nullptr;
  m_mouseInside = false;
}

// Takes ownership of child: it is parented into the new region, or deleted when the anchor has no
// laid-out widget. The previous pop-up is removed first, so it is gone even when this call shows
// nothing.
void TablistPoper::pop(QWidget* child, const GlobalKey& anchor, std::function<void()> onDismiss) {
  _remove();
  m_onDismiss = std::move(onDismiss);
  QWidget* anchorView = anchor.currentWidget();
  if (!anchor.isLaidOut() || !anchorView) {
    VnConsole::error("TablistPoper entry is not  RenderBox");
    delete child;
    return;
  }
  // The root overlay, else the window itself.
  QWidget* host = m_overlay.data();
  if (!host) {
    QWidget* overlay = rootOverlayOf(anchorView);
    host = overlay ? overlay : anchorView->window();
  }
  const double screenWidth = anchorView->window()->width();
  const QPoint topLeft = anchorView->mapTo(anchorView->window(), QPoint(0, 0));
  // Distance from the anchor's right edge to the window's. In a window 1200 wide, an anchor at x
  // 1000 with width 60 gives 140, so the region spans 1060 px, from the window's left edge to the
  // anchor's right edge.
  const double right = screenWidth - topLeft.x() - anchorView->width();
  auto* region = new PopupRegion(child, host);
  region->onEnter = [this] { _onMouseEnter(); };
  region->onExit = [this](QPointF at) { _onMouseExit(at); };
  // The geometry is in the host's coordinates. For a host that starts 40 px down in the window,
  // the window's origin maps to y -40, which puts the region's top at the window's top.
  const QPoint hostOrigin = host->mapFrom(host->window(), QPoint(0, 0));
  region->setGeometry(hostOrigin.x(), hostOrigin.y(), int(std::lround(screenWidth - right)),
                      anchorView->window()->height());
  region->show();
  region->raise();
  m_entry = region;
}

void TablistPoper::_onMouseEnter() {
  m_mouseInside = true;
}

// A leave reported while the cursor is still within the region's box is ignored, so the pop-up
// stays and m_mouseInside keeps its value.
void TablistPoper::_onMouseExit(QPointF globalPosition) {
  if (isMouseStillInWidget(globalPosition)) return;
  m_mouseInside = false;
  if (m_onDismiss) m_onDismiss();
}

// Compares in global coordinates. Without a region the answer is false, so an exit then goes on to
// the dismiss callback.
bool TablistPoper::isMouseStillInWidget(QPointF globalPosition) const {
  if (!m_entry) return false;
  const QRectF box(m_entry->mapToGlobal(QPointF(0, 0)), QSizeF(m_entry->size()));
  return box.contains(globalPosition);
}

// --- TabItem ---------------------------------------------------------------

namespace internal {

// The playing mark exists only for a tab in the playing chain and the loading mark only for a tab
// with sub-tabs. Both pointers stay null otherwise, which is why later code tests them.
TabItem::TabItem(std::shared_ptr<CloudVideoSeriesTab> tab, bool isPlayingTab, bool isSelected,
                 ObservableBool& subTabsLoading, std::function<void()> onClick,
                 std::function<void()> onHover, QWidget* parent)
    : TapButton(std::move(onClick), parent),
      m_tab(std::move(tab)),
      m_isSelected(isSelected),
      m_subTabsLoading(subTabsLoading),
      m_onHover(std::move(onHover)) {
  setObjectName("SeriesTabItem");
  setShownText(QString::fromStdString(m_tab->name));
  setFixedHeight(kHeight);
  // Paired with the removal in the destructor; without that the observer list would keep a pointer
  // to a deleted row.
  videoObservers().addObserver(this);
  m_isPlaying = videoQueries().isPlaying();
  if (isPlayingTab) {
    m_animation = new LottieView(series_style::kPlayingAnimation, kPlayingMark, textColour(), this);
    m_animation->setRunning(m_isPlaying);
  }
  if (m_tab->hasSubTabs) {
    m_loading = new LottieView(kTabLoading, kTrailingMark, textColour(), this);
    m_loadingSubscription = m_subTabsLoading.observe([this](bool) { refreshMarks(); });
  }
  m_tooltip = new DelayedTooltip(this, QString::fromStdString(m_tab->name), 3000ms, 20);
  refreshMarks();
}

TabItem::~TabItem() {
  videoObservers().removeObserver(this);
}

void TabItem::onPlayStateChange(bool playing) {
  m_isPlaying = playing;
  if (m_animation) m_animation->setRunning(playing);
}

bool TabItem::showsLoadingMark() const {
  return m_tab->hasSubTabs && m_subTabsLoading.value();
}

QColor TabItem::textColour() const {
  if (m_isSelected) return kSelectedBlue;
  if (m_hovered) return look::kText;
  return look::kTextSoft;
}

// refreshHighlights calls this for every row on each hover, so the early return spares unchanged
// rows a repaint.
void TabItem::setHighlighted(bool highlighted) {
  if (highlighted == m_highlighted) return;
  m_highlighted = highlighted;
  update();
}

// The marks are separate widgets and do not pick up the colour used in paintEvent, so each change
// of hover or loading state must pass through here. A hidden loading mark is also stopped.
void TabItem::refreshMarks() {
  if (m_animation) m_animation->setTint(textColour());
  if (m_loading) {
    m_loading->setTint(textColour());
    m_loading->setVisible(showsLoadingMark());
    m_loading->setRunning(showsLoadingMark());
  }
  update();
}

// Leaving drops the pending timer and clears the tab's loading flag, even if a load is still
// running. The marks are refreshed last so that they show the cleared flag.
void TabItem::setHovered(bool hovered) {
  m_hovered = hovered;
  if (!hovered) {
    m_loadingTimer = {};
    m_subTabsLoading.setValue(false);
  }
  refreshMarks();
}

void TabItem::enterEvent(QEnterEvent* event) {
  TapButton::enterEvent(event);
  setHovered(true);
  // The loading mark appears only after two seconds of hovering, and only if the tab still has no
  // sub-tabs by then. For a tab that can have none, the flag may be set, but showsLoadingMark
  // still answers false.
  m_loadingTimer = tulo::Timer::singleShot(2000ms, [this] {
    if (m_hovered && m_tab->subTabs.empty()) m_subTabsLoading.setValue(true);
  });
  if (m_onHover) m_onHover();
}

void TabItem::leaveEvent(QEvent* event) {
  TapButton::leaveEvent(event);
  setHovered(false);
}

// The loading mark gets the same spot that paintEvent gives the arrow, x 166 in a row 200 wide, so
// the two can replace each other without moving the name.
void TabItem::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int middle = height() / 2;
  if (m_animation) m_animation->move(kRowMargin + kNameInset, middle - kPlayingMark / 2);
  if (m_loading) {
    m_loading->move(width() - kRowMargin - kNameInset - kTrailingMark, middle - kTrailingMark / 2);
  }
}

void TabItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF row(kRowMargin, 0, width() - 2 * kRowMargin, height());
  if (m_highlighted || m_hovered) {
    QPainterPath shape;
    shape.addRoundedRect(row, 6, 6);
    painter.fillPath(shape, look::kVeilLine);
  }
  // In a row 200 wide with both marks, left is 8 + 12 + 12 + 4 = 36 and right is 192 - 12 - 14 - 4
  // = 162, which leaves 126 px for the name before it is elided.
  double left = row.left() + kNameInset + (m_animation ? kPlayingMark + kMarkGap : 0);
  double right = row.right() - kNameInset - (m_tab->hasSubTabs ? kTrailingMark + kMarkGap : 0);
  if (m_tab->hasSubTabs && !showsLoadingMark()) {
    const QPixmap arrow(kTabArrow);
    const QRectF mark(row.right() - kNameInset - kTrailingMark,
                      height() / 2.0 - kTrailingMark / 2.0, kTrailingMark, kTrailingMark);
    painter.drawPixmap(mark, arrow, arrow.rect());
  }
  const QFont font = series_style::font(12, 400, kTabFamily);
  painter.setFont(font);
  painter.setPen(textColour());
  const QString name = QString::fromStdString(toWrapLineString(m_tab->name));
  painter.drawText(
      QRectF(left, 0, std::max(0.0, right - left), height()), Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetricsF(font).elidedText(name, Qt::ElideRight, std::max(0.0, right - left)));
}

}  // namespace internal

// --- SeriesTablist --------------------------------------------------------

SeriesTablist::SeriesTablist(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
  setObjectName("SeriesTablist");
  setMouseTracking(true);
  // Must come before setColumn, which derives the first column's top from this y: 12 px below the
  // entry's top edge, in window coordinates.
  if (m_options.entryKey && m_options.entryKey->isLaidOut()) {
    QWidget* entry = m_options.entryKey->currentWidget();
    m_mousePos = QPointF(entry->mapTo(entry->window(), QPoint(0, 0))) + QPointF(0, 12);
  }
  setColumn(0, m_options.levelOneTabs);
  videoStat().report(SeriesStat::tabPanelExpo, JsonMap{{"tab_level_num", m_options.levelCount}});
}

SeriesTablist::~SeriesTablist() {}

// Searches the built columns only and returns null for a tab that has no row at present.
internal::TabItem* SeriesTablist::row(const std::shared_ptr<CloudVideoSeriesTab>& tab) const {
  for (const auto& rows : m_rows) {
    for (internal::TabItem* item : rows) {
      if (item->tab() == tab) return item;
    }
  }
  return nullptr;
}

// Keyed by the tab's address and created on first use. Holding the flag through a unique_ptr keeps
// its address fixed while the map grows, so rows can go on using it.
ObservableBool& SeriesTablist::subTabsLoading(const CloudVideoSeriesTab& tab) {
  auto& flag = m_loading[&tab];
  if (!flag) flag = std::make_unique<ObservableBool>(false);
  return *flag;
}

// Collects the widths of the columns before this one. A column that is not built counts with the
// width its tabs would need; index 0 passes an empty list.
double SeriesTablist::_marignRight(std::size_t index) const {
  std::vector<double> widths;
  for (std::size_t i = 0; i < index; ++i) {
    widths.push_back(m_columns[i] ? double(m_columns[i]->width())
                                  : series_layout::tabMaxWidth(m_levels[i]));
  }
  return series_layout::columnMarginRight(index, widths);
}

// Replaces one column; an empty list just removes it. The hover marks are erased while m_rows
// still lists the old rows, because a stale pointer left as a key could match a new row allocated
// at the same address.
void SeriesTablist::setColumn(std::size_t index, SeriesTabList tabs) {
  if (m_columns[index]) {
    m_columns[index]->hide();
    m_columns[index]->deleteLater();
  }
  m_columns[index] = nullptr;
  m_scrolls[index] = nullptr;
  for (internal::TabItem* item : m_rows[index]) m_rowHovered.erase(item);
  m_rows[index].clear();
  m_levels[index] = std::move(tabs);
  // Drops the old column's pending reveal and running scroll, so neither acts on the new rows.
  m_revealTimers[index] = {};
  m_revealAnimations[index].reset();
  const SeriesTabList& shown = m_levels[index];
  if (shown.empty()) return;

  const double height = series_layout::tabColumnHeight(shown.size());
  const double screenHeight = window() ? window()->height() : this->height();
  m_columnTop[index] = series_layout::tabColumnTop(height, screenHeight, m_mousePos.y());

  auto* body = new ColumnBody;
  auto* scroll = new QScrollArea(body);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("background: transparent;");
  auto* rows = new QWidget;
  auto* layout = new QVBoxLayout(rows);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& tab : shown) {
    auto* item = new internal::TabItem(
        tab, contains(m_options.playingChain, tab), contains(m_options.selectedChain, tab),
        subTabsLoading(*tab),
        [this, tab] {
          if (m_options.onClickTab) m_options.onClickTab(tab);
        },
        [this, tab] { hoverTab(tab); }, rows);
    layout->addWidget(item);
    m_rows[index].push_back(item);
  }
  layout->addStretch();
  scroll->setWidget(rows);
  const int width = int(std::lround(series_layout::tabMaxWidth(shown)));
  // Leaves kColumnInset above and below the rows, so the scroll area is 16 px shorter than the
  // column.
  scroll->setGeometry(0, kColumnInset, width, int(height) - 2 * kColumnInset);
  auto* frame = new FrostedGlass(body, 8, false, false, std::nullopt, this);
  frame->setObjectName(QString("SeriesTabColumn%1").arg(index));
  frame->resize(width, int(height));
  m_columns[index] = frame;
  m_scrolls[index] = scroll;
  placeColumn(index);
  // Qt keeps a child hidden when it is added to a parent that is already visible, so the frame
  // needs its own show. The new rows then need their highlight computed.
  frame->show();
  refreshHighlights();
  const QPointer<SeriesTablist> alive(this);
  // revealSelected reads row positions and the scroll range, which are valid only once the layout
  // has run, hence the delay.
  m_revealTimers[index] = tulo::Timer::singleShot(200ms, [this, alive, index] {
    if (alive) revealSelected(index);
  });
}

// Columns are placed from the right edge: with a width of 1060, a right margin of 20 and a frame
// of 200, x is 840. Without a stored top, the column stands above the bottom gap.
void SeriesTablist::placeColumn(std::size_t index) {
  QWidget* frame = m_columns[index];
  if (!frame) return;
  const double right = _marignRight(index);
  const int x = int(std::lround(width() - right - frame->width()));
  const int y =
      m_columnTop[index]
          ? int(std::lround(*m_columnTop[index]))
          : int(std::lround(height() - series_layout::kTabColumnBottomGap - frame->height()));
  frame->move(x, y);
}

void SeriesTablist::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (std::size_t i = 0; i < m_columns.size(); ++i) placeColumn(i);
}

// Handles the first selected row only. A row at y 400, 40 px high, in a 300 px viewport gives 400
// + 20 - 150 = 270, then limited to the bar's range; if the bar is already there, nothing is
// animated.
void SeriesTablist::revealSelected(std::size_t index) {
  QScrollArea* scroll = m_scrolls[index];
  if (!scroll) return;
  for (internal::TabItem* item : m_rows[index]) {
    if (!item->tab()->selected) continue;
    // Scroll the selected row to the column's middle over 500 ms.
    QScrollBar* bar = scroll->verticalScrollBar();
    const int target = std::clamp(item->y() + item->height() / 2 - scroll->viewport()->height() / 2,
                                  bar->minimum(), bar->maximum());
    const int from = bar->value();
    if (target == from) return;
    const QPointer<QScrollBar> alive(bar);
    auto& animation = m_revealAnimations[index];
    // The tick reads its progress back through m_revealAnimations, so it checks that slot as well
    // as the bar. Halfway from 0 to 270 the eased value is 0.5 and the bar stands at 135. The
    // status callback sets the exact target.
    animation = std::make_unique<EngineAnimation>(
        kRevealDuration,
        [this, alive, index, from, target] {
          if (!alive || !m_revealAnimations[index]) return;
          const double t = QEasingCurve(QEasingCurve::InOutCubic)
                               .valueForProgress(m_revealAnimations[index]->value());
          alive->setValue(from + int(std::lround((target - from) * t)));
        },
        [alive, target](EngineAnimation::Status) {
          if (alive) alive->setValue(target);
        });
    animation->forward();
    return;
  }
}

// Lights the rows whose tabId is in the hovered tab's parent chain, plus selected rows not hovered
// since their column was built. Hover marks are not cleared on leaving, so a selected row that was
// hovered once depends on the chain from then on.
void SeriesTablist::refreshHighlights() {
  std::vector<std::string> hoveredChain;
  if (m_hoveredTab) {
    for (const auto& tab : m_hoveredTab->parentTabChain()) hoveredChain.push_back(tab->tabId);
  }
  for (const auto& rows : m_rows) {
    for (internal::TabItem* item : rows) {
      const bool inChain = std::find(hoveredChain.begin(), hoveredChain.end(),
                                     item->tab()->tabId) != hoveredChain.end();
      item->setHighlighted(inChain || (item->tab()->selected && !m_rowHovered[item]));
    }
  }
}

// A level 1 tab fills column 1 and clears column 2; a level 2 tab fills column 2. With any other
// level, or none, only the highlights change.
void SeriesTablist::hoverTab(const std::shared_ptr<CloudVideoSeriesTab>& tab) {
  if (internal::TabItem* item = row(tab)) m_rowHovered[item] = true;
  m_hoveredTab = tab;
  refreshHighlights();
  const int level = tab->level.value_or(0);
  if (level != 1 && level != 2) return;
  const std::size_t next = std::size_t(level);
  if (level == 1) setColumn(2, {});
  // Cleared before the new tabs are known, so the previous tab's children do not stay on screen
  // during a load.
  setColumn(next, {});
  if (!tab->hasSubTabs) return;
  if (internal::TabItem* item = row(tab)) {
    // Lines the next column up with the hovered row: setColumn reads this y, so a row at y 300 in
    // the window gives 290. It has to be set before either path below fills the column.
    m_mousePos = QPointF(item->mapTo(window(), QPoint(0, 0))) + QPointF(0, -10);
  }
  if (!tab->subTabs.empty()) {
    setColumn(next, tab->subTabs);
    return;
  }
  tulo::spawn(loadSubTabs(tab, next));
}

// The tab is taken by value so the coroutine keeps it alive. The panel may be destroyed during the
// wait, so both the column callback and the code after the wait test the QPointer before touching
// it.
QCoro::Task<> SeriesTablist::loadSubTabs(std::shared_ptr<CloudVideoSeriesTab> tab,
                                         std::size_t next) {
  const QPointer<SeriesTablist> alive(this);
  SeriesTablist* self = this;
  Column column = [alive, self, next](SeriesTabList tabs) {
    if (alive) self->setColumn(next, std::move(tabs));
  };
  if (m_options.onHoverTab) {
    try {
      auto load = m_options.onHoverTab(tab, std::move(column));
      co_await std::move(load);
    } catch (const std::exception& error) {
      VnConsole::error(std::string("req sub tabs failed:") + error.what());
    }
  }
  if (!alive) co_return;
  VnConsole::info("req sub tabs end:" + tab->toString());
  self->subTabsLoading(*tab).setValue(false);
}

void SeriesTablist::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // In window coordinates, like the positions that mapTo yields for the entry and the rows.
  m_mousePos = event->scenePosition();
}

// Accepting the press keeps it from the widgets underneath and makes this widget receive the
// matching release, which is what closes the pop-up.
void SeriesTablist::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void SeriesTablist::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Rows take their own clicks; a tap anywhere else closes the pop-up.
  if (m_options.onClose) m_options.onClose();
}

}  // namespace vorna
