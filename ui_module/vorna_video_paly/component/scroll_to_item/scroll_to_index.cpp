/*
 * Lays out fixed-height rows in one column inside a scroll area and scrolls to a row on request. A
 * request travels from the controller to scrollToIndex(), which finds the row's view through its
 * key, stores start and target offsets and starts the animation. The animation's callback,
 * applyScroll(), then moves the scroll bar between the two.
 */
#include "vorna_video_paly/component/scroll_to_item/scroll_to_index.h"

#include <QDebug>
#include <QResizeEvent>
#include <QScrollBar>

#include "vorna_video_paly/component/engine_animation.h"

namespace vorna {

void ScrollToIndexController::to(int index) {
  if (m_list) m_list->scrollToIndex(index);
}

void ScrollToIndexController::dispose() {
  // Only cuts the link; the list itself lives on, and later requests do nothing.
  m_list = nullptr;
}

ScrollToIndex::ScrollToIndex(Config config, QWidget* parent)
    : QScrollArea(parent), m_config(std::move(config)) {
  setObjectName("ScrollToIndex");
  // The window's keys stay with the video screen.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet("QScrollArea { background: transparent; }");
  viewport()->setAutoFillBackground(false);
  m_animation = std::make_unique<EngineAnimation>(kScrollTime, [this] { applyScroll(); });
  buildRows();
  bind(m_config.controller);
}

ScrollToIndex::~ScrollToIndex() = default;

void ScrollToIndex::setConfig(Config config) {
  ScrollToIndexController* previous = m_config.controller;
  m_config = std::move(config);
  buildRows();
  if (m_config.controller != previous) bind(m_config.controller);
}

void ScrollToIndex::bind(ScrollToIndexController* controller) {
  if (controller) controller->m_list = this;
}

// Builds a new column from the stored configuration, so that must be set first. The column's
// height covers all rows, which gives the scroll bar its range at once.
void ScrollToIndex::buildRows() {
  auto* column = new QWidget;
  column->setObjectName("ScrollToIndexRows");
  column->setAttribute(Qt::WA_TranslucentBackground);
  const int count = static_cast<int>(m_config.rows.size());
  column->setFixedHeight(count * m_config.rowHeight);
  for (int i = 0; i < count; ++i) {
    QWidget* row = m_config.builder ? m_config.builder(i) : nullptr;
    // A row without a view leaves its slot empty; the later rows keep their places.
    if (!row) continue;
    row->setParent(column);
    row->show();
    row->setGeometry(0, i * m_config.rowHeight, viewport()->width(), m_config.rowHeight);
    row->setProperty("scrollToIndexRow", i);
  }
  // The scroll area deletes the previous column here, and the old row views with it.
  setWidget(column);
}

int ScrollToIndex::offset() const {
  return verticalScrollBar()->value();
}

void ScrollToIndex::scrollToIndex(int index) {
  if (index < 0 || index >= static_cast<int>(m_config.rows.size())) return;
  QWidget* row = m_config.rows[index]->key().currentWidget();
  // A key may have no view, or one outside this list; either way there is no position to scroll
  // to.
  if (!row || !widget() || !widget()->isAncestorOf(row)) {
    qDebug().noquote() << kNoKeyMessage;
    return;
  }
  const int y = row->mapTo(viewport(), QPoint(0, 0)).y();
  const int topInset = 0;
  // The row's y is relative to the visible area, so the current offset is added to get its place
  // in the column. With 48 px rows and an offset of 96, row 5 appears at 144, and 144 + 96 = 240 =
  // 5 * 48.
  const double target = y + verticalScrollBar()->value() - topInset - m_config.extraOffset;
  // The scroll view stops at its ends.
  m_from = verticalScrollBar()->value();
  m_target = std::clamp(static_cast<int>(std::lround(target)), verticalScrollBar()->minimum(),
                        verticalScrollBar()->maximum());
  // Each request runs the whole duration from the current offset.
  m_animation->reset();
  m_animation->forward();
}

// Interpolates from the stored start: from 0 to 240, a value of 0.25 sets the offset to 60.
void ScrollToIndex::applyScroll() {
  const double t = m_animation->value();
  verticalScrollBar()->setValue(m_from + static_cast<int>(std::lround((m_target - m_from) * t)));
}

void ScrollToIndex::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (!widget()) return;
  // Direct children are the rows; a deeper search would also resize the views inside them.
  for (auto* row : widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    row->resize(viewport()->width(), m_config.rowHeight);
}

}  // namespace vorna
