/*
 * Checks a tree of folder names whose nodes carry numbered watches, by what moves, merges,
 * erasures and drops do to the paths of those watches. The table test builds the same five-watch
 * tree afresh for each row, runs one action on it, then compares the path of each watch and the
 * watch count. The other tests cover which nodes outlive a drop, and a very deep chain. At makes
 * missing nodes when passed true; with false it only looks, and gives null for an absent path.
 */
#include "folder_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexa::win::dirchange {
namespace {

// The paths of the watches, in the order asked.
std::vector<std::string> Paths(const FolderTree& tree, const std::vector<int>& watches) {
  std::vector<std::string> paths;
  for (const int wd : watches) {
    const FolderTree::Node* node = tree.NodeOf(wd);
    // A watch without a node reads "-", which keeps it apart from one on the root, whose path is
    // the empty string.
    paths.push_back(node == nullptr ? "-" : FolderTree::Path(node));
  }
  return paths;
}

TEST(FolderTreeTest, MovesMergesAndPrunes) {
  const struct {
    const char* name;
    void (*act)(FolderTree&);
    std::vector<std::string> paths;  // of watches 1 to 5
    std::size_t size;
  } rows[] = {
      {"placed", [](FolderTree&) {}, {"", "a", "a/b", "a/b/c", "x"}, 5},
      {"a moved to y/a: what lies below it follows",
       [](FolderTree& t) { t.Move(t.At("a", false), t.At("y", true), "a"); },
       {"", "y/a", "y/a/b", "y/a/b/c", "x"},
       5},
      {"a moved onto x: x takes in its watches and folders",
       [](FolderTree& t) { t.Move(t.At("a", false), t.Root(), "x"); },
       {"", "x", "x/b", "x/b/c", "x"},
       5},
      {"a/b's watch erased: its node stays for c below it",
       [](FolderTree& t) { t.Erase(3); },
       {"", "a", "-", "a/b/c", "x"},
       4},
      {"a/b/c's and a/b's watches erased: both nodes pruned, a stays",
       [](FolderTree& t) {
         t.Erase(4);
         t.Erase(3);
       },
       {"", "a", "-", "-", "x"},
       3},
      {"a watch placed again elsewhere leaves its old node",
       [](FolderTree& t) { t.Place(5, t.At("a/b/c/d", true)); },
       {"", "a", "a/b", "a/b/c", "a/b/c/d"},
       5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FolderTree t;
    t.Place(1, t.Root());
    t.Place(2, t.At("a", true));
    t.Place(3, t.At("a/b", true));
    t.Place(4, t.At("a/b/c", true));
    t.Place(5, t.At("x", true));
    row.act(t);
    EXPECT_EQ(Paths(t, {1, 2, 3, 4, 5}), row.paths);
    // The size counts watches, not nodes: after Erase(3) it is 4 though a/b still stands, and
    // after the merge it stays 5 with two watches on x.
    EXPECT_EQ(t.size(), row.size);
  }
}

TEST(FolderTreeTest, DropKeepsANodeThatHoldsSomething) {
  FolderTree t;
  FolderTree::Node* a = t.At("a", true);
  t.Place(1, t.At("a/b", true));
  t.Drop(a);  // holds b
  EXPECT_EQ(t.At("a", false), a);
  FolderTree::Node* c = t.At("a/c", true);
  t.Drop(c);  // empty
  EXPECT_EQ(t.At("a/c", false), nullptr);
  EXPECT_EQ(t.WatchesBelow(t.Root()), std::vector<int>{1});
}

// Nothing recurses: a chain far deeper than a stack would take is made,
// named, moved and destroyed.
TEST(FolderTreeTest, AChainOfAHundredThousandLevels) {
  constexpr int kDepth = 100000;
  auto t = std::make_unique<FolderTree>();
  FolderTree::Node* node = t->Root();
  for (int i = 0; i < kDepth; ++i) node = t->Child(node, "d");
  t->Place(7, node);
  // The 100000 names of one byte are joined by 99999 slashes, which makes 199999 bytes.
  EXPECT_EQ(FolderTree::Path(t->NodeOf(7)).size(), kDepth * 2u - 1);
  t->Move(t->At("d", false), t->Root(), "e");
  EXPECT_EQ(FolderTree::Path(t->NodeOf(7)).substr(0, 3), "e/d");
  EXPECT_EQ(t->WatchesBelow(t->Root()), std::vector<int>{7});
  t.reset();
}

}  // namespace
}  // namespace pexa::win::dirchange
