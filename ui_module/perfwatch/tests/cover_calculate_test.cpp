/*
 * Checks on hand-built render trees how much of a page is covered and whether it shows content.
 * The helpers build fake nodes, and a table runs each tree through both CoverCalculate and
 * ContentfulValidator, because the two can disagree: an unloaded image covers nothing yet counts
 * as content. The remaining tests take up malformed paragraphs, registered kinds and the merging
 * of lines.
 */
#include "perfwatch/src/utils/cover_calculate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "perfwatch/src/utils/contentful_validator.h"
#include "support/fake_render_tree.h"

namespace perfwatch_test {
namespace {

using namespace perfwatch;
using Role = RenderNode::Role;
using Kind = RenderNode::ParentData::Kind;

Node image(double width, double height, bool loaded) {
  auto node = withRole(leaf(width, height), Role::image);
  node->loaded = loaded;
  return node;
}

Node text(double width, double height, RenderNode::TextSpan span) {
  auto node = withRole(leaf(width, height), Role::text);
  node->span = std::move(span);
  return node;
}

// A list item `height` high at `layoutOffset` along its parent's scroll axis.
Node listItem(double width, double height, double layoutOffset) {
  auto node = leaf(width, height);
  // The plain offset stays empty; an item's place comes from `layoutOffset` alone, along the axis
  // given by the parent's direction.
  node->parent = {Kind::listChild, {}, layoutOffset};
  return node;
}

Node scrolling(double width, double height, RenderNode::AxisDirection direction,
               std::vector<Node> items) {
  auto node = withRole(box(width, height, std::move(items)), Role::viewport);
  node->direction = direction;
  return node;
}

// An overlay of routes whose children are `pages`, with only `onStage` in
// semantics.
Node theatre(std::vector<Node> pages, std::vector<Node> onStage) {
  // The same node may stand in both lists. A page in `pages` but not in `onStage` is off stage,
  // and the cases below expect it to count for neither result.
  auto node = withRole(box(100, 100, std::move(pages)), Role::routeOverlay);
  node->semanticsChildren.emplace(onStage.begin(), onStage.end());
  return node;
}

bool contentful(const Node& root) {
  return ContentfulValidator().isValid(root.get());
}

Percent coverage(const Node& root) {
  // The call needs a list for the blocks it collects; only the returned percentage matters here.
  std::vector<RenderInfo> blocks;
  return CoverCalculate().calculateCoverage(*root, blocks);
}

TEST(CoverCalculateTest, CoverageAndContentOfTrees) {
  using Direction = RenderNode::AxisDirection;
  const Node page = image(100, 100, true);
  // Each side is the merged length over the root's length. For the gap, 20 + 30 of 100 gives 0.5
  // in width, while both leaves share the same 10 in height, giving 0.1. For the joined intervals,
  // 0–10, 20–30 and 5–25 become 0–30, so 0.3. A leaf 50 wide at -20 keeps only 0–30. Lists are not
  // capped: four items of 50 in 100 give 2. The child covered 0.8 high hands on its leaf's 80
  // instead of counting as a full 100.
  const struct {
    const char* name;
    Node root;
    Percent expected;
    bool content;
  } cases[] = {
      {"two halves side by side",
       box(100, 100, {leaf(50, 100), leaf(50, 100, 50, 0)}),
       {1, 1},
       false},
      {"a gap sums only the lengths",
       box(100, 100, {leaf(20, 10), leaf(30, 10, 50, 0)}),
       {0.5, 0.1},
       false},
      {"an interval joining two merges all three",
       box(100, 100, {leaf(10, 100), leaf(10, 100, 20, 0), leaf(20, 100, 5, 0)}),
       {0.3, 1},
       false},
      {"a negative offset is clamped", box(100, 100, {leaf(50, 100, -20, 0)}), {0.3, 1}, false},
      {"a tall list passes its extent",
       scrolling(100, 100, Direction::down,
                 {listItem(100, 50, 0), listItem(100, 50, 50), listItem(100, 50, 100),
                  listItem(100, 50, 150)}),
       {1, 2},
       false},
      {"a horizontal list lays out along x",
       scrolling(100, 100, Direction::left, {listItem(40, 100, 0), listItem(40, 100, 60)}),
       {0.8, 1},
       false},
      {"a container of empty leaves", box(100, 100, {box(50, 50, {}), leaf(0, 0)}), {0, 0}, false},
      {"a bare leaf with a size", leaf(10, 10), {1, 1}, false},
      {"a child covered exactly 0.8 high passes its blocks up",
       box(100, 100, {box(100, 100, {leaf(100, 80)}, 0, 10)}),
       {1, 0.8},
       false},
      {"a zero-size root", box(0, 100, {leaf(50, 50)}), {0, 0}, false},
      {"an unloaded image", box(100, 100, {image(100, 100, false)}), {0, 0}, true},
      {"a loaded image", box(100, 100, {image(100, 100, true)}), {1, 1}, true},
      {"a paragraph with child spans only",
       box(100, 100, {text(100, 100, {"", 2, ""})}),
       {1, 1},
       false},
      {"a paragraph with text", box(100, 100, {text(100, 100, {"hi", 0, "hi"})}), {1, 1}, true},
      {"an empty paragraph", box(100, 100, {text(100, 100, {"", 0, ""})}), {0, 0}, false},
      {"a texture",
       box(100, 100, {[] {
             auto node = withRole(leaf(100, 100), Role::texture);
             node->texture = 7;
             return node;
           }()}),
       {1, 1},
       true},
      {"off-stage routes count for neither",
       theatre({page, box(100, 100, {})}, {box(100, 100, {})}),
       {0, 0},
       false},
      {"on-stage routes count", theatre({box(100, 100, {}), page}, {page}), {1, 1}, true},
      {"a semantics-excluding wrapper is looked through",
       box(100, 100,
           {withRole(box(100, 100, {box(100, 100, {image(10, 10, false)})}),
                     Role::semanticsExcluding)}),
       {0, 0},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Percent got = coverage(c.root);
    // Compared with a small tolerance, since the shares are quotients of doubles.
    EXPECT_DOUBLE_EQ(got.width, c.expected.width);
    EXPECT_DOUBLE_EQ(got.height, c.expected.height);
    EXPECT_EQ(contentful(c.root), c.content);
  }
}

TEST(CoverCalculateTest, AParagraphWithoutASpanIsAnErrorOfTheTree) {
  // The node has the text role but was never given a span, unlike an empty paragraph, which has
  // one and merely covers nothing. Both walks must throw.
  const Node root = box(100, 100, {withRole(leaf(10, 10), Role::text)});
  EXPECT_THROW(coverage(root), std::logic_error);
  EXPECT_THROW(contentful(root), std::logic_error);
}

TEST(CoverCalculateTest, ARegisteredKindDecidesItsOwnLeaves) {
  // An empty container covers nothing by itself, so the change from 0 to 1 can only come from the
  // handler registered in between.
  auto custom = box(100, 100, {});
  custom->kind = "RenderCustomContent";
  const Node root = box(100, 100, {custom});
  EXPECT_EQ(coverage(root), (Percent{0, 0}));
  validRenderObjectTypeHandlers()["RenderCustomContent"] = [](const RenderNode&) { return true; };
  EXPECT_EQ(coverage(root), (Percent{1, 1}));
  // The handlers are shared by the whole process; one left behind would affect later tests.
  validRenderObjectTypeHandlers().clear();
}

TEST(CoverCalculateTest, LinesClampNegativeValuesAndMergeSignedZerosInOrder) {
  // The second argument is a length: the line would end at -5 + 3 = -2, so both ends are clamped
  // to 0.
  Line line(-5, 3);
  EXPECT_EQ(line.min(), 0.0);
  EXPECT_EQ(line.max(), 0.0);
  line.setMax(-1);
  EXPECT_EQ(line.max(), 0.0);

  std::vector<Line> lines{Line(0.0, 5)};
  CoverCalculate::insertIntoList(Line(-0.0, 1), lines);
  ASSERT_EQ(lines.size(), 1u);
  // -0.0 == 0.0 holds, so only the sign bit shows that the merged line took its start from the
  // inserted one.
  EXPECT_TRUE(std::signbit(lines[0].min()));
  EXPECT_EQ(lines[0].max(), 5.0);

  EXPECT_EQ((Percent{1, 0.5}).text(), "Percent: width = 1,height = 0.5");
}

}  // namespace
}  // namespace perfwatch_test
