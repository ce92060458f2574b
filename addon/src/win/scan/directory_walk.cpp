#include "scan/directory_walk.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>

#include "files/path_filter.h"
#include "pexa/win/system_error.h"
#include "scan/scan_text.h"

namespace mardel {

namespace {

// ERROR_NO_MORE_FILES: an enumeration that found nothing at all.
constexpr pexa::win::WinError kNoMoreFiles = 18;

std::string Join(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The folder handles that walks' entries hold, in all walks of the process.
std::atomic<int> g_sharedFolders{0};

}  // namespace

int MostSharedFolders() {
  static const int most = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return kMostSharedFolders;
    }
    return std::min<int>(kMostSharedFolders, static_cast<int>(limit.rlim_cur / 4));
  }();
  return most;
}

std::shared_ptr<const pexa::win::FolderHandle> DirectoryWalk::Share(Frame& frame) {
  if (frame.shared) return frame.handle;
  frame.shared = true;
  if (g_sharedFolders.fetch_add(1) >= MostSharedFolders()) {
    g_sharedFolders.fetch_sub(1);
    return nullptr;  // the entries go by their paths
  }
  pexa::win::FolderHandle handle = frame.enumeration.ShareFolder();
  if (!handle) {
    g_sharedFolders.fetch_sub(1);
    return nullptr;
  }
  frame.handle = std::shared_ptr<const pexa::win::FolderHandle>(
      new pexa::win::FolderHandle(std::move(handle)), [](const pexa::win::FolderHandle* h) {
        delete h;
        g_sharedFolders.fetch_sub(1);
      });
  return frame.handle;
}

DirectoryWalk::DirectoryWalk(std::string folder, const std::vector<std::wregex>* levels,
                             std::uint32_t level, bool reportFolders,
                             const std::vector<std::wregex>& ignore)
    : levels_(levels), ignore_(&ignore), reportFolders_(reportFolders) {
  Frame root;
  root.path = std::move(folder);
  root.level = level;
  root.full = levels == nullptr || level >= levels->size();
  stack_.push_back(std::move(root));
}

DirectoryWalk WalkDirectory(std::string folder, bool reportFolders,
                            const std::vector<std::wregex>& ignore) {
  return DirectoryWalk(std::move(folder), nullptr, 0, reportFolders, ignore);
}

DirectoryWalk WalkDirectoryLevels(std::string folder, const std::vector<std::wregex>& levels,
                                  std::uint32_t levelIndex, bool reportFolders,
                                  const std::vector<std::wregex>& ignore) {
  return DirectoryWalk(std::move(folder), &levels, levelIndex, reportFolders, ignore);
}

WalkEntry* DirectoryWalk::Next() {
  try {
    return Advance();
  } catch (const WalkBranchError&) {
    throw;  // only that branch has ended
  } catch (...) {
    stack_.clear();  // finished: every open folder is closed
    throw;
  }
}

pexa::win::WinError DirectoryWalk::Open(Frame& frame) {
  frame.opened = true;
  // A folder below the walked one opens relative to its parent's open
  // folder: depth is no limit.
  Frame* parent = stack_.size() >= 2 && &frame == &stack_.back() && !frame.name.empty()
                      ? &stack_[stack_.size() - 2]
                      : nullptr;
  const pexa::win::WinError code =
      parent != nullptr ? frame.enumeration.OpenIn(parent->enumeration, frame.name, frame.path)
                        : frame.enumeration.Open(frame.path);
  switch (code) {
    case pexa::win::error::kSuccess:
      if (stack_.size() == 1) {
        if (auto id = frame.enumeration.Identity()) entered_.emplace(id->device, id->inode);
      }
      // A listed parent holds no descriptor while the walk is below it (its
      // entries still hold theirs; it shares a new one once back).
      if (parent != nullptr && parent->listed) {
        parent->enumeration.Close();
        parent->handle.reset();
        parent->shared = false;
      }
      return pexa::win::error::kSuccess;
    case pexa::win::error::kPathNotFound:
    case pexa::win::error::kAccessDenied:
    case pexa::win::error::kFilenameExcedRange:  // a path that cannot be named
    case kNoMoreFiles:
      return pexa::win::error::kSuccess;  // an empty sequence: only this branch ends
    case pexa::win::error::kTooManyOpenFiles:
      return code;
    default:
      throw pexa::win::WindowsError(code, text::kFindFirstFile);
  }
}

std::optional<pexa::win::DirectoryEntry> DirectoryWalk::NextOf(Frame& frame) {
  if (!frame.listed) return frame.enumeration.Next();
  if (frame.restAt == frame.rest.size()) return std::nullopt;
  const Listed& listed = frame.rest[frame.restAt++];
  return pexa::win::DirectoryEntry{listed.name, listed.isDirectory};
}

void DirectoryWalk::ListInFull(Frame& frame) {
  frame.listed = true;
  frame.identity = frame.enumeration.Identity();
  while (auto entry = frame.enumeration.Next()) {
    frame.rest.push_back({std::string(entry->name), entry->isDirectory});
  }
}

void DirectoryWalk::Reopen(Frame& frame, const Frame& child) {
  // From the sub-folder, whatever the length of the path; by the path when
  // that sub-folder was reached through a link (its ".." is elsewhere).
  if (child.enumeration.IsOpen() &&
      frame.enumeration.OpenParentOf(child.enumeration) == pexa::win::error::kSuccess &&
      frame.identity && frame.enumeration.Identity() == frame.identity) {
    return;
  }
  if (frame.enumeration.Open(frame.path) != pexa::win::error::kSuccess) {
    frame.enumeration.Close();  // its sub-folders open by their paths
  }
}

WalkEntry* DirectoryWalk::Advance() {
  while (!stack_.empty()) {
    if (!stack_.back().opened) {
      const pexa::win::WinError failed = Open(stack_.back());
      if (failed != pexa::win::error::kSuccess) {
        // Only this folder's branch ends; its parent is not empty.
        stack_.pop_back();
        if (!stack_.empty()) stack_.back().yielded = true;
        throw WalkBranchError(static_cast<int>(failed), pexa::win::WindowsCategory(),
                              std::string(text::kFindFirstFile));
      }
    }
    Frame& top = stack_.back();
    const auto entry = NextOf(top);
    if (!entry) {
      Frame done = std::move(top);
      stack_.pop_back();
      if (stack_.empty()) return nullptr;
      Frame& parent = stack_.back();
      if (parent.listed && !parent.enumeration.IsOpen()) Reopen(parent, done);
      const bool wasEmpty = !done.yielded;
      parent.yielded = true;
      if (wasEmpty) {
        current_ = WalkEntry{std::move(done.path), WalkEntryKind::EmptyFolder};
        return &current_;
      }
      continue;
    }
    const std::string_view name = entry->name;
    if (name == "." || name == "..") continue;
    std::wstring wideName;
    if (!ignore_->empty()) {
      wideName = ToWideText(name);
      if (MatchesAny(*ignore_, wideName)) continue;
    }
    if (!entry->isDirectory) {
      if (!top.full) continue;  // level folders yield no files of their own
      top.yielded = true;
      current_ = WalkEntry{Join(top.path, name), WalkEntryKind::File, Share(top)};
      return &current_;
    }
    Frame nested;
    if (top.full) {
      nested.full = true;
    } else {
      if (wideName.empty()) wideName = ToWideText(name);
      if (!Matches((*levels_)[top.level], wideName)) continue;
      nested.level = top.level + 1;
      nested.full = nested.level >= levels_->size();
    }
    nested.path = Join(top.path, name);
    nested.name.assign(name);
    const auto id = top.enumeration.IsOpen() ? top.enumeration.IdentityOf(nested.name)
                                             : pexa::win::IdentityOf(nested.path.c_str());
    if (id && !entered_.emplace(id->device, id->inode).second) continue;  // entered already
    const bool report = reportFolders_;
    if (report) {
      top.yielded = true;
      current_ = WalkEntry{nested.path, WalkEntryKind::Folder, Share(top)};
    }
    // Deep down, the folder is listed before the walk goes below it, so that
    // it can be closed meanwhile (`name` points into its listing or its
    // enumeration: it is not used past this point).
    if (stack_.size() >= kHeldLevels && !top.listed) ListInFull(top);
    stack_.push_back(std::move(nested));  // `top` is not used past this point
    if (report) return &current_;
  }
  return nullptr;
}

}  // namespace mardel
