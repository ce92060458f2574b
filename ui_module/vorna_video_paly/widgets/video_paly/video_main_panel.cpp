/*
 * Builds the tabbed side panel from the store and turns clicks and swipes into tab changes; a
 * second, simpler widget holds the note panel. A store change yields a view model, from which the
 * panel derives its tabs, a new tab controller, the pages and the note entry. A click on the tab
 * strip or a drag over the body ends in selectTab, and the controller then moves the page position
 * tick by tick. Only when that animation completes is the opening thunk dispatched, which carries
 * the choice to the store. Strip and body read the tabs and the controller from the panel.
 */
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

namespace vorna {
namespace {

constexpr int kTabFontSize = 16;
const QColor kTabText = look::kText;
const QColor kTabTextIdle = look::kTextSecondary;
constexpr char kTabSwitch[] = "tabbar_switch";

QFont tabFont() {
  return look::font(kTabFontSize, QFont::DemiBold);
}

// The fractional space is rounded to whole pixels: 12 + 40 + lround(8.3) = 60.
int bodyTop() {
  return VideoMainPanel::kTopSpace + VideoMainPanel::kTabRowHeight +
         static_cast<int>(std::lround(VideoMainPanel::kBodySpace));
}

// The thunk that opens the panel of a tab in the store.
Thunk openingThunk(PanelState state) {
  switch (state) {
    case PanelState::series:
      return controlSeriesPanel(true);
    case PanelState::course:
      return checkOpenPanelCourse();
    case PanelState::document:
      return openAISummary();
  }
  // Reached for a state without a case above; it falls back to the series panel.
  return controlSeriesPanel(true);
}

// The state is taken by value, so the coroutine keeps its own copy after the caller has returned.
QCoro::Task<> open(PanelState state) {
  Thunk thunk = openingThunk(state);
  auto opening = store().dispatch(std::move(thunk));
  co_await std::move(opening);
}

// An application-wide filter also sees objects that are not widgets; the cast gives null for them
// and they count as outside. isAncestorOf looks only within one window, so a popup opened from a
// page is outside too.
bool isInside(QObject* object, const QWidget* ancestor) {
  auto* widget = qobject_cast<QWidget*>(object);
  return widget && (widget == ancestor || ancestor->isAncestorOf(widget));
}

}  // namespace

std::string sidePanelTabText(PanelState state) {
  switch (state) {
    case PanelState::series:
      return "视频";
    case PanelState::document:
      return "AI总结";
    case PanelState::course:
      return "AI课件";
  }
  // A state without a tab text gives an empty label, which also measures as a zero-width
  // underline.
  return "";
}

std::string sidePanelTabStatName(PanelState state) {
  return statStr(state);
}

SidePanelViewModel SidePanelViewModel::from(const AppState& state) {
  SidePanelViewModel vm;
  const ai::AISummaryPageStatus status = state.aiSummary->pageStatus;
  // The tab is offered in every status but these two, so it stays away until the entry flow has
  // moved the status off idle.
  vm.aiSummaryAvailable =
      status != ai::AISummaryPageStatus::idle && status != ai::AISummaryPageStatus::notSupport;
  vm.aiSummarySelected = state.window.panelState == PanelState::document;
  const auto& support = state.course->support;
  // Either source is enough to offer the tab; the support answer may be absent and is tested
  // before it is read.
  vm.coursewareAvailable = (support && support->showTab) || state.course->showTab;
  vm.coursewareSelected = state.window.panelState == PanelState::course;
  // This value comes from the video manager, not from the state passed in, so a change there shows
  // up only at the next store change.
  vm.seriesAvailable = videoQueries().seriesEnable();
  vm.seriesSelected = state.window.panelState == PanelState::series;
  vm.noteEntryAvailable = state.note->supportEntry;
  vm.notePanelOpen = state.note->active;
  return vm;
}

// The order is fixed but the indexes are not: without series, AI summary is tab 0 and courseware
// tab 1. Code that holds an index must look it up in the same list.
std::vector<TabModel> SidePanelViewModel::tabs() const {
  std::vector<TabModel> tabs;
  if (seriesAvailable) tabs.push_back({PanelState::series, seriesSelected});
  if (aiSummaryAvailable) tabs.push_back({PanelState::document, aiSummarySelected});
  if (coursewareAvailable) tabs.push_back({PanelState::course, coursewareSelected});
  return tabs;
}

// ---- tab controller --------------------------------------------------------

SidePanelTabController::SidePanelTabController(int index, int length, std::function<void()> onTick,
                                               Settled onSettled)
    : m_index(index),
      m_length(length),
      m_settled(index),
      m_from(index),
      m_onTick(std::move(onTick)),
      m_onSettled(std::move(onSettled)),
      m_animation(
          kDuration,
          [this] {
            if (m_onTick) m_onTick();
          },
          [this](EngineAnimation::Status status) {
            // Any other status leaves the settled index alone, so an interrupted run reports
            // nothing.
            if (status != EngineAnimation::Status::completed) return;
            // Kept because the next line overwrites it, and the report needs both ends of the
            // change.
            const int previous = m_settled;
            m_settled = m_index;
            m_from = m_index;
            if (m_onTick) m_onTick();
            if (previous != m_index && m_onSettled) m_onSettled(previous, m_index);
          }) {}

void SidePanelTabController::animateTo(int index) {
  // With no tabs the upper bound below would be -1, under the lower bound 0, which std::clamp does
  // not allow.
  if (m_length <= 0) return;
  index = std::clamp(index, 0, m_length - 1);
  // After clamping, a swipe past the last tab or a second click on the target lands here and does
  // not restart the animation.
  if (index == m_index) return;
  // Read before the index and the animation change, since page() is computed from both.
  const double shown = page();
  m_index = index;
  if (index == m_settled) {
    // Back to where the last change settled: nothing is reported.
    m_animation.reset();
    m_from = index;
    if (m_onTick) m_onTick();
    return;
  }
  // The start is a whole page, the one nearest to what is shown. Going 0 to 1 and redirected to 2
  // at position 0.4, the new run starts from page 0; at 0.6 it starts from page 1.
  m_from = static_cast<int>(std::lround(shown));
  m_animation.reset();
  m_animation.forward();
  if (m_onTick) m_onTick();
}

// At rest this is the target index. While animating from 0 to 2, an animation value of 0.25 gives
// 0 + 2 * 0.25 = 0.5, halfway between the first two pages.
double SidePanelTabController::page() const {
  if (!m_animation.isAnimating()) return m_index;
  return m_from + (m_index - m_from) * m_animation.value();
}

// ---- panel -----------------------------------------------------------------

VideoMainPanel::VideoMainPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoMainPanel");
  m_tabBar = new SidePanelTabBar(this);
  m_body = new SidePanelBody(this);
  // The tab bar and the body must exist by now, because rebuild uses both without a null check.
  rebuild(SidePanelViewModel::from(store().state()));
  m_subscription = store().container().connect<SidePanelViewModel>(
      [](const AppState& state) { return SidePanelViewModel::from(state); },
      [this](const SidePanelViewModel& vm) { rebuild(vm); });
  // This one takes the whole state: the video's fid is not part of the view model, so a change of
  // video alone would not reach the subscription above.
  m_aiEntrySubscription =
      store().container().subscribe([this](const AppState& state) { startAiEntry(state); });
  startAiEntry(store().state());
}

void VideoMainPanel::startAiEntry(const AppState& state) {
  if (state.aiSummary->pageStatus != ai::AISummaryPageStatus::idle) return;
  const std::string& fid = state.video.fid;
  // Only the latest fid is remembered, so returning to an earlier video while the status is idle
  // starts the flow again.
  if (fid.empty() || fid == m_aiEntryStartedFor) return;
  // Recorded before the task is posted, so store changes that arrive until it runs do not post a
  // second one.
  m_aiEntryStartedFor = fid;
  // Started from the event loop, not from inside the store's notification.
  tulo::postTask(this, [fid] {
    // The state is read afresh because the video may have changed, or the flow may have begun,
    // since the task was posted.
    const AppState& now = store().state();
    if (now.video.fid != fid || now.aiSummary->pageStatus != ai::AISummaryPageStatus::idle) return;
    Thunk entry = ai::ClickAISummayTabAction();
    tulo::spawn(store().dispatch(std::move(entry)));
  });
}

// The subscriptions go first because their handlers call into this panel. The controller goes
// next, since its ticks reach the tab bar and the body, which QWidget's destructor deletes later.
VideoMainPanel::~VideoMainPanel() {
  m_aiEntrySubscription.reset();
  m_subscription.reset();
  m_controller.reset();
}

// The controller holds index 0 even when it has no tabs, so the length decides whether there is a
// selection.
int VideoMainPanel::selectedIndex() const {
  return m_controller && m_controller->length() > 0 ? m_controller->index() : -1;
}

// Null also when the page has been destroyed elsewhere, as the map holds guarded pointers. A page
// whose tab was withdrawn is still found.
QWidget* VideoMainPanel::page(PanelState state) const {
  auto found = m_pages.find(state);
  return found == m_pages.end() ? nullptr : found->second.data();
}

void VideoMainPanel::rebuild(const SidePanelViewModel& viewModel) {
  ++m_buildCount;
  m_viewModel = viewModel;
  m_tabs = viewModel.tabs();
  // When the store names none of the offered panels, the first tab is highlighted.
  int selected = 0;
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    if (m_tabs[i].selected) {
      selected = static_cast<int>(i);
      break;
    }
  }
  // A new controller at every build, so the highlight follows the store.
  m_controller = std::make_unique<SidePanelTabController>(
      selected, static_cast<int>(m_tabs.size()),
      [this] {
        m_tabBar->refresh();
        m_body->layoutPages();
      },
      [this](int previous, int next) { onSettled(previous, next); });

  std::vector<QWidget*> pages;
  for (const TabModel& tab : m_tabs) {
    // Indexing the map adds a null entry the first time a panel is offered, and the reference lets
    // the new page be stored in it.
    QPointer<QWidget>& held = m_pages[tab.panelState];
    if (!held) {
      const SidePanelSlot slot = tab.panelState == PanelState::series ? SidePanelSlot::seriesPanel
                                 : tab.panelState == PanelState::document
                                     ? SidePanelSlot::aiSummaryPage
                                     : SidePanelSlot::coursewarePanel;
      std::unique_ptr<QWidget> built = SidePanelParts::build(slot);
      // Ownership passes from the unique_ptr to the body, which becomes the parent on the next
      // line.
      held = built.release();
      held->setParent(m_body);
    }
    pages.push_back(held.data());
  }
  // Must follow the creation of the controller, since setPages lays the pages out at the
  // controller's position.
  m_body->setPages(std::move(pages));

  const bool showNoteEntry = viewModel.noteEntryAvailable && !viewModel.notePanelOpen;
  // The slot is replaced only when its kind changes. The null test is needed for the first build,
  // where the flag is already false and a blank slot may be wanted.
  if (!m_noteSlot || m_noteEntryShown != showNoteEntry) {
    delete m_noteSlot;
    m_noteSlot = showNoteEntry ? SidePanelParts::build(SidePanelSlot::noteEntry).release()
                               : emptyPart("NoteEntrySpace").release();
    m_noteSlot->setParent(this);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_noteSlot->show();
    m_noteEntryShown = showNoteEntry;
  }
  layoutParts();
  m_tabBar->refresh();
}

void VideoMainPanel::layoutParts() {
  m_tabBar->setGeometry(0, kTopSpace, kTabWidth * static_cast<int>(m_tabs.size()), kTabRowHeight);
  if (m_noteSlot) {
    // The entry button is larger than the empty space that stands for it.
    const int size = std::max(kNoteEntrySize, m_noteSlot->minimumWidth());
    // Right-aligned and centred in the tab row: at width 354 a size of 20 gives x = 354 - 18 - 20
    // = 316 and y = 12 + 10 = 22.
    m_noteSlot->setGeometry(width() - kNoteEntryRightMargin - size,
                            kTopSpace + (kTabRowHeight - size) / 2, size, size);
  }
  // A panel shorter than the body's top gets an empty body instead of a negative height.
  m_body->setGeometry(0, bodyTop(), width(), std::max(0, height() - bodyTop()));
  m_body->layoutPages();
}

void VideoMainPanel::resizeEvent(QResizeEvent*) {
  layoutParts();
}

void VideoMainPanel::selectTab(int index) {
  if (m_controller) m_controller->animateTo(index);
}

void VideoMainPanel::onSettled(int previous, int next) {
  if (previous < 0 || next < 0 || next >= static_cast<int>(m_tabs.size()) ||
      previous >= static_cast<int>(m_tabs.size()))
    return;
  // Both states are copied out before the opening starts, because a store change can rebuild the
  // panel and replace m_tabs.
  const PanelState from = m_tabs[previous].panelState;
  const PanelState to = m_tabs[next].panelState;
  tulo::spawn(open(to));
  bridge4uvo().click(kTabSwitch, JsonMap{{"c", "tabbar"},
                                         {"d", "switch"},
                                         {"cur", sidePanelTabStatName(from)},
                                         {"to", sidePanelTabStatName(to)},
                                         {"switch_type", "click"}});
}

// ---- tab bar ---------------------------------------------------------------

SidePanelTabBar::SidePanelTabBar(VideoMainPanel* panel) : QWidget(panel), m_panel(panel) {
  setObjectName("SidePanelTabBar");
  setCursor(Qt::PointingHandCursor);
}

QRect SidePanelTabBar::underlineRect(int index) const {
  const auto& tabs = m_panel->tabs();
  if (index < 0 || index >= static_cast<int>(tabs.size())) return {};
  const QFontMetrics metrics(tabFont());
  const int label =
      metrics.horizontalAdvance(QString::fromStdString(sidePanelTabText(tabs[index].panelState)));
  // Centres the label's width in its cell: a 32 px label in tab 1 starts at 80 + (80 - 32) / 2 =
  // 104.
  const int left = index * VideoMainPanel::kTabWidth + (VideoMainPanel::kTabWidth - label) / 2;
  return QRect(left, height() - kUnderline, label, kUnderline);
}

void SidePanelTabBar::refresh() {
  update();
}

void SidePanelTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(tabFont());
  const auto& tabs = m_panel->tabs();
  // This is the controller's target, so the highlight jumps to the new tab as soon as a change
  // starts, ahead of the sliding pages.
  const int selected = m_panel->selectedIndex();
  for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
    const QRect cell(i * VideoMainPanel::kTabWidth, 0, VideoMainPanel::kTabWidth, height());
    painter.setPen(i == selected ? kTabText : kTabTextIdle);
    painter.drawText(cell, Qt::AlignCenter | Qt::TextSingleLine,
                     QString::fromStdString(sidePanelTabText(tabs[i].panelState)));
  }
  if (selected >= 0) painter.fillRect(underlineRect(selected), look::kAccent);
}

void SidePanelTabBar::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the pressed widget even when the pointer has left it, so letting go
  // outside cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The check above keeps x inside the strip, so the division gives a tab index: x = 95 falls in
  // tab 1.
  m_panel->selectTab(static_cast<int>(event->position().x()) / VideoMainPanel::kTabWidth);
}

// ---- body ------------------------------------------------------------------

SidePanelBody::SidePanelBody(VideoMainPanel* panel) : QWidget(panel), m_panel(panel) {
  setObjectName("SidePanelBody");
  // Mouse events go to the widgets inside the pages, not to the body, so the body watches them
  // through the application.
  qApp->installEventFilter(this);
}

SidePanelBody::~SidePanelBody() {
  qApp->removeEventFilter(this);
}

void SidePanelBody::setPages(std::vector<QWidget*> pages) {
  // Pages of withdrawn tabs remain children of the body and would otherwise stay on screen at
  // their last position.
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && std::find(pages.begin(), pages.end(), widget) == pages.end()) widget->hide();
  }
  m_pages = std::move(pages);
  layoutPages();
}

void SidePanelBody::layoutPages() {
  const SidePanelTabController* controller = m_panel->controller();
  const double at = controller ? controller->page() : 0;
  for (std::size_t i = 0; i < m_pages.size(); ++i) {
    QWidget* page = m_pages[i];
    const double offset = static_cast<double>(i) - at;
    // At position 0.5 and width 354, page 0 lies at -177 and page 1 at 177; page 2, at offset 1.5,
    // is hidden.
    const int x = static_cast<int>(std::lround(offset * width()));
    page->setGeometry(x, 0, width(), height());
    // Only the pages in view are shown; the others keep their state hidden.
    page->setVisible(std::abs(offset) < 1.0);
  }
}

void SidePanelBody::resizeEvent(QResizeEvent*) {
  layoutPages();
}

bool SidePanelBody::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease)
    return false;
  if (!isInside(watched, this)) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  switch (type) {
    case QEvent::MouseButtonPress:
      if (mouse->button() == Qt::LeftButton) {
        // Global coordinates keep press, move and release comparable when different widgets
        // receive them.
        m_pressAt = mouse->globalPosition();
        m_swiping = false;
      }
      return false;
    case QEvent::MouseMove: {
      if (!m_pressAt || m_swiping || !(mouse->buttons() & Qt::LeftButton)) return false;
      const QPointF moved = mouse->globalPosition() - *m_pressAt;
      // The move must be long enough and more horizontal than vertical, so vertical scrolling in a
      // page is not taken for a swipe. Once set, the flag holds until the release or a new press.
      if (std::abs(moved.x()) > QApplication::startDragDistance() &&
          std::abs(moved.x()) > std::abs(moved.y()))
        m_swiping = true;
      return false;
    }
    default: {
      if (mouse->button() != Qt::LeftButton || !m_pressAt) return false;
      const double dx = mouse->globalPosition().x() - m_pressAt->x();
      const bool swiped = m_swiping;
      // Cleared before any return below, so the same release passed on to a parent widget is
      // ignored by the check above.
      m_pressAt.reset();
      m_swiping = false;
      // Without a swipe the release goes on to the page, so ordinary clicks there still work.
      if (!swiped) return false;
      const int current = m_panel->selectedIndex();
      // The release point against the press point decides the direction: ending further left goes
      // to the next tab. An index of -1 or past the end is clamped by the controller and changes
      // nothing.
      if (current >= 0) m_panel->selectTab(dx < 0 ? current + 1 : current - 1);
      return true;
    }
  }
}

// ---- sub-panel -------------------------------------------------------------

VideoSubPanel::VideoSubPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoSubPanel");
  // Created in the constructor because resizeEvent uses it without a null check; setParent then
  // hands its ownership to this widget.
  m_notePanel = SidePanelParts::build(SidePanelSlot::notePanel).release();
  m_notePanel->setParent(this);
  m_notePanel->show();
}

void VideoSubPanel::resizeEvent(QResizeEvent*) {
  m_notePanel->setGeometry(rect());
}

// The widget has no parent yet, so the caller owns it until it is placed in one.
std::unique_ptr<QWidget> makeVideoMainPanel() {
  return std::make_unique<VideoMainPanel>();
}

std::unique_ptr<QWidget> makeVideoSubPanel() {
  return std::make_unique<VideoSubPanel>();
}

}  // namespace vorna
