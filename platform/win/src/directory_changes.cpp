#include "pexa/win/directory_changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pexa/win/file_information.h"

namespace pexa::win {

namespace {

constexpr WinError kDirectory = error::kDirectory;
constexpr WinError kQuotaExceeded = error::kNoSystemResources;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW;

// How long a lone move-out waits for its move-in before it counts as a removal.
constexpr auto kPairWait = std::chrono::milliseconds(10);

// Folders left unwatched at the watch limit are tried again this often. While
// the limit holds, a retry costs one open and one failed watch: it ends at the
// first folder the kernel still refuses.
constexpr auto kRetryDelay = std::chrono::milliseconds(1000);

// The longest path handed to one open; deeper folders are opened component
// run by component run, each relative to the folder before.
constexpr std::size_t kLongestOpenPath = PATH_MAX - 256;

constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A move-out still waiting for its move-in. It keeps its place in the queue, so
// what came after it is never delivered before it.
constexpr std::uint32_t kActionHeld = 0xFFFFFFFF;

// One translated change; action 0 marks an overflow. `cookie` ties a held
// move-out to its move-in.
struct Change {
  std::uint32_t action;
  bool isDir;
  std::string name;
  std::uint32_t cookie = 0;
};

struct Held {
  std::uint32_t cookie;
  bool isDir;
  std::string name;
  std::chrono::steady_clock::time_point due;
  // The watches of the folder and its sub-folders when it moved out. A folder
  // moved straight back is the same inode, and the kernel hands back these
  // very watches for it: those are claimed again and stay. So are the ones a
  // later rename in the tree gives a new path (the folder came back under
  // its old name and moved on before its move-in was read).
  std::vector<int> watches;
  // Files a listing found in the folder under its old name: they follow the
  // folder to its new name, or go with it. (A vector: held move-outs are
  // erased from the middle of their list, and a vector moves for free.)
  std::vector<Change> listed;
};

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined = dir;
  joined.push_back('/');
  joined.append(name);
  return joined;
}

// Whether a listed entry is a real folder (a link to one is not); file
// systems that leave the type unknown in listings are asked directly.
bool IsFolderEntry(DIR* listing, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool Under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

bool Kept(const Change& c, std::uint32_t filter) {
  if (c.action == notify::kActionModified) {
    return (filter &
            (notify::kAttributes | notify::kSize | notify::kLastWrite | notify::kSecurity)) != 0;
  }
  return (filter & (c.isDir ? notify::kDirName : notify::kFileName)) != 0;
}

void Append16(std::vector<std::byte>& out, std::u16string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  out.insert(out.end(), p, p + text.size() * 2);
}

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

  // The watches of `node` and of every node below it.
  static std::vector<int> WatchesBelow(const Node* node) {
    std::vector<int> found;
    std::vector<const Node*> pending{node};
    while (!pending.empty()) {
      const Node* n = pending.back();
      pending.pop_back();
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
};

}  // namespace

struct DirectoryChangeHandle::State {
  DirectoryChangeServices services;
  std::string root;
  // What the kernel is asked to record for every watched folder.
  std::uint32_t mask = kWatchMask;
  mutable std::mutex mutex;
  FolderTree folders;  // watch descriptor -> folder
  int rootWatch = -1;
  std::pair<std::uint64_t, std::uint64_t> rootIdentity{0, 0};  // device, inode
  std::deque<Change> changes;
  // Files that the listing of a new folder found, queued at the end of the
  // drain that listed them (see WatchTree).
  std::deque<Change> listedFiles;
  std::unordered_set<std::string> listedNames;
  std::uint64_t listings = 0;  // files listed so far, ever
  std::vector<Held> held;
  // Folders whose watch failed at the watch limit, tried again at
  // `retryDue`; the most of them a notice has told since the last time every
  // folder was watched (a notice is given whenever there are more).
  std::set<std::string> overLimit;
  std::size_t limitNoticed = 0;
  std::chrono::steady_clock::time_point retryDue{};
  bool retryArmed = false;
  // Set by a walk of folders watched late that met the limit again.
  bool limitMet = false;
  // Folders that could not be opened for listing (each named in a notice),
  // tried again when their attributes change.
  std::set<std::string> denied;
  // Folders that could not be opened for want of descriptors (named in
  // `denied` too), tried again with the folders left out at the limit.
  std::set<std::string> noDescriptors;
  // Watches whose file system was unmounted: the folder they leave behind is
  // watched again.
  std::unordered_set<int> unmounted;
  std::vector<Notice> notices;
  bool rootGone = false;
  // The root moved away: what happens in it now is no longer under the path.
  bool rootMoved = false;
  bool closed = false;
  // The pending read.
  Completion done;
  std::byte* buffer = nullptr;
  std::uint32_t size = 0;
  std::uint32_t filter = 0;

  std::string Full(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }

  // Opens the folder `rel` below the root (the root when empty) for listing,
  // from the root the handle was opened on (the root's path may be a link;
  // it must still lead to that folder), following no link below it: a link
  // put in place of a folder never leads out of the tree. (The root's
  // descriptor is not kept: an open descriptor would keep the kernel from
  // telling the root's deletion.) A path longer than an open takes is opened
  // a run of components at a time, each relative to the folder opened
  // before. -1 with errno.
  int OpenFolder(const std::string& rel) const {
    const int rootFd = services.openAt(AT_FDCWD, root.c_str(), kFolderOpen);
    struct stat st {};
    if (rootFd >= 0 && (fstat(rootFd, &st) != 0 ||
                        std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino) !=
                            rootIdentity)) {
      ::close(rootFd);
      errno = ENOENT;  // the path leads elsewhere now
      return -1;
    }
    if (rootFd < 0 || rel.empty()) return rootFd;
    int fd = rootFd;
    std::size_t start = 0;
    while (fd >= 0 && start < rel.size()) {
      std::size_t end = rel.size();
      if (end - start >= kLongestOpenPath) {
        end = rel.rfind('/', start + kLongestOpenPath);
        if (end == std::string::npos || end <= start) {
          ::close(fd);
          errno = ENAMETOOLONG;
          return -1;
        }
      }
      const int next = OpenBelow(fd, rel.substr(start, end - start));
      const int e = errno;
      ::close(fd);
      errno = e;
      fd = next;
      start = end + 1;
    }
    return fd;
  }

  // The folder `rel` below the folder open as `dir`, no component a link.
  int OpenBelow(int dir, const std::string& rel) const {
    open_how how{};
    how.flags = kFolderOpen;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
    // A kernel without openat2: a component at a time.
    int at = dir;
    for (std::size_t start = 0; at >= 0 && start <= rel.size();) {
      const std::size_t slash = std::min(rel.find('/', start), rel.size());
      const int next = services.openAt(at, rel.substr(start, slash - start).c_str(),
                                       kFolderOpen | O_NOFOLLOW);
      const int e = errno;
      if (at != dir) ::close(at);
      errno = e;
      at = next;
      start = slash + 1;
    }
    return at;
  }

  // A folder that could not be opened for listing: gone or not a folder any
  // more is nothing to tell; anything else is named in a notice, once.
  void Unopenable(const std::string& rel, int e) {
    if (e == ENOENT || e == ENOTDIR || e == ELOOP) return;
    if (e == EMFILE || e == ENFILE) {
      noDescriptors.insert(rel);
      ArmRetryOnce(services.now());
    }
    if (!denied.insert(rel).second) return;
    const WinError code = WinErrorFromErrno(e);
    notices.push_back({code, "Cannot watch " + Full(rel) + ": " + SystemMessage(code),
                       "UNWATCHED"});
  }

  enum class Watched { New, Known, OverLimit, Failed };

  // Watches the folder open as `fd`, at `node`, through the descriptor: the
  // watch is on the very folder that is listed, whatever its path has become
  // and however long it is. Known when the folder was watched at this path
  // already.
  Watched AddWatch(int ifd, int fd, FolderTree::Node* node) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    int wd = services.addWatch(ifd, proc, mask & ~IN_DONT_FOLLOW);
    if (wd < 0 && errno == ENOENT) {  // no /proc: by path, where one can name it
      const std::string full = Full(FolderTree::Path(node));
      if (full.size() < kLongestOpenPath) wd = services.addWatch(ifd, full.c_str(), mask);
    }
    if (wd < 0) {
      const int e = errno;
      if (e == ENOSPC || e == ENOMEM) {
        overLimit.insert(FolderTree::Path(node));
        return Watched::OverLimit;
      }
      Unopenable(FolderTree::Path(node), e);
      return Watched::Failed;
    }
    FolderTree::Node* before = folders.Place(wd, node);
    // Watched elsewhere before (moved meanwhile): the node it leaves may go.
    // Not one above this node, which the walk is in.
    if (before != nullptr && before != node && !FolderTree::Within(node, before)) {
      folders.Prune(before);
    }
    if (!overLimit.empty() || !denied.empty()) {
      const std::string path = FolderTree::Path(node);
      overLimit.erase(path);
      denied.erase(path);
    }
    Claim(wd);
    return before == node ? Watched::Known : Watched::New;
  }

  bool ReportsFiles() const { return filter == 0 || (filter & notify::kFileName) != 0; }

  // Watches `rel` and every real folder below it; the folders below and the
  // files found in each watched folder get action-1 records when `report`.
  // A folder the watch limit leaves out reports nothing of what it holds:
  // that comes once it is watched late. `late`: a walk of a folder left out
  // before, which ends where the limit is met again (setting `limitMet`),
  // leaving what it had not reached to the next retry.
  void WatchTree(int ifd, const std::string& rel, bool report, bool late = false) {
    const int fd = OpenFolder(rel);
    if (fd < 0) {
      overLimit.erase(rel);  // gone (or moved on) while it was not watched
      Unopenable(rel, errno);
      return;
    }
    WatchFrom(ifd, fd, rel, folders.At(rel, true), report, true, late);
  }

  // The same for the folder open as `fd` (taken over), at `rel` and `node`,
  // watched first when `watchFirst`. Depth first, every folder opened
  // relative to its parent; each folder is listed whole when it is entered.
  // The descriptors of the first kHeldLevels levels stay open while the
  // walk is below them; a deeper folder's is closed while the walk is in one
  // of its sub-folders, and opened again from that sub-folder (or by its
  // path) for the next one. So a deep tree costs per folder what a shallow
  // one does, in time, descriptors and memory. A folder that cannot be
  // opened or listed for want of descriptors is put off until the walk is
  // done, and named in a notice when it fails again.
  void WatchFrom(int ifd, int fd, const std::string& rel, FolderTree::Node* node, bool report,
                 bool watchFirst, bool late = false) {
    constexpr std::size_t kHeldLevels = 16;
    struct Level {
      int fd;  // -1 while the walk is below it (deeper than kHeldLevels)
      FolderTree::Node* node;
      std::size_t pathLength;  // its path: the first pathLength bytes of `path`
      dev_t device;
      ino_t inode;
      std::vector<std::string> subs;
      std::size_t next = 0;
    };
    const bool files = report && ReportsFiles();
    std::vector<Level> levels;
    std::string path = rel;          // of the folder entered, or of the top level
    std::vector<std::string> later;  // out of descriptors: opened once the walk is done
    const auto putOff = [&](int e) {
      if ((e == EMFILE || e == ENFILE) && !levels.empty()) {
        later.push_back(path);
      } else {
        Unopenable(path, e);
      }
    };
    // Whether the folder open as `dirFd`, at `path`, became a level.
    const auto enter = [&](int dirFd, FolderTree::Node* dirNode, bool watch) {
      const Watched watched = watch ? AddWatch(ifd, dirFd, dirNode) : Watched::New;
      // A walk for changes (`report`) leaves out a sub-folder watched at its
      // path already: the walk that watched it went through it, and what was
      // made in it since has changes of its own. A chain of folders made one
      // in another then costs one walk, not one per level.
      if (watched == Watched::Known && report && !levels.empty()) {
        ::close(dirFd);
        return false;
      }
      if (watched == Watched::OverLimit && late) {
        ::close(dirFd);
        limitMet = true;
        return false;
      }
      // Left out at the limit: listed only for the sub-folders, each tried
      // (and counted) in turn.
      const bool quiet = watched == Watched::OverLimit;
      struct stat opened {};
      fstat(dirFd, &opened);
      const int listFd = dup(dirFd);
      DIR* d = listFd < 0 ? nullptr : fdopendir(listFd);
      if (d == nullptr) {
        const int e = errno;
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        putOff(e);
        return false;
      }
      Level level{dirFd, dirNode, path.size(), opened.st_dev, opened.st_ino, {}};
      while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!IsFolderEntry(d, e)) {
          // A file made before this watch existed has no event of its own
          // on this handle; the other handle's walk of the folder may come
          // before this watch, so the listing reports it here. It may have
          // been made after changes elsewhere that the kernel still holds
          // for this drain, so it is queued after them, at the drain's end.
          if (files && !quiet) {
            listedFiles.push_back({notify::kActionAdded, false, Join(path, name)});
            listedNames.insert(listedFiles.back().name);
            ++listings;
          }
          continue;
        }
        if (report && !quiet) changes.push_back({notify::kActionAdded, true, Join(path, name)});
        level.subs.emplace_back(name);
      }
      closedir(d);
      levels.push_back(std::move(level));
      return true;
    };
    // The level on top again, after the walk of one of its sub-folders (open
    // as `subFd`), when its descriptor was closed: from the sub-folder's
    // "..", which leads to it whatever the levels above were renamed to; else
    // (the sub-folder moved away) a component at a time from the deepest
    // level still open, following no link, each level's device and inode
    // checked. When neither leads to it, the sub-folders it has left are
    // named in notices.
    const auto reopen = [&](std::size_t index, int subFd) {
      Level& level = levels[index];
      struct stat st {};
      const auto same = [&](int fd2, const Level& l) {
        return fd2 >= 0 && fstat(fd2, &st) == 0 && st.st_dev == l.device && st.st_ino == l.inode;
      };
      int again = subFd >= 0 ? services.openAt(subFd, "..", kFolderOpen) : -1;
      int e = again < 0 ? errno : 0;
      if (!same(again, level)) {
        if (again >= 0) ::close(again);
        std::size_t held = index;
        while (held > 0 && levels[held].fd < 0) --held;
        again = levels[held].fd >= 0 ? dup(levels[held].fd) : -1;
        e = again < 0 ? errno : 0;
        for (std::size_t k = held + 1; again >= 0 && k <= index; ++k) {
          const int next =
              services.openAt(again, levels[k].node->name.c_str(), kFolderOpen | O_NOFOLLOW);
          e = next < 0 ? errno : 0;
          ::close(again);
          again = next;
          if (!same(again, levels[k])) {
            if (again >= 0) ::close(again);
            again = -1;
          }
        }
      }
      if (again < 0) {
        const std::string levelPath = path.substr(0, level.pathLength);
        for (; level.next < level.subs.size(); ++level.next) {
          const std::string sub = Join(levelPath, level.subs[level.next]);
          if (e == EMFILE || e == ENFILE) {
            later.push_back(sub);  // out of descriptors: put off
          } else {
            const WinError code = WinErrorFromErrno(e == 0 ? ENOENT : e);
            notices.push_back({code,
                               "Cannot watch " + Full(sub) +
                                   ": its folder moved while it was walked",
                               "UNWATCHED"});
          }
        }
      }
      level.fd = again;
    };
    enter(fd, node, watchFirst);
    while (!levels.empty()) {
      if (limitMet) {
        // The limit holds again: the folders not reached yet are left out
        // with the rest, and walked when they are watched late.
        for (Level& level : levels) {
          const std::string levelPath = path.substr(0, level.pathLength);
          for (; level.next < level.subs.size(); ++level.next) {
            overLimit.insert(Join(levelPath, level.subs[level.next]));
          }
          if (level.fd >= 0) ::close(level.fd);
        }
        levels.clear();
        break;
      }
      Level& top = levels.back();
      path.resize(top.pathLength);
      if (top.next == top.subs.size()) {
        const int doneFd = top.fd;
        FolderTree::Node* doneNode = top.node;
        levels.pop_back();
        // Reopened also when none of its sub-folders is left: its ".." is
        // the way back to the level above.
        if (!levels.empty() && levels.back().fd < 0) {
          path.resize(levels.back().pathLength);
          reopen(levels.size() - 1, doneFd);
        }
        if (doneFd >= 0) ::close(doneFd);
        folders.Drop(doneNode);  // a folder left out, with nothing watched below
        continue;
      }
      const std::string& name = top.subs[top.next++];
      FolderTree::Node* parentNode = top.node;
      const int subFd = services.openAt(top.fd, name.c_str(), kFolderOpen | O_NOFOLLOW);
      const int e = errno;
      if (!path.empty()) path.push_back('/');
      path.append(name);
      if (subFd < 0) {
        putOff(e);
        continue;
      }
      FolderTree::Node* subNode = folders.Child(parentNode, name);
      if (!enter(subFd, subNode, true)) {
        folders.Drop(subNode);
        continue;
      }
      if (levels.size() > kHeldLevels + 1) {
        Level& parent = levels[levels.size() - 2];
        ::close(parent.fd);
        parent.fd = -1;
      }
    }
    for (const std::string& sub : later) {
      if (limitMet) {
        overLimit.insert(sub);
      } else {
        WatchTree(ifd, sub, report, late);
      }
    }
  }

  // Watches every real folder below the root that lacks a watch (and gives
  // every watched one its present path), reporting nothing.
  void WatchSubfolders(int ifd, int rootFd = -1) {
    const int fd = rootFd >= 0 ? rootFd : OpenFolder("");
    if (fd < 0) return;
    WatchFrom(ifd, fd, "", folders.Root(), false, false);
  }

  // After a walk: the folders left unwatched at the limit are told (again
  // whenever there are more of them than told before), and tried again later.
  void NoteLimit(std::chrono::steady_clock::time_point now) {
    if (!noDescriptors.empty()) ArmRetryOnce(now);
    if (overLimit.empty()) return;
    if (overLimit.size() > limitNoticed) {
      limitNoticed = overLimit.size();
      notices.push_back({kQuotaExceeded,
                         "The limit of inotify watches (fs.inotify.max_user_watches) is reached: " +
                             std::to_string(overLimit.size()) +
                             (overLimit.size() == 1 ? " folder is" : " folders are") +
                             " not watched",
                         "WATCH_LIMIT"});
    }
    ArmRetryOnce(now);
  }

  void ArmRetryOnce(std::chrono::steady_clock::time_point now) {
    if (!retryArmed) {
      retryArmed = true;
      retryDue = now + kRetryDelay;
    }
  }

  // The outermost of `paths`: a folder below another one is walked with it.
  // (Not by comparing with the folder kept last: in byte order "x-1" comes
  // between "x" and "x/y".)
  static std::vector<std::string> Outermost(const std::set<std::string>& paths) {
    std::vector<std::string> pending;
    std::unordered_set<std::string_view> kept;
    for (const std::string& rel : paths) {
      bool below = false;
      for (std::size_t slash = rel.find('/'); slash != std::string::npos && !below;
           slash = rel.find('/', slash + 1)) {
        below = kept.count(std::string_view(rel).substr(0, slash)) != 0;
      }
      if (below) continue;
      pending.push_back(rel);
      kept.insert(rel);
    }
    return pending;
  }

  // Due: the folders left unwatched at the limit are watched, outermost
  // first, each walked as a new folder is (its files and sub-folders
  // reported: what was made in it while it was not watched has no event of
  // its own), until the limit is met again. Folders watched already are not
  // walked again. So are those put off for want of descriptors, until one
  // still cannot be opened.
  void RetryOverLimit(int ifd, std::chrono::steady_clock::time_point now) {
    if (!retryArmed || now < retryDue) return;
    retryArmed = false;
    limitMet = false;
    for (const std::string& rel : Outermost(noDescriptors)) {
      noDescriptors.erase(rel);
      WatchTree(ifd, rel, true, true);
      if (noDescriptors.count(rel) != 0 || limitMet) break;  // none free yet
    }
    for (const std::string& rel : Outermost(overLimit)) {
      // One an earlier walk watched (or found gone) is not walked again.
      if (overLimit.count(rel) == 0) continue;
      WatchTree(ifd, rel, true, true);
      if (limitMet) break;
    }
    limitMet = false;
    if (overLimit.empty()) limitNoticed = 0;
    NoteLimit(now);
  }

  // The watches of `rel` and the folders below it.
  std::vector<int> WatchesUnder(const std::string& rel) {
    const FolderTree::Node* node = folders.At(rel, false);
    if (node == nullptr) return {};
    std::vector<int> found = FolderTree::WatchesBelow(node);
    std::erase(found, rootWatch);
    return found;
  }

  // A watch added (again) for a folder in the tree, or given a new path in
  // it, is no held move-out's.
  void Claim(int wd) {
    for (Held& h : held) std::erase(h.watches, wd);
  }

  // The kernel lost events: every folder made meanwhile is watched now.
  void Overflowed(int fd) {
    QueueListed();
    ReleaseHeld(fd, true);
    changes.push_back({0, false, {}});
    WatchSubfolders(fd);
  }

  void Unwatch(int fd, const std::vector<int>& watches) {
    for (const int wd : watches) {
      if (wd == rootWatch || !folders.Erase(wd)) continue;
      services.removeWatch(fd, wd);
    }
  }

  // False when the folder was not watched (it went before its watch came).
  bool Rename(const std::string& from, const std::string& to) {
    bool found = false;
    FolderTree::Node* moved = from.empty() ? nullptr : folders.At(from, false);
    if (moved != nullptr) {
      found = !moved->watches.empty();
      const std::size_t slash = to.rfind('/');
      FolderTree::Node* parent = folders.At(
          slash == std::string::npos ? std::string_view() : std::string_view(to).substr(0, slash),
          true);
      if (!FolderTree::Within(parent, moved)) {
        for (const int wd : FolderTree::WatchesBelow(moved)) Claim(wd);
        FolderTree::Node* left = moved->parent;
        folders.Move(moved, parent, slash == std::string::npos ? to : to.substr(slash + 1));
        folders.Prune(left);
      }
      folders.Prune(parent);
    }
    RepathSet(overLimit, from, to);
    RepathSet(denied, from, to);
    RepathSet(noDescriptors, from, to);
    return found;
  }

  static void RepathSet(std::set<std::string>& paths, const std::string& from,
                        const std::string& to) {
    std::vector<std::string> moved;
    for (auto it = paths.lower_bound(from); it != paths.end() && it->starts_with(from);) {
      if (Under(*it, from)) {
        moved.push_back(to + it->substr(from.size()));
        it = paths.erase(it);
      } else {
        ++it;
      }
    }
    paths.insert(moved.begin(), moved.end());
  }

  // The files listings found under `folder`, out of the listing queue.
  std::vector<Change> TakeListedUnder(const std::string& folder) {
    std::vector<Change> taken;
    if (listedFiles.empty()) return taken;
    std::deque<Change> kept;
    for (Change& c : listedFiles) {
      if (Under(c.name, folder)) {
        listedNames.erase(c.name);
        taken.push_back(std::move(c));
      } else {
        kept.push_back(std::move(c));
      }
    }
    listedFiles = std::move(kept);
    return taken;
  }

  // Listed files of a folder renamed from `from` to `to` take the new name:
  // a listing joins the names it reads to the path the folder had when it
  // was opened, and an add never names a path that does not lead to the file.
  void RelistUnder(std::vector<Change> files, const std::string& from, const std::string& to) {
    for (Change& c : TakeListedUnder(from)) files.push_back(std::move(c));
    for (Change& c : files) {
      if (Under(c.name, from)) c.name = to + c.name.substr(from.size());
      listedNames.insert(c.name);
      listedFiles.push_back(std::move(c));
    }
  }

  // The queued place of the held move-out with `cookie` (the end when it has
  // none). Searched from the back: a drain under a stream of renames queues
  // thousands of changes, and a move-in mostly follows its move-out at once.
  std::deque<Change>::iterator HeldPlace(std::uint32_t cookie) {
    for (auto it = changes.end(); it != changes.begin();) {
      --it;
      if (it->action == kActionHeld && it->cookie == cookie) return it;
    }
    return changes.end();
  }

  // A change of a file that a listing found in this drain: the listing's add
  // goes first.
  void QueueListedFirst(const std::string& rel) {
    if (std::optional<Change> listed = TakeListed(rel)) changes.push_back(std::move(*listed));
  }

  // The listing's add of `rel`, out of the listing queue.
  std::optional<Change> TakeListed(const std::string& rel) {
    if (listedNames.erase(rel) == 0) return std::nullopt;
    for (auto it = listedFiles.begin(); it != listedFiles.end(); ++it) {
      if (it->name == rel) {
        Change taken = std::move(*it);
        listedFiles.erase(it);
        return taken;
      }
    }
    return std::nullopt;
  }

  // The files that listings found, after what the drain read.
  void QueueListed() {
    changes.insert(changes.end(), std::make_move_iterator(listedFiles.begin()),
                   std::make_move_iterator(listedFiles.end()));
    listedFiles.clear();
    listedNames.clear();
  }

  // Held move-outs that are due become removals, in their place. Only the
  // watches still held go: one the tree has claimed back since is live.
  void ReleaseHeld(int fd, bool all) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = held.begin(); it != held.end();) {
      if (all || it->due <= now) {
        const auto place = HeldPlace(it->cookie);
        if (place != changes.end()) place->action = notify::kActionRemoved;
        const std::vector<int> watches = std::move(it->watches);
        it = held.erase(it);
        Unwatch(fd, watches);
      } else {
        ++it;
      }
    }
  }

  // Gives up the watch of the deepest watched sub-folder (none below it is
  // watched) for another handle's root: the folder is left out as at the
  // limit, told and tried again. False when only the root is watched.
  bool GiveUpWatch(int ifd) {
    FolderTree::Node* deepest = nullptr;
    std::size_t deepestDepth = 0;
    std::vector<std::pair<FolderTree::Node*, std::size_t>> pending{{folders.Root(), 0}};
    while (!pending.empty()) {
      auto [node, depth] = pending.back();
      pending.pop_back();
      if (depth > deepestDepth && !node->watches.empty()) {
        deepest = node;
        deepestDepth = depth;
      }
      for (const auto& [name, child] : node->children) pending.emplace_back(child.get(), depth + 1);
    }
    if (deepest == nullptr) return false;
    const std::string rel = FolderTree::Path(deepest);
    Unwatch(ifd, std::vector<int>(deepest->watches));
    overLimit.insert(rel);
    NoteLimit(services.now());
    return true;
  }
};

namespace {

// The open handles of the process, each with the descriptors its root's
// watch and retry use, for a root that meets the limit (see Open).
struct OpenHandle {
  DirectoryChangeHandle::State* state;
  int inotify;
  int wakeTimer;
  int retryTimer;
};
std::mutex g_openMutex;
std::vector<OpenHandle> g_open;  // guarded

void ArmTimer(int timer, std::chrono::steady_clock::duration left) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::max(left, std::chrono::steady_clock::duration(1)))
                      .count();
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  timerfd_settime(timer, 0, &due, nullptr);
}

// The root's watch on `ifd` at the limit: another handle on the same folder
// gives up a sub-folder's watch under its lock, and the root takes it there,
// before that handle's retry could take it back. -1 (errno ENOSPC) when none
// has one to give.
int WatchRootFromOthers(const DirectoryChangeServices& services, int ifd, const char* path,
                        std::uint32_t mask, std::pair<std::uint64_t, std::uint64_t> identity) {
  std::lock_guard openLock(g_openMutex);
  for (const OpenHandle& other : g_open) {
    DirectoryChangeHandle::State& o = *other.state;
    std::lock_guard lock(o.mutex);
    if (o.closed || o.rootIdentity != identity) continue;
    // A few at most: a watch given up and taken by another process meanwhile
    // does not strip the handle of every watch.
    for (int tries = 0; tries < 3 && o.GiveUpWatch(other.inotify); ++tries) {
      const int wd = services.addWatch(ifd, path, mask);
      // Its notice and its retry: the handle's reader pumps at once.
      ArmTimer(other.retryTimer, o.retryDue - o.services.now());
      ArmTimer(other.wakeTimer, std::chrono::steady_clock::duration(1));
      if (wd >= 0 || (errno != ENOSPC && errno != ENOMEM)) return wd;
    }
  }
  errno = ENOSPC;
  return -1;
}

}  // namespace

std::shared_ptr<DirectoryChangeHandle> DirectoryChangeHandle::Open(
    const std::string& root, WinError& error, std::uint32_t filter,
    DirectoryChangeServices services) {
  std::shared_ptr<DirectoryChangeHandle> handle(new DirectoryChangeHandle());
  handle->state_ = std::make_unique<State>();
  State& s = *handle->state_;
  if (!services.addWatch) services.addWatch = inotify_add_watch;
  if (!services.removeWatch) services.removeWatch = inotify_rm_watch;
  if (!services.openAt) {
    services.openAt = [](int dir, const char* path, int flags) { return openat(dir, path, flags); };
  }
  if (!services.now) services.now = [] { return std::chrono::steady_clock::now(); };
  s.services = std::move(services);
  s.root = root;
  // A handle whose reads keep no modification never asks the kernel for
  // writes: a folder-name handle would otherwise take in, and drop, every
  // write of every file in the tree. Attribute changes stay (a folder that
  // could not be opened is tried again on one).
  constexpr std::uint32_t kModifications =
      notify::kAttributes | notify::kSize | notify::kLastWrite | notify::kSecurity;
  if (filter != 0 && (filter & kModifications) == 0) s.mask &= ~IN_MODIFY;
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  handle->inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (handle->inotify_ < 0) {
    error = (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? kQuotaExceeded
                                                                    : WinErrorFromErrno(errno);
    return nullptr;
  }
  // The root itself may be reached through a link; folders below it are not.
  // It is opened once: its identity, its watch and the walk below it all come
  // from that descriptor, so a link re-pointed (or a file system mounted on
  // it) meanwhile cannot give the handle one folder's identity and another's
  // changes.
  const int rootFd = open(s.root.c_str(), kFolderOpen);
  struct stat rootStat {};
  if (rootFd >= 0 && fstat(rootFd, &rootStat) == 0) {
    s.rootIdentity = {static_cast<std::uint64_t>(rootStat.st_dev),
                      static_cast<std::uint64_t>(rootStat.st_ino)};
  }
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(rootFd);
  // Without /proc the watch goes by the path.
  const char* watched = byDescriptor.c_str();
  int wd = rootFd < 0 ? -1
                      : s.services.addWatch(handle->inotify_, watched, s.mask & ~IN_DONT_FOLLOW);
  if (wd < 0 && rootFd >= 0 && errno == ENOENT) {
    watched = s.root.c_str();
    wd = s.services.addWatch(handle->inotify_, watched, s.mask & ~IN_DONT_FOLLOW);
  }
  if (wd < 0 && rootFd >= 0 && (errno == ENOSPC || errno == ENOMEM)) {
    wd = WatchRootFromOthers(s.services, handle->inotify_, watched, s.mask & ~IN_DONT_FOLLOW,
                             s.rootIdentity);
  }
  if (wd < 0) {
    const int e = errno;
    if (rootFd >= 0) ::close(rootFd);
    struct stat st {};
    if (e == ENOSPC || e == ENOMEM) {
      error = kQuotaExceeded;
    } else if (e == ENOTDIR && stat(s.root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      error = kDirectory;
    } else {
      error = OpenErrorFromErrno(s.root.c_str(), e);
    }
    return nullptr;
  }
  s.rootWatch = wd;
  s.folders.Place(wd, s.folders.Root());
  handle->timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  handle->retryTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  handle->epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (handle->timer_ < 0 || handle->retryTimer_ < 0 || handle->epoll_ < 0) {
    ::close(rootFd);
    error = kQuotaExceeded;
    return nullptr;
  }
  for (const int fd : {handle->inotify_, handle->timer_, handle->retryTimer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(handle->epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  // Sub-folders: watched, not reported. Those the watch limit leaves out
  // are told and tried again later; the handle works with what it has.
  s.WatchSubfolders(handle->inotify_, rootFd);
  s.NoteLimit(s.services.now());
  handle->ArmRetry();
  {
    std::lock_guard openLock(g_openMutex);
    g_open.push_back({&s, handle->inotify_, handle->timer_, handle->retryTimer_});
  }
  error = error::kSuccess;
  return handle;
}

DirectoryChangeHandle::~DirectoryChangeHandle() {
  {
    std::lock_guard openLock(g_openMutex);
    std::erase_if(g_open, [&](const OpenHandle& h) { return h.state == state_.get(); });
  }
  for (const int fd : {epoll_, timer_, retryTimer_, inotify_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DirectoryChangeHandle::Drain() {
  State& s = *state_;
  std::uint64_t expirations = 0;
  while (read(timer_, &expirations, sizeof expirations) > 0) {
  }
  while (read(retryTimer_, &expirations, sizeof expirations) > 0) {
  }
  // Before the kernel is read: a folder renamed while it is listed is then
  // seen in this drain (see below).
  s.RetryOverLimit(inotify_, s.services.now());
  alignas(inotify_event) char buf[64 * 1024];
  for (bool more = true; more;) {
    const std::uint64_t listedBefore = s.listings;
    const ssize_t n = read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    // A read hands out every queued event that fits: one that left room for
    // the largest event emptied the queue. What the kernel records after it
    // waits for the next drain (the descriptor stays readable), instead of
    // being chased one event per read while changes go on being made. A
    // listing made while this read's events are taken in needs one such read
    // after it, though: a folder renamed while it was listed must be seen in
    // the drain that queues the listed names (see QueueListed).
    more = static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 > sizeof buf;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (s.rootMoved) continue;  // changes in the tree now elsewhere
      if (ev->mask & IN_Q_OVERFLOW) {
        s.Overflowed(inotify_);
        continue;
      }
      FolderTree::Node* const folder = s.folders.NodeOf(ev->wd);
      if (folder == nullptr) continue;  // a folder no longer watched
      if (ev->wd == s.rootWatch &&
          (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        s.rootGone = true;
        if (ev->mask & IN_MOVE_SELF) s.rootMoved = true;
        continue;
      }
      if (ev->mask & IN_UNMOUNT) s.unmounted.insert(ev->wd);
      if (ev->mask & IN_IGNORED) {
        // The watch ended. After an unmount the folder left at the path is
        // watched, and what it holds reported. (A folder removed or renamed
        // over needs nothing: what stands at its path now has a watch, or a
        // creation of its own to come.)
        const std::string path = FolderTree::Path(folder);
        s.folders.Erase(ev->wd);
        if (s.unmounted.erase(ev->wd) != 0) s.WatchTree(inotify_, path, true);
        continue;
      }
      if (ev->mask & IN_UNMOUNT) continue;  // its IN_IGNORED follows
      if (ev->len == 0) continue;  // a folder's own event; its parent reports it by name
      const bool isDir = (ev->mask & IN_ISDIR) != 0;
      if (isDir && (ev->mask & IN_ATTRIB) != 0 && !s.denied.empty()) {
        // A folder that could not be opened may be open to the watch now:
        // watched and walked again (a failure is told again).
        const std::string rel = Join(FolderTree::Path(folder), ev->name);
        if (s.denied.erase(rel) != 0) s.WatchTree(inotify_, rel, true);
      }
      // A change that the handle's reads drop anyway, and that changes no
      // watch (a file's, or a folder's modification), is dropped here: a
      // folder-name handle sees every file change of the tree and would
      // otherwise queue each one for nothing. Until the first read the
      // filter is not known, and everything is queued.
      const bool modified = (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVE)) == 0;
      if (s.filter != 0 && (!isDir || modified) &&
          !Kept({modified ? notify::kActionModified : notify::kActionAdded, isDir, {}},
                s.filter)) {
        continue;
      }
      const std::string rel = Join(FolderTree::Path(folder), ev->name);
      if ((ev->mask & IN_CREATE) == 0) s.QueueListedFirst(rel);
      if (ev->mask & IN_CREATE) {
        // A file a listing in this drain found, made after its folder's
        // watch: the listing saw the creation that this event tells.
        s.TakeListed(rel);
        s.changes.push_back({notify::kActionAdded, isDir, rel});
        if (isDir) s.WatchTree(inotify_, rel, true);
      } else if (ev->mask & IN_DELETE) {
        // Files listed in a folder that is gone now went with it.
        if (isDir) s.TakeListedUnder(rel);
        s.changes.push_back({notify::kActionRemoved, isDir, rel});
      } else if (ev->mask & (IN_MODIFY | IN_ATTRIB)) {
        s.changes.push_back({notify::kActionModified, isDir, rel});
      } else if (ev->mask & IN_MOVED_FROM) {
        s.changes.push_back({kActionHeld, isDir, rel, ev->cookie});
        s.held.push_back({ev->cookie, isDir, rel, std::chrono::steady_clock::now() + kPairWait,
                          isDir ? s.WatchesUnder(rel) : std::vector<int>{},
                          isDir ? s.TakeListedUnder(rel) : std::vector<Change>{}});
      } else if (ev->mask & IN_MOVED_TO) {
        auto from = s.held.begin();
        while (from != s.held.end() && from->cookie != ev->cookie) ++from;
        if (from != s.held.end()) {
          // The pair takes the move-out's place.
          auto place = s.HeldPlace(from->cookie);
          if (place == s.changes.end()) {
            place = s.changes.insert(place, {notify::kActionRenamedOld, from->isDir, from->name});
          } else {
            place->action = notify::kActionRenamedOld;
          }
          s.changes.insert(std::next(place), {notify::kActionRenamedNew, isDir, rel});
          const std::string oldName = std::move(from->name);
          std::vector<Change> listed = std::move(from->listed);
          s.held.erase(from);
          if (isDir) {
            if (!s.Rename(oldName, rel)) s.WatchTree(inotify_, rel, false);
            s.RelistUnder(std::move(listed), oldName, rel);
          }
        } else {
          s.changes.push_back({notify::kActionAdded, isDir, rel});
          if (isDir) s.WatchTree(inotify_, rel, false);
        }
      }
    }
    if (s.listings != listedBefore) more = true;
  }
  // The read loop ended on an empty queue after the last listing: whatever
  // happened before that listing is queued now, so its files come after it.
  s.QueueListed();
  s.ReleaseHeld(inotify_, false);
  s.NoteLimit(s.services.now());
  ArmRetry();
  if (!s.held.empty()) {
    itimerspec due{};
    due.it_value.tv_nsec = std::chrono::nanoseconds(kPairWait).count();
    timerfd_settime(timer_, 0, &due, nullptr);
  }
}

// Fills the pending read from the queue; true when it completes now.
bool DirectoryChangeHandle::TryComplete(Completion& done, WinError& error, std::uint32_t& bytes) {
  State& s = *state_;
  if (!s.done) return false;
  std::vector<std::byte> out;
  std::size_t lastStart = 0;
  bool any = false;
  while (!s.changes.empty()) {
    const Change& c = s.changes.front();
    if (c.action == kActionHeld) break;  // nothing behind a held move-out goes first
    if (c.action == 0) {
      if (any) break;  // the records before the overflow first
      s.changes.pop_front();
      error = error::kSuccess;
      bytes = 0;
      done = std::exchange(s.done, nullptr);
      return true;
    }
    if (!Kept(c, s.filter)) {
      s.changes.pop_front();
      continue;
    }
    const std::u16string name = NameToRecordText(c.name);
    const std::size_t length = (12 + name.size() * 2 + 3) & ~std::size_t{3};
    if (out.size() + length > s.size) {
      if (!any) {  // a record larger than the whole buffer: lost as by an overflow
        s.changes.pop_front();
        error = error::kSuccess;
        bytes = 0;
        done = std::exchange(s.done, nullptr);
        return true;
      }
      break;
    }
    if (any) {
      const auto next = static_cast<std::uint32_t>(out.size() - lastStart);
      std::memcpy(out.data() + lastStart, &next, 4);
    }
    lastStart = out.size();
    const std::uint32_t head[3] = {0, c.action, static_cast<std::uint32_t>(name.size() * 2)};
    const auto* h = reinterpret_cast<const std::byte*>(head);
    out.insert(out.end(), h, h + sizeof head);
    Append16(out, name);
    out.resize(lastStart + length, std::byte{0});
    any = true;
    s.changes.pop_front();
  }
  if (any) {
    std::memcpy(s.buffer, out.data(), out.size());
    error = error::kSuccess;
    bytes = static_cast<std::uint32_t>(out.size());
    done = std::exchange(s.done, nullptr);
    return true;
  }
  if (s.rootGone && s.changes.empty()) {
    // Deleted: access denied; moved away: the root is no longer found at its
    // path.
    error = s.rootMoved ? error::kFileNotFound : error::kAccessDenied;
    bytes = 0;
    done = std::exchange(s.done, nullptr);
    return true;
  }
  return false;
}

WinError DirectoryChangeHandle::Read(std::byte* buffer, std::uint32_t size, std::uint32_t filter,
                                     Completion done) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return error::kInvalidHandle;
  if (state_->done) return error::kInvalidParameter;
  state_->buffer = buffer;
  state_->size = size;
  state_->filter = filter;
  state_->done = std::move(done);
  return error::kSuccess;
}

void DirectoryChangeHandle::Pump() {
  Completion done;
  WinError error = 0;
  std::uint32_t bytes = 0;
  bool completes = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    Drain();
    completes = TryComplete(done, error, bytes);
  }
  DeliverNotices();
  if (completes) done(error, bytes);
}

void DirectoryChangeHandle::ArmRetry() {
  const State& s = *state_;
  if (s.retryArmed) ArmTimer(retryTimer_, s.retryDue - s.services.now());
}

// Hands the notices given so far to the sink, in order; one thread at a time,
// so none overtakes another.
void DirectoryChangeHandle::DeliverNotices() {
  std::lock_guard sinkLock(sinkMutex_);
  if (!sink_) return;
  std::vector<Notice> notices;
  {
    std::lock_guard lock(state_->mutex);
    notices = std::exchange(state_->notices, {});
  }
  for (const Notice& n : notices) sink_(n);
}

void DirectoryChangeHandle::SetNoticeSink(NoticeSink sink) {
  {
    std::lock_guard sinkLock(sinkMutex_);
    sink_ = std::move(sink);
  }
  DeliverNotices();
}

std::pair<std::uint64_t, std::uint64_t> DirectoryChangeHandle::RootIdentity() const {
  std::lock_guard lock(state_->mutex);
  return state_->rootIdentity;
}

bool DirectoryChangeHandle::Cancel() {
  Completion done;
  {
    std::lock_guard lock(state_->mutex);
    done = std::exchange(state_->done, nullptr);
  }
  if (!done) return false;
  done(error::kOperationAborted, 0);
  return true;
}

void DirectoryChangeHandle::Close() {
  Completion done;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    done = std::exchange(state_->done, nullptr);
  }
  if (done) done(error::kOperationAborted, 0);
}

void DirectoryChangeHandle::CatchUp() {
  bool queued = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    Drain();
    queued = !state_->changes.empty();
  }
  DeliverNotices();
  if (!queued) return;
  // Readable at once: the reader's thread pumps and hands the records out.
  itimerspec due{};
  due.it_value.tv_nsec = 1;
  timerfd_settime(timer_, 0, &due, nullptr);
}

void DirectoryChangeHandle::InjectOverflow() {
  {
    std::lock_guard lock(state_->mutex);
    Drain();  // what the kernel holds came first
    state_->Overflowed(inotify_);
  }
  // Wakes a reader waiting on the descriptor.
  itimerspec due{};
  due.it_value.tv_nsec = 1;
  timerfd_settime(timer_, 0, &due, nullptr);
}

std::size_t DirectoryChangeHandle::WatchedFolders() const {
  std::lock_guard lock(state_->mutex);
  return state_->folders.size();
}

std::u16string NameToRecordText(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string RecordTextToName(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));  // a byte that was not UTF-8
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace pexa::win
