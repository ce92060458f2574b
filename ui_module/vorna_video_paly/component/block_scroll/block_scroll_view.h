#pragma once

#include <QScrollArea>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QScrollBar;

namespace vorna {

namespace internal {
class BlockBox;
}

// One vertical scroll view made of blocks stacked in a column. A block is a
// body with an optional header and an optional key; a header stays drawn at
// the top of the viewport while its block's top edge is at or above the
// viewport top and part of the block is still in view, and the block's end
// pushes it out. Blocks are as wide as the viewport and as high as their
// header and body ask (fixed height, height for width, or size hint); a
// block grows and shrinks with its parts. UI event loop only.
class BlockScrollView : public QScrollArea {
 public:
  // Which way user input (wheel, scroll-bar) is moving the view; idle while
  // nothing does, also during programmatic jumps.
  enum class ScrollDirection { idle, towardsEnd, towardsStart };

  struct Block {
    std::string key;            // empty: the block cannot be jumped to by key
    QWidget* header = nullptr;  // optional; owned by the view once added
    QWidget* body = nullptr;    // owned by the view once added
    // Called when the header's pinned state changes, with the content offset
    // of the block's top edge (the offset at which the header reaches the
    // viewport top). Not called while the state stays as it is.
    std::function<void(bool pinned, double headerOffset)> onPinChange;
  };

  // Pixels one wheel notch (120 units) moves the view.
  static constexpr int kWheelStep = 60;

  explicit BlockScrollView(QWidget* parent = nullptr);
  ~BlockScrollView() override;

  // Appends a block (index < 0) or inserts it before `index`.
  void addBlock(Block block, int index = -1);
  // Removes and deletes the blocks with this key.
  void removeBlock(const std::string& key);
  int blockCount() const { return static_cast<int>(m_blocks.size()); }

  // The content offset of the block's top edge; none for an unknown key.
  std::optional<double> blockTop(const std::string& key) const;
  bool isPinned(const std::string& key) const;

  double scrollOffset() const;
  double maxScrollExtent() const;
  ScrollDirection userScrollDirection() const { return m_direction; }
  // The scroll bar drawn over the right edge of the blocks.
  QScrollBar* overlayScrollBar() const { return m_overlayBar; }
  // Moves the view at once, clamped to 0 … maxScrollExtent(); the direction
  // stays idle.
  void jumpTo(double offset);
  // Jumps to the top edge of the block with this key; false when unknown.
  bool jumpToKey(const std::string& key);

  // Called after every change of the scroll offset.
  int addOffsetListener(std::function<void()> listener);
  void removeOffsetListener(int id);

  // The height a part asks for at a width: its fixed height, its height for
  // the width, or its size hint; 0 for a null or hidden part.
  static int partHeight(const QWidget* part, int width);

  // Lays the blocks out again now (a part that changes its height asks for
  // this itself through the event loop).
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct Entry {
    Block block;
    internal::BlockBox* box = nullptr;
    bool pinned = false;
  };

  void onScrolled();
  void updatePins();
  void setOffsetByUser(double offset);

  static constexpr int kBarWidth = 6;

  QWidget* m_content;
  QScrollBar* m_overlayBar;
  std::vector<Entry> m_blocks;
  ScrollDirection m_direction = ScrollDirection::idle;
  bool m_userAction = false;
  int m_lastValue = 0;
  int m_nextListener = 0;
  std::map<int, std::function<void()>> m_listeners;
};

}  // namespace vorna
