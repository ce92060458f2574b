/*
 * Turns frame durations into a frame rate and detects scrolling by comparing offsets of the tree's
 * viewports. ScrollOffsets finds the viewports through getScrollRenderObject, keeps them between
 * calls and reads their offsets into a snapshot; isScrollByOffset then compares two such
 * snapshots.
 */
#include "perfwatch/src/utils/scroll_offsets.h"

#include <string>

#include "perfwatch/performance.h"

namespace perfwatch {
namespace {

// The node kind of the overlay that stacks the navigator's routes.
constexpr char kRouteOverlayKind[] = "_RenderTheatre";

}  // namespace

std::optional<double> calFps(const std::vector<std::int64_t>& durations) {
  const std::int64_t budget = Performance::instance().frameBudgetMicros();
  std::int64_t dropped = 0;
  for (const std::int64_t duration : durations) {
    // With a budget of 10000, durations of 10000 and 35000 drop 0 and 3 frames, which gives 60 × 2
    // / 5 = 24.
    if (budget > 0 && duration > budget) dropped += duration / budget;
  }
  const auto frames = static_cast<std::int64_t>(durations.size());
  if (frames + dropped == 0) return std::nullopt;
  return 60.0 * static_cast<double>(frames) / static_cast<double>(frames + dropped);
}

bool tooSmall(const RenderNode::Size& root, const RenderNode::Size& viewport) {
  if (root.width == 0 || root.height == 0 || viewport.width == 0 || viewport.height == 0) {
    return true;
  }
  return viewport.width * 4 < root.width || viewport.height * 4 < root.height;
}

bool isScrollByOffset(const std::optional<ScrollSnapshot>& a,
                      const std::optional<ScrollSnapshot>& b) {
  if (!a || !b || a->size() != b->size()) return false;
  for (const auto& [key, value] : *a) {
    // A view missing from `b` is skipped, not taken as moved.
    const auto other = b->find(key);
    if (other != b->end() && other->second != value) return true;
  }
  return false;
}

std::shared_ptr<const RenderNode> ListStack::pop() {
  // The stack must not be empty; callers check isNotEmpty() first.
  auto top = std::move(m_items.back());
  m_items.pop_back();
  return top;
}

std::vector<std::shared_ptr<const RenderNode>> getScrollRenderObject(
    const std::shared_ptr<const RenderNode>& root) {
  std::vector<std::shared_ptr<const RenderNode>> found;
  if (!root) return found;
  const RenderNode::Size rootSize = root->size().value_or(RenderNode::Size{});
  ListStack stack;
  stack.push(root);
  const auto pushChild = [&stack](const std::shared_ptr<const RenderNode>& child) {
    if (child) stack.push(child);
  };
  while (stack.isNotEmpty()) {
    const auto node = stack.pop();
    if (node->role() == RenderNode::Role::viewport &&
        !tooSmall(rootSize, node->size().value_or(RenderNode::Size{}))) {
      // The search goes on below a viewport it has found, so nested viewports are found too.
      found.push_back(node);
    }
    if (node->kindName() == kRouteOverlayKind) {
      node->visitSemanticsChildren(pushChild);
    } else {
      node->visitChildren(pushChild);
    }
  }
  return found;
}

std::optional<ScrollSnapshot> ScrollOffsets::getScrollOffset(
    const std::shared_ptr<const RenderNode>& root) {
  // An empty result leaves m_needSearch set, so later calls search again until the limit; the
  // first find ends the searching.
  if (m_needSearch && m_searchCount < kMaxSearches) {
    m_scrollables = getScrollRenderObject(root);
    ++m_searchCount;
  }
  if (!m_scrollables || m_scrollables->empty()) return std::nullopt;
  m_needSearch = false;
  ScrollSnapshot snapshot;
  for (const auto& viewport : *m_scrollables) {
    if (!viewport || !viewport->attached()) {
      // Restoring the full search allowance makes the next call look for a replacement. This
      // snapshot lacks the detached view, so it differs in size from one that had it, and
      // isScrollByOffset reports no scrolling between them.
      m_searchCount = 0;
      m_needSearch = true;
      continue;
    }
    snapshot[viewport->identity()] = viewport->scrollOffset().value_or(0.0);
  }
  return snapshot;
}

void ScrollOffsets::reset() {
  m_needSearch = true;
  m_searchCount = 0;
}

}  // namespace perfwatch
