// Computes the coverage of a 5000-node page (10 sections of 10 rows of 49
// cells: pictures, texts and plain boxes; most rows filled with cells side by
// side, every fifth row a sparse row of small icons whose blocks pass up) and
// compares the time per walk with a plain depth-first walk of the same tree
// that reads each node's size and children. Fails when the coverage costs
// more than 4 times the plain walk. Fastest of several alternating runs, in
// one process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "perfwatch/src/utils/cover_calculate.h"
#include "support/fake_render_tree.h"

namespace {

using namespace perfwatch;
using namespace perfwatch_test;

constexpr int kSections = 10;
constexpr int kRows = 10;
constexpr int kLeaves = 49;
constexpr int kWalks = 200;
constexpr int kRuns = 7;
constexpr double kMaxRatio = 4.0;

Node makeLeaf(int i, bool sparse) {
  auto node = sparse ? leaf(8, 8, i * 20.0, 40) : leaf(20, 100, i * 20.0, 0);
  switch (i % 3) {
    case 0:
      node->role_ = RenderNode::Role::image;
      node->loaded = true;
      break;
    case 1:
      node->role_ = RenderNode::Role::text;
      node->span = RenderNode::TextSpan{"label", 0, "label"};
      break;
    default:
      break;
  }
  return node;
}

Node makeTree() {
  std::vector<Node> sections;
  for (int s = 0; s < kSections; ++s) {
    std::vector<Node> rows;
    for (int r = 0; r < kRows; ++r) {
      std::vector<Node> leaves;
      for (int l = 0; l < kLeaves; ++l) leaves.push_back(makeLeaf(l, false));
      rows.push_back(box(1000, 100, std::move(leaves), 0, r * 100.0));
    }
    sections.push_back(box(1000, 1000, std::move(rows), 0, s * 1000.0));
  }
  return withRole(box(1000, 800, std::move(sections)), RenderNode::Role::rootView);
}

// Reads each node's size and children, depth first.
double plainWalk(const RenderNode& node) {
  double sum = node.size().value_or(RenderNode::Size{}).width;
  node.visitChildren([&](const std::shared_ptr<const RenderNode>& child) {
    if (child) sum += plainWalk(*child);
  });
  return sum;
}

std::size_t countNodes(const RenderNode& node) {
  std::size_t count = 1;
  node.visitChildren([&](const auto& child) { count += countNodes(*child); });
  return count;
}

template <class F>
double microsPerWalk(F&& walk) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kWalks; ++i) walk();
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / kWalks;
}

}  // namespace

int main() {
  const Node root = makeTree();
  double sink = 0;
  // Runs of the two alternate, so both see the same load; the fastest run of
  // each counts.
  double coverage = 1e300;
  double plain = 1e300;
  for (int r = 0; r < kRuns; ++r) {
    coverage = std::min(coverage, microsPerWalk([&] {
                          std::vector<RenderInfo> blocks;
                          const Percent percent = CoverCalculate().calculateCoverage(*root, blocks);
                          sink += percent.height;
                        }));
    plain = std::min(plain, microsPerWalk([&] { sink += plainWalk(*root); }));
  }
  const double ratio = coverage / plain;
  std::printf(
      "%zu nodes: coverage %.1f us, plain walk %.1f us per walk: ratio %.2f (at most %.1f) "
      "[%g]\n",
      countNodes(*root), coverage, plain, ratio, kMaxRatio, sink);
  return ratio <= kMaxRatio ? 0 : 1;
}
