#include "perfwatch/src/utils/cover_calculate.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace perfwatch {
namespace {

// A child covered beyond both (strictly) counts as one solid block.
constexpr double kSolidHeight = 0.8;
constexpr double kSolidWidth = 0.6;

using internal::maxOf;
using internal::minOf;

inline void absorb(Line& into, const Line& line) {
  into.setMin(minOf(into.min(), line.min()));
  into.setMax(maxOf(into.max(), line.max()));
}

// Absorbs `line` into `entry` when the two overlap (the test of
// Line::overlap, whose minimum and maximum are the absorbed bounds).
inline bool absorbIfOverlapping(Line& entry, const Line& line) {
  const double low = minOf(entry.min(), line.min());
  const double high = maxOf(entry.max(), line.max());
  if (!((entry.length() + line.length()) - (high - low) >= 0)) return false;
  entry.setMin(low);
  entry.setMax(high);
  return true;
}

// Every entry after `first` that overlaps `line` joins `first`.
[[gnu::noinline]] void joinLaterOverlaps(const Line& line, std::vector<Line>& list,
                                         std::size_t first) {
  for (std::size_t i = first + 1; i < list.size();) {
    if (list[i].overlap(line)) {
      absorb(list[first], list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Merges `line` into `list`: the first entry that overlaps it absorbs it, and
// every later entry that overlaps it joins that entry; without one it is
// appended.
[[gnu::always_inline]] inline void mergeInto(const Line& line, std::vector<Line>& list) {
  const std::size_t count = list.size();
  for (std::size_t first = 0; first < count; ++first) {
    if (absorbIfOverlapping(list[first], line)) {
      if (first + 1 < count) joinLaterOverlaps(line, list, first);
      return;
    }
  }
  list.push_back(line);
}

RenderNode::Size sizeOf(const RenderNode& node) {
  return node.size().value_or(RenderNode::Size{});
}

RenderNode::Offset offsetOf(const RenderNode& child, const RenderNode& parent) {
  const RenderNode::ParentData data = child.parentData();
  using Kind = RenderNode::ParentData::Kind;
  switch (data.kind) {
    case Kind::box:
    case Kind::sliverPhysical:
      return data.offset;
    case Kind::listChild: {
      if (!data.layoutOffset) return {};
      using Direction = RenderNode::AxisDirection;
      switch (parent.axisDirection().value_or(Direction::down)) {
        case Direction::up:
        case Direction::down:
          return {0, *data.layoutOffset};
        case Direction::left:
        case Direction::right:
          return {*data.layoutOffset, 0};
      }
      return {};
    }
    case Kind::none:
      break;
  }
  return {};
}

constexpr Percent kFull{1.0, 1.0};
constexpr Percent kEmpty{0.0, 0.0};

Percent leafCoverage(const RenderNode& node, RenderNode::Role role, const RenderNode::Size& size) {
  using Role = RenderNode::Role;
  switch (role) {
    case Role::texture:
      return node.textureId() ? kFull : kEmpty;
    case Role::image:
      return node.imageLoaded() ? kFull : kEmpty;
    case Role::text: {
      const RenderNode::TextSpan* span = node.textSpan();
      if (!span) throw std::logic_error("text paragraph without a text span: " + node.kindName());
      return !span->ownText.empty() || span->childSpanCount > 0 ? kFull : kEmpty;
    }
    default:
      break;
  }
  if (node.childModel() == RenderNode::ChildModel::none && !size.isEmpty()) return kFull;
  const auto& handlers = validRenderObjectTypeHandlers();
  if (handlers.empty()) return kEmpty;
  const auto found = handlers.find(node.kindName());
  if (found == handlers.end()) return kEmpty;
  return found->second(node) ? kFull : kEmpty;
}

}  // namespace

std::string Percent::text() const {
  std::ostringstream out;
  out << "Percent: width = " << width << ",height = " << height;
  return out.str();
}

std::unordered_map<std::string, RenderObjectTypeHandler>& validRenderObjectTypeHandlers() {
  static std::unordered_map<std::string, RenderObjectTypeHandler> handlers;
  return handlers;
}

// The walk keeps every node's blocks in one list: a node's blocks are the
// entries from its start index on; a child's blocks, appended behind them, are
// translated in place or replaced by the child's solid block. The result is
// that of a fresh list per child, without a list per node. One visitor serves
// the whole walk; `parent` follows the descent.
struct CoverCalculate::Walk {
  const CoverCalculate* self;
  std::vector<RenderInfo>* list;
  const RenderNode* parent = nullptr;
  RenderNode::Visitor visit;

  Walk(const CoverCalculate* self, std::vector<RenderInfo>* list) : self(self), list(list) {
    visit = [this](const std::shared_ptr<const RenderNode>& child) {
      if (child) this->self->addChild(*child, *this);
    };
  }
};

Percent CoverCalculate::coverageFrom(const RenderNode& node, Walk& walk, std::size_t start,
                                     RenderNode::Size& size) const {
  size = sizeOf(node);
  const RenderNode::Role role = node.role();
  const RenderNode* outer = walk.parent;
  walk.parent = &node;
  if (role == RenderNode::Role::routeOverlay) {
    node.visitSemanticsChildren(walk.visit);
  } else {
    node.visitChildren(walk.visit);
  }
  walk.parent = outer;
  std::vector<RenderInfo>& list = *walk.list;
  if (list.size() > start) return childrenCoverage(list.data() + start, list.size() - start, size);
  return leafCoverage(node, role, size);
}

void CoverCalculate::addChild(const RenderNode& child, Walk& walk) const {
  std::vector<RenderInfo>& list = *walk.list;
  const RenderNode& parent = *walk.parent;
  const std::size_t start = list.size();
  RenderNode::Size size;
  const Percent coverage = coverageFrom(child, walk, start, size);
  const RenderNode::Offset offset = offsetOf(child, parent);
  if (coverage.height > kSolidHeight && coverage.width > kSolidWidth) {
    list.resize(start);
    list.push_back({offset, size});
    return;
  }
  for (std::size_t i = start; i < list.size(); ++i) {
    list[i].offset.dx += offset.dx;
    list[i].offset.dy += offset.dy;
  }
}

Percent CoverCalculate::calculateCoverage(const RenderNode& node,
                                          std::vector<RenderInfo>& list) const {
  Walk walk(this, &list);
  RenderNode::Size size;
  return coverageFrom(node, walk, list.size(), size);
}

void CoverCalculate::findValidChild(const RenderNode& child, const RenderNode& parent,
                                    std::vector<RenderInfo>& list) const {
  Walk walk(this, &list);
  walk.parent = &parent;
  addChild(child, walk);
}

Percent CoverCalculate::calculateChildrenCoverage(const std::vector<RenderInfo>& list,
                                                  const RenderNode::Size& size) const {
  return childrenCoverage(list.data(), list.size(), size);
}

Percent CoverCalculate::childrenCoverage(const RenderInfo* blocks, std::size_t count,
                                         const RenderNode::Size& size) const {
  // Reused between calls: the merge runs once per node with covered children.
  thread_local std::vector<Line> horizontal;
  thread_local std::vector<Line> vertical;
  horizontal.clear();
  vertical.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const RenderInfo& block = blocks[i];
    const Line across(block.offset.dx, block.size.width);
    const Line down(block.offset.dy, block.size.height);
    if (i == 0) {
      horizontal.push_back(across);
      vertical.push_back(down);
    } else {
      mergeInto(across, horizontal);
      mergeInto(down, vertical);
    }
  }
  double across = 0;
  double down = 0;
  for (const Line& line : horizontal) across += line.length();
  for (const Line& line : vertical) down += line.length();
  if (size.isEmpty()) return kEmpty;
  return {across / size.width, down / size.height};
}

void CoverCalculate::insertIntoList(const Line& line, std::vector<Line>& list) {
  mergeInto(line, list);
}

}  // namespace perfwatch
