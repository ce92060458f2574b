/*
 * Keeps a running sum of row heights and places the rows from it at any scroll offset. Jumps,
 * wheel steps and slider moves go through setOffset, which clamps the offset and calls layoutRows;
 * refresh and resizing clamp it themselves and then lay out directly. layoutRows reuses, builds or
 * drops row widgets, updates the scroll bar and reports a changed visible set. Only refresh reads
 * the count and heights again, so the owner must call it after its data changes.
 */
#include "vorna_video_paly/component/indexed_list/indexed_list.h"

#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vorna {

IndexedList::IndexedList(Config config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
  setObjectName("IndexedList");
  setAttribute(Qt::WA_AcceptTouchEvents);
  m_scrollBar = new QScrollBar(Qt::Vertical, this);
  m_scrollBar->setObjectName("IndexedListScrollBar");
  m_scrollBar->setFixedWidth(kScrollBarWidth);
  QObject::connect(m_scrollBar, &QScrollBar::sliderPressed, this, [this] { scrollStarted(); });
  QObject::connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
    // The guard ignores changes made by syncScrollBar, whose rounded value would otherwise
    // overwrite the exact offset, for example 10.4 with 10. No start is announced here because
    // pressing the slider already did so.
    if (!m_syncing) setOffset(value, false);
  });
}

IndexedList::~IndexedList() = default;

// Heights 40 and 60 give tops 0, 40 and 100. Row i thus spans entries i and i + 1, and the array
// is never empty, which contentHeight relies on.
void IndexedList::computeTops() {
  const int count = m_config.count ? std::max(0, m_config.count()) : 0;
  m_tops.assign(std::size_t(count) + 1, 0.0);
  for (int i = 0; i < count; ++i) m_tops[i + 1] = m_tops[i] + m_config.rowHeight(i);
}

double IndexedList::rowTop(int index) const {
  if (index < 0 || std::size_t(index) >= m_tops.size()) return 0;
  return m_tops[std::size_t(index)];
}

double IndexedList::contentHeight() const {
  return m_tops.back() + m_config.bottomPadding;
}

double IndexedList::maxOffset() const {
  return std::max(0.0, contentHeight() - height());
}

void IndexedList::refresh() {
  ++m_refreshes;
  // The sums must come first, since the clamp depends on the new content height: a list that
  // became shorter pulls the offset back.
  computeTops();
  m_offset = std::clamp(m_offset, 0.0, maxOffset());
  layoutRows(true);
}

void IndexedList::jumpTo(int index) {
  // The last entry is the end of the content and not a row, so it is refused as a target.
  if (index < 0 || std::size_t(index) + 1 >= m_tops.size()) return;
  setOffset(rowTop(index), true);
}

bool IndexedList::isFullyVisible(int index) const {
  QWidget* built = row(index);
  if (!built || !built->isVisible() || !isVisible()) return false;
  QWidget* top = window();
  const QPoint rowTopLeft = built->mapTo(top, QPoint(0, 0));
  const QPoint listTopLeft = mapTo(top, QPoint(0, 0));
  return rowTopLeft.y() >= listTopLeft.y() &&
         rowTopLeft.y() + built->height() <= listTopLeft.y() + height();
}

QWidget* IndexedList::row(int index) const {
  const auto key = m_keysByIndex.find(index);
  if (key == m_keysByIndex.end()) return nullptr;
  const auto found = m_rows.find(key->second);
  return found == m_rows.end() ? nullptr : found->second.data();
}

void IndexedList::scrollBy(double delta) {
  setOffset(m_offset + delta, true);
}

bool IndexedList::setOffset(double offset, bool notify) {
  const double clamped = std::clamp(offset, 0.0, maxOffset());
  // A move that the limits cancel, such as scrolling up at the top, returns before any scroll
  // start is announced.
  if (clamped == m_offset) return false;
  if (notify) scrollStarted();
  m_offset = clamped;
  layoutRows(false);
  return true;
}

void IndexedList::scrollStarted() {
  if (onScrollStart) onScrollStart();
}

// Rows that only touch an edge do not count as visible. With heights 40, 60 and 50, offset 40 and
// a list height of 60, row 0 ends at 0 and is skipped, row 1 fills the view, and row 2 starts at
// 60 and ends the loop.
void IndexedList::layoutRows(bool updateBuilt) {
  const int count = int(m_tops.size()) - 1;
  const int width = std::max(0, this->width() - kScrollBarWidth);
  std::vector<int> visible;
  for (int i = 0; i < count; ++i) {
    const double top = m_tops[i] - m_offset;
    const double bottom = m_tops[i + 1] - m_offset;
    if (bottom <= 0) continue;
    if (top >= height()) break;
    visible.push_back(i);
  }
  std::map<QString, QPointer<QWidget>> kept;
  std::map<int, QString> keys;
  for (int index : visible) {
    const QString key = m_config.rowKey(index);
    QPointer<QWidget> built;
    if (auto found = m_rows.find(key); found != m_rows.end() && found->second) {
      built = found->second;
      // Taking reused rows out of the old map leaves in it just the rows to be dropped below. Keys
      // must be unique among the visible rows, as the map holds one widget per key.
      m_rows.erase(found);
      if (updateBuilt && m_config.updateRow) m_config.updateRow(index, built);
    } else {
      // Ownership passes from the unique_ptr to this list as the Qt parent.
      built = m_config.buildRow(index).release();
      built->setParent(this);
      ++m_builds;
    }
    built->setGeometry(0, int(std::lround(m_tops[index] - m_offset)), width,
                       int(std::lround(m_tops[index + 1] - m_tops[index])));
    built->show();
    kept[key] = built;
    keys[index] = key;
  }
  // Rows that left the screen (or whose key is gone) are dropped.
  // Deleted later: the event that moved the list may be running in one.
  for (auto& [key, gone] : m_rows) {
    if (!gone) continue;
    gone->hide();
    gone->deleteLater();
  }
  // Both maps are replaced before onVisibleChanged runs, so a callback that asks for row() finds
  // the new widgets.
  m_rows = std::move(kept);
  m_keysByIndex = std::move(keys);
  // Newly added child rows stack on top of older siblings, so the bar is lifted above them again.
  m_scrollBar->raise();
  syncScrollBar();
  if (visible != m_visible) {
    m_visible = std::move(visible);
    if (onVisibleChanged) onVisibleChanged(m_visible);
  }
}

void IndexedList::syncScrollBar() {
  m_syncing = true;
  // Rounded up so that a fractional end stays reachable: a maximum of 10.3 gives a range up to 11,
  // and setOffset clamps the value back to 10.3.
  const int max = int(std::ceil(maxOffset()));
  m_scrollBar->setRange(0, max);
  m_scrollBar->setPageStep(std::max(1, height()));
  m_scrollBar->setValue(int(std::lround(m_offset)));
  m_scrollBar->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, height());
  m_scrollBar->setVisible(max > 0);
  m_syncing = false;
}

void IndexedList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A taller list has a smaller maximum offset, so the old offset may now lie past the end.
  m_offset = std::clamp(m_offset, 0.0, maxOffset());
  layoutRows(false);
}

void IndexedList::wheelEvent(QWheelEvent* event) {
  // Every scroll over the list stays here.
  event->accept();
  const QPoint pixels = event->pixelDelta();
  // Pixel deltas win when the device gives them; otherwise one wheel notch of 120 units moves the
  // list 60 px. The sign is flipped because a positive wheel delta means scrolling up, towards
  // smaller offsets.
  const double delta = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 120.0 * 60.0;
  const bool touchPadUpdate =
      event->phase() == Qt::ScrollUpdate || event->phase() == Qt::ScrollMomentum;
  if (event->phase() == Qt::ScrollBegin) scrollStarted();
  if (delta == 0) return;
  // A touch-pad scroll announced its start with its first phase.
  setOffset(m_offset + delta, !touchPadUpdate);
}

bool IndexedList::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::BeginNativeGesture) scrollStarted();
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace vorna
