#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "perfwatch/src/driver/render_node.h"

namespace perfwatch {

namespace internal {
// Minimum and maximum that propagate NaN and order -0.0 below +0.0.
inline double minOf(double a, double b) {
  if (a < b) return a;
  if (b < a) return b;
  if (a == b) return std::signbit(a) ? a : b;
  return std::numeric_limits<double>::quiet_NaN();
}
inline double maxOf(double a, double b) {
  if (a > b) return a;
  if (b > a) return b;
  if (a == b) return std::signbit(a) ? b : a;
  return std::numeric_limits<double>::quiet_NaN();
}
}  // namespace internal

// Covered fractions of a node's extent: `width` along the horizontal axis,
// `height` along the vertical one.
struct Percent {
  double width = 0;
  double height = 0;

  // "Percent: width = <w>,height = <h>".
  std::string text() const;
  bool operator==(const Percent&) const = default;
};

// An interval [min, max] of one axis. The setters store 0.0 for a negative
// value; min and max of two values propagate NaN and order -0.0 below +0.0.
class Line {
 public:
  Line() = default;
  // From a start and a length: [start, start + length], each clamped at 0.
  Line(double start, double length) {
    setMin(start);
    setMax(start + length);
  }

  double min() const { return m_min; }
  double max() const { return m_max; }
  void setMin(double value) { m_min = value < 0 ? 0.0 : value; }
  void setMax(double value) { m_max = value < 0 ? 0.0 : value; }
  double length() const { return m_max - m_min; }

  // Whether the two intervals overlap or touch.
  bool overlap(const Line& other) const {
    return (length() + other.length()) -
               (internal::maxOf(m_max, other.m_max) - internal::minOf(m_min, other.m_min)) >=
           0;
  }

 private:
  double m_min = 0;
  double m_max = 0;
};

// A covered block: offset relative to the node whose coverage is computed,
// and size.
struct RenderInfo {
  RenderNode::Offset offset;
  RenderNode::Size size;
};

// Extra leaf content by exact kind name: a kind listed here is full when its
// predicate answers true. Empty: nothing registers into it yet.
using RenderObjectTypeHandler = std::function<bool(const RenderNode& node)>;
std::unordered_map<std::string, RenderObjectTypeHandler>& validRenderObjectTypeHandlers();

// How much of a node's extent content-bearing blocks cover, per axis. A
// subtree covered more than 0.8 high and 0.6 wide counts as one solid block of
// its own size; a less covered one passes up its covered parts. Pure: only
// reads the tree. A text paragraph without a span throws std::logic_error.
class CoverCalculate {
 public:
  Percent calculateCoverage(const RenderNode& node, std::vector<RenderInfo>& list) const;

  void findValidChild(const RenderNode& child, const RenderNode& parent,
                      std::vector<RenderInfo>& list) const;
  Percent calculateChildrenCoverage(const std::vector<RenderInfo>& list,
                                    const RenderNode::Size& size) const;
  static void insertIntoList(const Line& line, std::vector<Line>& list);

 private:
  struct Walk;
  Percent coverageFrom(const RenderNode& node, Walk& walk, std::size_t start,
                       RenderNode::Size& size) const;
  void addChild(const RenderNode& child, Walk& walk) const;
  Percent childrenCoverage(const RenderInfo* blocks, std::size_t count,
                           const RenderNode::Size& size) const;
};

}  // namespace perfwatch
