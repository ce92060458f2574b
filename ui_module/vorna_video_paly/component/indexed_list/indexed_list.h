#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QScrollBar;

namespace vorna {

// A vertical list of rows of different heights that builds only the rows on
// screen. Row heights are known without building the rows, so the list can
// jump to any row and knows its extent. Each built row is kept under its key
// while it stays on screen, so a refresh updates it in place instead of
// building it again. The list tells its owner which rows are visible and
// when a scroll starts (a wheel step, a touch-pad scroll, a scroll-bar
// drag, a touch-pad pan or zoom, a jump that moves); it takes every scroll
// event itself. UI event loop only.
class IndexedList : public QWidget {
 public:
  struct Config {
    std::function<int()> count;
    std::function<double(int index)> rowHeight;
    std::function<QString(int index)> rowKey;
    std::function<std::unique_ptr<QWidget>(int index)> buildRow;
    // Called on refresh() for a row that was already built under its key.
    std::function<void(int index, QWidget* row)> updateRow;
    // Space below the last row.
    double bottomPadding = 0;
  };

  explicit IndexedList(Config config, QWidget* parent = nullptr);
  ~IndexedList() override;

  // The rows' count, heights or contents may have changed: lays the rows out
  // again, builds rows that came on screen and updates the others.
  void refresh();
  // Puts the row's top edge at the list's top (or as far as the list can
  // scroll), without animation.
  void jumpTo(int index);
  // The row is built, shown and lies wholly inside the list (in window
  // coordinates).
  bool isFullyVisible(int index) const;
  // The built row at `index`, or null.
  QWidget* row(int index) const;
  // Indexes of the rows at least partly on screen, in order.
  const std::vector<int>& visibleIndexes() const { return m_visible; }
  double offset() const { return m_offset; }
  double maxOffset() const;
  // Moves the list by `delta` px as a user scroll would.
  void scrollBy(double delta);
  // How many rows were built so far, and how many refreshes there were.
  int builds() const { return m_builds; }
  int refreshes() const { return m_refreshes; }

  std::function<void(const std::vector<int>& visible)> onVisibleChanged;
  std::function<void()> onScrollStart;

  static constexpr int kScrollBarWidth = 4;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void computeTops();
  double rowTop(int index) const;
  double contentHeight() const;
  // Moves to `offset` (clamped); tells a scroll start when it moved and
  // `notify` is set.
  bool setOffset(double offset, bool notify);
  void layoutRows(bool updateBuilt);
  void syncScrollBar();
  void scrollStarted();

  Config m_config;
  // One more than rows: the last is the end. Empty until the first refresh.
  std::vector<double> m_tops{0.0};
  double m_offset = 0;
  std::map<QString, QPointer<QWidget>> m_rows;
  std::map<int, QString> m_keysByIndex;
  std::vector<int> m_visible;
  QScrollBar* m_scrollBar = nullptr;
  bool m_syncing = false;
  int m_builds = 0;
  int m_refreshes = 0;
};

}  // namespace vorna
