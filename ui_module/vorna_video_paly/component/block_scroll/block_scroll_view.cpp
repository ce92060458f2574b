/*
 * Stacks blocks in a column inside a scroll area and keeps the header of the block at the viewport
 * top in sight. A size change in a block reaches relayout(), which places the boxes, sizes the
 * content and ends in updatePins(). Scrolling takes another path: wheel, scroll-bar and
 * programmatic moves all change the built-in vertical bar, whose valueChanged signal runs
 * onScrolled() to set the direction, update the pins and tell the listeners. The shared
 * m_userAction flag separates user input from jumps and has to be set before the value changes.
 * The visible bar is a second one kept in step with the hidden built-in bar.
 */
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"

#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "vorna_video_paly/component/look.h"

namespace vorna {
namespace internal {

// The box of one block inside the view's content: holds the header and the
// body and asks the view for a new layout when either changes its size.
class BlockBox : public QWidget {
 public:
  BlockBox(BlockScrollView& view, QWidget* parent) : QWidget(parent), m_view(view) {}

 protected:
  // Qt posts LayoutRequest to the parent when a child's size hint or size limits change, which is
  // how a header or body that grows gets the whole column moved.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) m_view.relayout();
    return QWidget::event(event);
  }

 private:
  BlockScrollView& m_view;
};

}  // namespace internal

// Tests isHidden() and not isVisible(), so parts are measured even before the view itself is on
// screen. A fixed height wins over height-for-width, and the size hint comes last, never below the
// minimum height.
int BlockScrollView::partHeight(const QWidget* part, int width) {
  if (!part || part->isHidden()) return 0;
  if (part->minimumHeight() == part->maximumHeight()) return part->minimumHeight();
  if (part->hasHeightForWidth()) return part->heightForWidth(width);
  return std::max(part->sizeHint().height(), part->minimumHeight());
}

BlockScrollView::BlockScrollView(QWidget* parent)
    : QScrollArea(parent),
      m_content(new QWidget),
      m_overlayBar(new QScrollBar(Qt::Vertical, this)) {
  // The window's keys stay with the video screen.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll bar floats over the right edge of the blocks, so that blocks
  // keep the view's whole width.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_overlayBar->setStyleSheet(
      QStringLiteral("QScrollBar:vertical{background:transparent;width:6px;margin:0}"
                     "QScrollBar::handle:vertical{background:%1;border-radius:3px;"
                     "min-height:24px}"
                     "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
                     "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
          .arg(look::css(look::kVeilEdge)));
  // Stays hidden until the first range with something to scroll arrives.
  m_overlayBar->hide();
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this](int min, int max) {
    m_overlayBar->setRange(min, max);
    m_overlayBar->setPageStep(viewport()->height());
    m_overlayBar->setVisible(max > min);
  });
  // The two bars drive each other. The comparison in the overlay's handler below ends the loop,
  // since by then both hold the same value.
  connect(bar, &QScrollBar::valueChanged, m_overlayBar, &QScrollBar::setValue);
  connect(m_overlayBar, &QScrollBar::actionTriggered, this, [this](int) { m_userAction = true; });
  connect(m_overlayBar, &QScrollBar::valueChanged, this, [this](int value) {
    if (value == verticalScrollBar()->value()) return;
    verticalScrollBar()->setValue(value);
    m_userAction = false;
  });
  // relayout() alone decides the content's size; a resizable widget would be stretched by the
  // scroll area instead.
  setWidgetResizable(false);
  setWidget(m_content);
  viewport()->setAutoFillBackground(false);
  m_content->setAutoFillBackground(false);
  // Scroll-bar input (thumb drags, page and step clicks, keys) arrives as a
  // slider action just before the value changes.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int) { m_userAction = true; });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { onScrolled(); });
}

BlockScrollView::~BlockScrollView() {
  // The blocks go while the view's listeners and entries still exist: their
  // parts may unregister from the view as they are deleted.
  std::vector<Entry> blocks = std::move(m_blocks);
  m_blocks.clear();
  // Deleting a box also deletes its header and body, which are its children. m_blocks is already
  // empty, so a call back into the view finds no half-deleted block.
  for (Entry& entry : blocks) delete entry.box;
}

// The body must not be null. Changing a widget's parent hides it, so both parts are shown again
// before relayout(), which would otherwise count them as height 0.
void BlockScrollView::addBlock(Block block, int index) {
  auto* box = new internal::BlockBox(*this, m_content);
  block.body->setParent(box);
  block.body->show();
  if (block.header) {
    block.header->setParent(box);
    block.header->show();
  }
  Entry entry{std::move(block), box, false};
  // With three blocks, index 1 inserts before the second, while -1, 3 or more append.
  if (index < 0 || index >= blockCount()) {
    m_blocks.push_back(std::move(entry));
  } else {
    m_blocks.insert(m_blocks.begin() + index, std::move(entry));
  }
  box->show();
  relayout();
}

// An empty key matches nothing, so blocks without a key are never removed here.
void BlockScrollView::removeBlock(const std::string& key) {
  for (auto it = m_blocks.begin(); it != m_blocks.end();) {
    if (!key.empty() && it->block.key == key) {
      delete it->box;
      it = m_blocks.erase(it);
    } else {
      ++it;
    }
  }
  relayout();
}

std::optional<double> BlockScrollView::blockTop(const std::string& key) const {
  for (const Entry& entry : m_blocks)
    if (!key.empty() && entry.block.key == key) return entry.box->y();
  return std::nullopt;
}

bool BlockScrollView::isPinned(const std::string& key) const {
  for (const Entry& entry : m_blocks)
    if (!key.empty() && entry.block.key == key) return entry.pinned;
  return false;
}

double BlockScrollView::scrollOffset() const {
  return verticalScrollBar()->value();
}

double BlockScrollView::maxScrollExtent() const {
  return verticalScrollBar()->maximum();
}

// Clears the flag first, because a slider action that moved nothing may have left it set and this
// jump would then pass for user input.
void BlockScrollView::jumpTo(double offset) {
  m_userAction = false;
  const double clamped = std::clamp(offset, 0.0, maxScrollExtent());
  verticalScrollBar()->setValue(static_cast<int>(std::lround(clamped)));
}

bool BlockScrollView::jumpToKey(const std::string& key) {
  const auto top = blockTop(key);
  if (!top) return false;
  jumpTo(*top);
  return true;
}

int BlockScrollView::addOffsetListener(std::function<void()> listener) {
  // Ids only count up and are not reused, so a stale id cannot remove a later listener.
  const int id = m_nextListener++;
  m_listeners[id] = std::move(listener);
  return id;
}

void BlockScrollView::removeOffsetListener(int id) {
  m_listeners.erase(id);
}

void BlockScrollView::relayout() {
  const int width = viewport()->width();
  int y = 0;
  for (const Entry& entry : m_blocks) {
    const int headerHeight = partHeight(entry.block.header, width);
    const int bodyHeight = partHeight(entry.block.body, width);
    entry.box->setGeometry(0, y, width, headerHeight + bodyHeight);
    // Only the size is set here. The header's position depends on the scroll offset and is left to
    // updatePins().
    if (entry.block.header) entry.block.header->resize(width, headerHeight);
    entry.block.body->setGeometry(0, headerHeight, width, bodyHeight);
    y += headerHeight + bodyHeight;
  }
  m_content->resize(width, y);
  // Needed even when the offset stays the same, since new heights can change which block lies at
  // the top without onScrolled() running.
  updatePins();
}

void BlockScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  m_overlayBar->setGeometry(width() - kBarWidth, 0, kBarWidth, height());
  m_overlayBar->setPageStep(viewport()->height());
  m_overlayBar->raise();
  relayout();
}

void BlockScrollView::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  // Pixel deltas from the device take precedence over notches. Half a notch is 60 / 120 * 60 = 30
  // pixels, and a positive delta moves towards the start.
  const double delta = !pixels.isNull() ? pixels.y() : event->angleDelta().y() / 120.0 * kWheelStep;
  if (delta == 0) {
    event->ignore();
    return;
  }
  event->accept();
  setOffsetByUser(scrollOffset() - delta);
}

void BlockScrollView::setOffsetByUser(double offset) {
  m_userAction = true;
  const double clamped = std::clamp(offset, 0.0, maxScrollExtent());
  verticalScrollBar()->setValue(static_cast<int>(std::lround(clamped)));
  // Reset for the case where the value did not change, as at either end, and onScrolled()
  // therefore never consumed the flag.
  m_userAction = false;
}

void BlockScrollView::onScrolled() {
  const int value = verticalScrollBar()->value();
  if (m_userAction) {
    m_direction =
        value >= m_lastValue ? ScrollDirection::towardsEnd : ScrollDirection::towardsStart;
  } else {
    m_direction = ScrollDirection::idle;
  }
  // Cleared before the callbacks run, so a move made by one of them is not taken for user input.
  // The direction itself lasts until the listeners have returned.
  m_userAction = false;
  m_lastValue = value;
  updatePins();
  // A copy: a listener may add or remove listeners while it is told.
  const auto listeners = m_listeners;
  for (const auto& [id, listener] : listeners)
    if (m_listeners.count(id)) listener();
  m_direction = ScrollDirection::idle;
}

void BlockScrollView::updatePins() {
  const double offset = scrollOffset();
  // Collected first: a pin callback may rebuild its header or the blocks.
  std::vector<std::pair<std::function<void(bool, double)>, std::pair<bool, double>>> changes;
  for (Entry& entry : m_blocks) {
    QWidget* header = entry.block.header;
    if (!header) continue;
    const double top = entry.box->y();
    const double height = entry.box->height();
    // Half open: a block from 100 to 400 is pinned at offset 399 but not at 400, where the next
    // one takes over.
    const bool pinned = offset >= top && offset < top + height;
    // For a block at 100 with height 300 and a header of 40, offset 150 shifts the header by 50.
    // At offset 380 the limit of 260 applies, so it sits at 360, 20 pixels above the viewport top,
    // pushed out by the block's end.
    const double shift = pinned ? std::min(offset - top, height - header->height()) : 0.0;
    header->move(0, static_cast<int>(std::lround(std::max(shift, 0.0))));
    header->raise();
    if (pinned != entry.pinned) {
      entry.pinned = pinned;
      if (entry.block.onPinChange) changes.push_back({entry.block.onPinChange, {pinned, top}});
    }
  }
  for (const auto& [callback, values] : changes) callback(values.first, values.second);
}

}  // namespace vorna
