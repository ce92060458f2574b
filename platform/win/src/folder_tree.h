#pragma once

// The folders a change handle watches, by path: see FolderTree.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pexa::win::dirchange {

// The watched folders by path, as a tree of names: the paths of a deep tree
// share their leading folders, so a folder costs its own name, not its whole
// path. A node stays while it holds a watch or has a node below it (the
// folders of a walk that the watch limit leaves out have nodes for the
// folders below them). Nothing here recurses: a tree may be as deep as the
// file system lets it be.
class FolderTree {
 public:
  struct Node {
    Node* parent = nullptr;
    std::string name;
    // Keyed by a view of the child's own name.
    std::unordered_map<std::string_view, std::unique_ptr<Node>> children;
    std::vector<int> watches;  // mostly one; more while a path is reused
  };

  FolderTree() = default;
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  ~FolderTree() {
    std::vector<std::unique_ptr<Node>> pending;
    TakeChildren(root_, pending);
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      TakeChildren(*node, pending);
    }
  }

  Node* Root() { return &root_; }

  // The node `name` below `parent`, made when missing.
  Node* Child(Node* parent, std::string_view name) {
    if (const auto it = parent->children.find(name); it != parent->children.end()) {
      return it->second.get();
    }
    auto node = std::make_unique<Node>();
    node->parent = parent;
    node->name = name;
    Node* made = node.get();
    parent->children.emplace(made->name, std::move(node));
    return made;
  }

  // The node of a relative path, made (`make`) or null when missing.
  Node* At(std::string_view rel, bool make) {
    Node* node = &root_;
    while (node != nullptr && !rel.empty()) {
      const std::size_t slash = rel.find('/');
      const std::string_view name = rel.substr(0, slash);
      if (make) {
        node = Child(node, name);
      } else {
        const auto it = node->children.find(name);
        node = it == node->children.end() ? nullptr : it->second.get();
      }
      rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    }
    return node;
  }

  static std::string Path(const Node* node) {
    std::vector<const Node*> chain;
    std::size_t length = 0;
    for (; node != nullptr && node->parent != nullptr; node = node->parent) {
      chain.push_back(node);
      length += node->name.size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!path.empty()) path.push_back('/');
      path.append((*it)->name);
    }
    return path;
  }

  Node* NodeOf(int wd) const {
    const auto it = byWatch_.find(wd);
    return it == byWatch_.end() ? nullptr : it->second;
  }

  // Puts `wd` at `node`; the node it was at before (null when it is new).
  Node* Place(int wd, Node* node) {
    auto [it, added] = byWatch_.try_emplace(wd, node);
    Node* before = added ? nullptr : it->second;
    if (before == node) return before;
    if (before != nullptr) std::erase(before->watches, wd);
    it->second = node;
    node->watches.push_back(wd);
    return before;
  }

  // False when `wd` is not in the tree.
  bool Erase(int wd) {
    const auto it = byWatch_.find(wd);
    if (it == byWatch_.end()) return false;
    Node* node = it->second;
    byWatch_.erase(it);
    std::erase(node->watches, wd);
    Prune(node);
    return true;
  }

  std::size_t size() const { return byWatch_.size(); }

  // The nodes gone through one by one so far (by WatchesBelow): what a
  // change of the tree costs beyond the path it names.
  std::size_t Visited() const { return visited_; }

  // The watches of `node` and of every node below it.
  std::vector<int> WatchesBelow(const Node* node) const {
    std::vector<int> found;
    std::vector<const Node*> pending{node};
    while (!pending.empty()) {
      const Node* n = pending.back();
      pending.pop_back();
      ++visited_;
      found.insert(found.end(), n->watches.begin(), n->watches.end());
      for (const auto& [name, child] : n->children) pending.push_back(child.get());
    }
    return found;
  }

  static bool Within(const Node* node, const Node* folder) {
    for (; node != nullptr; node = node->parent) {
      if (node == folder) return true;
    }
    return false;
  }

  // Moves `node`, with what lies below it, to `name` below `parent`; a node
  // already there takes in what it holds.
  void Move(Node* node, Node* parent, std::string_view name) {
    std::vector<std::pair<Node*, Node*>> pending;  // node, the node it goes into
    {
      std::unique_ptr<Node> taken = Detach(node);
      const auto there = parent->children.find(name);
      if (there == parent->children.end()) {
        taken->name = name;
        Attach(std::move(taken), parent);
        return;
      }
      pending.emplace_back(taken.release(), there->second.get());
    }
    while (!pending.empty()) {
      auto [from, into] = pending.back();
      pending.pop_back();
      std::unique_ptr<Node> owned(from);
      for (const int wd : from->watches) {
        into->watches.push_back(wd);
        byWatch_[wd] = into;
      }
      std::vector<std::unique_ptr<Node>> children;
      TakeChildren(*from, children);
      for (std::unique_ptr<Node>& child : children) {
        const auto there = into->children.find(child->name);
        if (there == into->children.end()) {
          Attach(std::move(child), into);
        } else {
          pending.emplace_back(child.release(), there->second.get());
        }
      }
    }
  }

  // Removes `node` alone when nothing is watched at or below it. A walk
  // drops its levels' nodes this way: their parents are levels of the same
  // walk, which it still holds.
  void Drop(Node* node) {
    if (node == &root_ || !node->watches.empty() || !node->children.empty()) return;
    Node* parent = node->parent;
    parent->children.erase(parent->children.find(node->name));
  }

  // Removes `node` and the nodes above it that hold nothing any more.
  void Prune(Node* node) {
    while (node != &root_ && node->watches.empty() && node->children.empty()) {
      Node* parent = node->parent;
      parent->children.erase(parent->children.find(node->name));
      node = parent;
    }
  }

 private:
  static void TakeChildren(Node& node, std::vector<std::unique_ptr<Node>>& into) {
    for (auto& [name, child] : node.children) into.push_back(std::move(child));
    node.children.clear();
  }

  static std::unique_ptr<Node> Detach(Node* node) {
    const auto it = node->parent->children.find(node->name);
    std::unique_ptr<Node> taken = std::move(it->second);
    node->parent->children.erase(it);
    return taken;
  }

  static void Attach(std::unique_ptr<Node> node, Node* parent) {
    node->parent = parent;
    Node* attached = node.get();
    parent->children.emplace(attached->name, std::move(node));
  }

  Node root_;
  std::unordered_map<int, Node*> byWatch_;
  mutable std::size_t visited_ = 0;
};

}  // namespace pexa::win::dirchange
