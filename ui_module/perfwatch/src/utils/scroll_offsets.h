#pragma once

// Frame rates and scroll-offset snapshots of the render tree, shared by the
// frame recorders and processors.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "perfwatch/src/data/scroll_snapshot.h"
#include "perfwatch/src/driver/render_node.h"

namespace perfwatch {

// Frames per second of frames lasting `durations` microseconds: 60 × n over
// n plus the whole frame budgets the long frames dropped. None for no frames.
std::optional<double> calFps(const std::vector<std::int64_t>& durations);

// Whether a viewport of `viewport` size is too small to watch in a root of
// `root` size: any side is 0, or it covers less than a quarter of the root's
// width or height.
bool tooSmall(const RenderNode::Size& root, const RenderNode::Size& viewport);

// Whether the two snapshots show scrolling: both present, with as many entries,
// and some view of `a` at another offset in `b`.
bool isScrollByOffset(const std::optional<ScrollSnapshot>& a,
                      const std::optional<ScrollSnapshot>& b);

// A last-in-first-out stack of render nodes.
class ListStack {
 public:
  void push(std::shared_ptr<const RenderNode> node) { m_items.push_back(std::move(node)); }
  std::shared_ptr<const RenderNode> pop();
  bool isNotEmpty() const { return !m_items.empty(); }

 private:
  std::deque<std::shared_ptr<const RenderNode>> m_items;
};

// The viewports of the tree under `root` large enough to watch, depth first
// with the last child first. Under the navigator's route overlay only the
// routes on stage are searched.
std::vector<std::shared_ptr<const RenderNode>> getScrollRenderObject(
    const std::shared_ptr<const RenderNode>& root);

// Takes scroll snapshots, caching the viewports found: the tree is searched
// at most kMaxSearches times between resets, and again after a watched
// viewport went away.
class ScrollOffsets {
 public:
  static constexpr int kMaxSearches = 10;

  // The offset of every watched viewport still attached, keyed by its
  // identity; none when no viewport is watched.
  std::optional<ScrollSnapshot> getScrollOffset(const std::shared_ptr<const RenderNode>& root);
  // A route change: search again.
  void reset();

  int searchCount() const { return m_searchCount; }
  bool needSearch() const { return m_needSearch; }

 private:
  std::optional<std::vector<std::shared_ptr<const RenderNode>>> m_scrollables;
  bool m_needSearch = true;
  int m_searchCount = 0;
};

}  // namespace perfwatch
