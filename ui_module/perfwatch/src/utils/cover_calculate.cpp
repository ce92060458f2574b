#include "perfwatch/src/utils/cover_calculate.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace perfwatch {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A child covered beyond both (strictly) counts as one solid block.
constexpr double kSolidHeight = 0.8;
constexpr double kSolidWidth = 0.6;

double minOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

double maxOf(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

double clamped(double value) {
  return value < 0 ? 0.0 : value;
}

void absorb(Line& into, const Line& line) {
  into.setMin(minOf(into.min(), line.min()));
  into.setMax(maxOf(into.max(), line.max()));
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

Percent leafCoverage(const RenderNode& node, const RenderNode::Size& size) {
  using Role = RenderNode::Role;
  switch (node.role()) {
    case Role::texture:
      return node.textureId() ? kFull : kEmpty;
    case Role::image:
      return node.imageLoaded() ? kFull : kEmpty;
    case Role::text: {
      const auto span = node.textSpan();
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

Line::Line(double start, double length) {
  setMin(start);
  setMax(start + length);
}

void Line::setMin(double value) {
  m_min = clamped(value);
}
void Line::setMax(double value) {
  m_max = clamped(value);
}

bool Line::overlap(const Line& other) const {
  return (length() + other.length()) - (maxOf(m_max, other.m_max) - minOf(m_min, other.m_min)) >= 0;
}

std::unordered_map<std::string, RenderObjectTypeHandler>& validRenderObjectTypeHandlers() {
  static std::unordered_map<std::string, RenderObjectTypeHandler> handlers;
  return handlers;
}

Percent CoverCalculate::calculateCoverage(const RenderNode& node,
                                          std::vector<RenderInfo>& list) const {
  const RenderNode::Size size = sizeOf(node);
  // One capture, so the visitor fits std::function's inline buffer.
  struct Walk {
    const CoverCalculate* self;
    const RenderNode* parent;
    std::vector<RenderInfo>* list;
  } walk{this, &node, &list};
  const RenderNode::Visitor visit = [w = &walk](const std::shared_ptr<const RenderNode>& child) {
    if (child) w->self->findValidChild(*child, *w->parent, *w->list);
  };
  if (node.role() == RenderNode::Role::routeOverlay) {
    node.visitSemanticsChildren(visit);
  } else {
    node.visitChildren(visit);
  }
  if (!list.empty()) return calculateChildrenCoverage(list, size);
  return leafCoverage(node, size);
}

void CoverCalculate::findValidChild(const RenderNode& child, const RenderNode& parent,
                                    std::vector<RenderInfo>& list) const {
  std::vector<RenderInfo> childList;
  const Percent coverage = calculateCoverage(child, childList);
  const RenderNode::Offset offset = offsetOf(child, parent);
  if (coverage.height > kSolidHeight && coverage.width > kSolidWidth) {
    list.push_back({offset, sizeOf(child)});
    return;
  }
  for (const RenderInfo& block : childList) {
    list.push_back({{block.offset.dx + offset.dx, block.offset.dy + offset.dy}, block.size});
  }
}

Percent CoverCalculate::calculateChildrenCoverage(const std::vector<RenderInfo>& list,
                                                  const RenderNode::Size& size) const {
  std::vector<Line> horizontal;
  std::vector<Line> vertical;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RenderInfo& block = list[i];
    const Line across(block.offset.dx, block.size.width);
    const Line down(block.offset.dy, block.size.height);
    if (i == 0) {
      horizontal.push_back(across);
      vertical.push_back(down);
    } else {
      insertIntoList(across, horizontal);
      insertIntoList(down, vertical);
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
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t absorbed = kNone;
  for (std::size_t i = 0; i < list.size();) {
    if (!list[i].overlap(line)) {
      ++i;
    } else if (absorbed == kNone) {
      absorb(list[i], line);
      absorbed = i;
      ++i;
    } else {
      // A later entry that also overlaps the new line joins the first one.
      absorb(list[absorbed], list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (absorbed == kNone) list.push_back(line);
}

}  // namespace perfwatch
