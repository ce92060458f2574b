/*
 * Shows a long column of sections while keeping widgets just for those near the viewport. The
 * fractional m_offset is the real position; the hidden scroll bar holds a rounded copy and is how
 * wheel and drag input arrives. Jumps, animation steps and user scrolling meet in setOffset, which
 * clamps, updates the bar, calls relayout and then runs the callbacks. New sections and resizes
 * refresh the range and clamp the offset before relayout, which builds, places, drops and stacks
 * the widgets.
 */
#include "vorna_video_paly/biz/series/series_list_view.h"

#include <QEasingCurve>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "vorna_video_paly/component/engine_animation.h"

namespace vorna {
namespace {

// Pixels per scroll bar step; Qt moves QApplication::wheelScrollLines() steps per wheel notch, so
// its default of 3 gives 60 px.
constexpr int kWheelStep = 20;

}  // namespace

SeriesListView::SeriesListView(bool overshoot, QWidget* parent)
    : QAbstractScrollArea(parent), m_overshoot(overshoot) {
  // The window's keys (the arrows, Space) stay with the video screen.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(kWheelStep);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  // Mouse drags scroll the list as touch drags would.
  QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
  // This is a copy of the scroller's properties, so the changes take effect when they are set back
  // below.
  QScrollerProperties properties = QScroller::scroller(viewport())->scrollerProperties();
  properties.setScrollMetric(
      QScrollerProperties::VerticalOvershootPolicy,
      QVariant::fromValue(overshoot ? QScrollerProperties::OvershootWhenScrollable
                                    : QScrollerProperties::OvershootAlwaysOff));
  properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                             QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  QScroller::scroller(viewport())->setScrollerProperties(properties);
}

SeriesListView::~SeriesListView() = default;

// The old widgets are noted with their kept flags before the sections are replaced, since the
// flags live there. relayout then builds for the new list, and just afterwards is it known which
// kept widgets were handed back by a build function.
void SeriesListView::setSections(std::vector<ListSection> sections) {
  std::vector<std::pair<QPointer<QWidget>, bool>> old;
  for (std::size_t i = 0; i < m_built.size(); ++i) {
    if (m_built[i]) old.emplace_back(m_built[i], m_sections[i].kept);
  }
  m_sections = std::move(sections);
  m_built.assign(m_sections.size(), nullptr);
  updateRange();
  m_offset = std::clamp(m_offset, 0.0, maxScrollExtent());
  relayout();
  // A kept view that is in the new list stays shown (no flicker); the rest
  // go.
  for (auto& [widget, kept] : old) {
    // The pointer is null if the widget was destroyed in the meantime.
    if (!widget) continue;
    if (kept && std::find(m_built.begin(), m_built.end(), widget) != m_built.end()) continue;
    widget->hide();
    // A row may be handling the click that led here.
    if (!kept) widget->deleteLater();
  }
}

QWidget* SeriesListView::builtWidget(std::size_t index) const {
  return index < m_built.size() ? m_built[index].data() : nullptr;
}

std::vector<series_layout::Placement> SeriesListView::placements() const {
  std::vector<series_layout::Section> layout;
  for (const ListSection& section : m_sections) layout.push_back(section.layout);
  return series_layout::layoutSections(layout, m_offset);
}

// With a viewport height of 0 this is the full content extent.
double SeriesListView::maxScrollExtent() const {
  std::vector<series_layout::Section> layout;
  for (const ListSection& section : m_sections) layout.push_back(section.layout);
  return series_layout::maxScrollExtent(layout, viewportHeight());
}

double SeriesListView::viewportHeight() const {
  return viewport()->height();
}

bool SeriesListView::hasPosition() const {
  return viewport()->height() > 0;
}

// The offset may lie outside the range, as setOffset clamps it. Before layout the latest request
// replaces an earlier one and resizeEvent applies it.
void SeriesListView::jumpTo(double offset) {
  if (m_animation) m_animation->stop();
  if (!hasPosition()) {
    // Not laid out yet: the jump lands once the list has its size.
    m_pendingOffset = offset;
    return;
  }
  m_pendingOffset.reset();
  setOffset(offset, false);
}

// Start and target are fixed here, but each step is clamped again in setOffset, so the sections
// may shrink meanwhile. From 0 to 400, a progress of 0.25 gives 0.0625 on the cubic curve, thus 25
// px.
void SeriesListView::animateTo(double offset, std::chrono::milliseconds duration) {
  const double from = m_offset;
  const double to = std::clamp(offset, 0.0, maxScrollExtent());
  auto step = [this, from, to] {
    if (!m_animation) return;
    const double t = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(m_animation->value());
    setOffset(from + (to - from) * t, false);
  };
  // Replacing the pointer destroys a previous animation. The second callback sets the target
  // itself, not a value from the curve.
  m_animation =
      std::make_unique<EngineAnimation>(duration, step, [this, to](auto) { setOffset(to, false); });
  m_animation->forward();
}

bool SeriesListView::isAnimating() const {
  return m_animation && m_animation->isAnimating();
}

// This is the position in the scroll content, not where a pinned header is drawn; an index past
// the end gives the total extent.
double SeriesListView::sectionStart(std::size_t index) const {
  double start = 0;
  for (std::size_t i = 0; i < index && i < m_sections.size(); ++i) {
    start += m_sections[i].layout.extent;
  }
  return start;
}

// Alignment 0 puts the section at the top of the viewport, 1 at the bottom. Start 500, extent 98,
// viewport 398 and alignment 0.5 give 500 - 150 = 350. An index out of range keeps the current
// offset.
double SeriesListView::offsetToReveal(std::size_t index, double alignment) const {
  if (index >= m_sections.size()) return m_offset;
  const double extent = m_sections[index].layout.extent;
  const double target = sectionStart(index) - alignment * (viewportHeight() - extent);
  return std::clamp(target, 0.0, maxScrollExtent());
}

void SeriesListView::setOffset(double offset, bool byUser) {
  const double clamped = std::clamp(offset, 0.0, maxScrollExtent());
  const bool changed = clamped != m_offset;
  m_offset = clamped;
  // Setting the bar calls scrollContentsBy; without this flag that would count as user scrolling,
  // stop the animation and replace the offset with its rounded value.
  m_settingBar = true;
  verticalScrollBar()->setValue(int(std::lround(m_offset)));
  m_settingBar = false;
  relayout();
  // Callbacks run after relayout, so they see the new placement. User input is reported even if
  // the clamped offset did not change, onScroll just for a change.
  if (byUser && onUserScroll) onUserScroll();
  if (changed && onScroll) onScroll();
}

void SeriesListView::scrollContentsBy(int, int) {
  if (m_settingBar) return;
  // The wheel or a drag moved the bar.
  if (m_animation) m_animation->stop();
  setOffset(verticalScrollBar()->value(), true);
}

void SeriesListView::updateRange() {
  m_settingBar = true;
  verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
  // Rounded up so the bar can reach the end: a maximum of 250.4 gives 251, which setOffset clamps
  // back. setRange may itself move the value, hence the flag.
  verticalScrollBar()->setRange(0, int(std::ceil(maxScrollExtent())));
  m_settingBar = false;
}

void SeriesListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRange();
  // A taller viewport shortens the range: content of 1000 going from height 400 to 600 pulls
  // offset 500 back to 400. onScroll is not called for this.
  m_offset = std::clamp(m_offset, 0.0, maxScrollExtent());
  if (m_pendingOffset && hasPosition()) {
    const double pending = *m_pendingOffset;
    m_pendingOffset.reset();
    setOffset(pending, false);
    // setOffset has already run relayout.
    return;
  }
  relayout();
}

bool SeriesListView::viewportEvent(QEvent* event) {
  // Returning true consumes the wheel event when there is nothing to scroll, so it does not go on
  // to the parent.
  if (event->type() == QEvent::Wheel && maxScrollExtent() <= 0) return true;
  return QAbstractScrollArea::viewportEvent(event);
}

// A kept widget is just hidden, as its owner may hand it out again; either way the slot is
// cleared, so relayout calls build when the section returns.
void SeriesListView::drop(std::size_t index) {
  QPointer<QWidget>& widget = m_built[index];
  if (!widget) return;
  widget->hide();
  // A row may be handling the click that led here.
  if (!m_sections[index].kept) widget->deleteLater();
  widget = nullptr;
}

void SeriesListView::relayout() {
  const auto placed = placements();
  const double height = viewportHeight();
  const int width = viewport()->width();
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    const double extent = m_sections[i].layout.extent;
    const double top = placed[i].top;
    // With height 400, a section counts while its top is below 650 and its bottom is past -250.
    // Sections without extent get no widget.
    const bool inReach = top < height + series_layout::kCacheExtent &&
                         top + extent > -series_layout::kCacheExtent && extent > 0;
    QPointer<QWidget>& widget = m_built[i];
    if (!inReach) {
      drop(i);
      continue;
    }
    if (!widget && m_sections[i].build) {
      widget = m_sections[i].build(viewport());
      if (widget) widget->setParent(viewport());
    }
    // A build that returned null is tried again at the next relayout.
    if (!widget) continue;
    widget->setGeometry(0, int(std::lround(top)), width, int(std::lround(extent)));
    // A header hidden by a month push stays built and is just not shown.
    widget->setVisible(!placed[i].hidden);
  }
  // Earlier sections are drawn over later ones (pinned headers over rows).
  for (std::size_t i = m_sections.size(); i-- > 0;) {
    if (m_built[i]) m_built[i]->raise();
  }
  if (onLayout) onLayout();
}

}  // namespace vorna
