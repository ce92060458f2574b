// Classification: a batch's raw change records made into events, filled,
// filtered and queued, and the walk of a new folder.

#include "watch/watch_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/async_scope.h"
#include "pexa/win/file_information.h"
#include "scan/directory_walk.h"
#include "util/console.h"
#include "watch/watch_internal.h"

namespace mardel {

namespace {

namespace win = pexa::win;
using namespace internal;

std::string Relative(const std::string& path, const std::string& root) {
  std::error_code ec;
  const auto canonicalRoot = std::filesystem::weakly_canonical(root, ec);
  const auto canonicalPath = std::filesystem::weakly_canonical(path, ec);
  return canonicalPath.lexically_relative(canonicalRoot).string();
}

// Relative() for the entries of one walk: the root is made canonical once, and
// each folder once; an entry that is not a link is its canonical folder joined
// with its name, so only a link takes the whole way.
class WalkRelative {
 public:
  explicit WalkRelative(const std::string& root) {
    std::error_code ec;
    root_ = std::filesystem::weakly_canonical(root, ec);
  }

  std::string Of(const WalkEntry& entry) {
    const std::size_t slash = entry.path.rfind('/');
    if (slash == std::string::npos) return Relative(entry.path, root_.string());
    const std::string_view folder(entry.path.data(), slash);
    const char* name = entry.path.c_str() + slash + 1;
    char target[1];
    const bool link = entry.folder ? readlinkat(entry.folder->Get(), name, target, 1) >= 0
                                   : readlink(entry.path.c_str(), target, 1) >= 0;
    if (link) return Relative(entry.path, root_.string());
    if (folder != folder_) {
      folder_ = folder;
      std::error_code ec;
      canonicalFolder_ = std::filesystem::weakly_canonical(folder_, ec);
    }
    return (canonicalFolder_ / name).lexically_relative(root_).string();
  }

 private:
  std::filesystem::path root_;
  std::string folder_;
  std::filesystem::path canonicalFolder_;
};

// The files a new folder's walk found in one folder, queued once its path is
// seen to lead to that folder still. The walk joins the names it reads to the
// path the folder had when it was opened: renamed or removed meanwhile, the
// names are stale, and dropped (a folder's new name brings a walk of its
// own). Fills through the folder's descriptor succeed all the same, so the
// path is looked at once per folder; entries without a descriptor each by
// their own path.
struct WalkedFolder {
  std::shared_ptr<const win::FolderHandle> handle;
  std::vector<std::shared_ptr<WatchEvent>> events;

  void Settle(WatchCore& watch) {
    if (!events.empty()) {
      struct stat opened {};
      struct stat byPath {};
      const bool whole = handle != nullptr && *handle && fstat(handle->Get(), &opened) == 0;
      const std::string folderPath =
          whole ? std::filesystem::path(events.front()->info.absolutePath).parent_path().string()
                : std::string();
      // The path leads to the very folder listed, and not through a link
      // put in its place: what a link leads to lies outside the tree.
      const bool stands = whole && lstat(folderPath.c_str(), &byPath) == 0 &&
                          byPath.st_dev == opened.st_dev && byPath.st_ino == opened.st_ino;
      for (auto& e : events) {
        if (stands || (!whole && lstat(e->info.absolutePath.c_str(), &byPath) == 0 &&
                       static_cast<std::int64_t>(byPath.st_ino) == e->info.ino)) {
          watch.PushEvent(std::move(e));
        }
      }
    }
    events.clear();
  }
};

// Steps 1 to 5 of a record: null when the filters drop it.
std::shared_ptr<WatchEvent> MakeEvent(WatchCore& watch, std::uint32_t action,
                                      const std::string& rel, std::string& abs) {
  abs = JoinRoot(watch.root, rel);
  watch.GetRegex();
  if (watch.IgnoredByComponent(rel)) return nullptr;
  if (watch.IsPathIgnored(rel)) return nullptr;
  auto event = std::make_shared<WatchEvent>();
  event->info = FileInfo(abs, watch.root);
  event->action = static_cast<std::int32_t>(action);
  return event;
}

// Step 6 once the fill is done (`found` its result).
void SettleFill(WatchEvent& event, bool found, int loop) {
  if (!found && (event.action == 1 || event.action == 5)) {
    // Gone before it could be read: the loop tells the kind.
    event.info.isFile = loop == 0;
    event.info.readable = false;
  }
}

// Steps 7 to 10: whether the event was queued, and whether it is a new folder
// to walk (step 11).
bool QueueEvent(WatchCore& watch, std::shared_ptr<WatchEvent> event, const std::string& rel,
                const std::string& abs, bool walk, bool& walkIt) {
  walkIt = false;
  if (event->info.hidden && event->info.isSystem) return false;
  if (!watch.running.load()) return false;
  if (event->info.isFile && watch.IsOutsideFineGrainedDirs(rel)) return false;
  const bool isFolder = !event->info.isFile;
  const int action = event->action;
  watch.PushEvent(std::move(event));
  walkIt = walk && (action == 1 || action == 5) && isFolder && !watch.IsDirIgnored(abs, rel);
  return true;
}

// Step 11: the files of a new folder, each with an add.
kit::task<void> WalkNewFolder(std::shared_ptr<WatchCore> watch, std::string abs) {
  // A link to a folder (one put in place of a folder, say) is no new
  // folder: what it leads to lies outside the tree, and is not walked.
  struct stat top {};
  if (lstat(abs.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) co_return;
  // The file loop's handle watches the new folder before the walk lists
  // it: a file renamed or removed after the walk saw it reaches that
  // loop, and no name the walk reports is left standing.
  watch->CatchUpFileSource();
  const std::vector<std::wregex> ignore = watch->CompiledDirRegexes();
  DirectoryWalk walk = WalkDirectory(abs, false, ignore);
  WalkedFolder walked;
  WalkRelative relative(watch->root);
  while (WalkEntry* entry = walk.Next()) {
    if (!watch->running.load()) break;
    if (entry->kind != WalkEntryKind::File) continue;
    const std::string entryRel = relative.Of(*entry);
    if (watch->IsPathIgnored(entryRel) || watch->IsOutsideFineGrainedDirs(entryRel)) continue;
    if (entry->folder != walked.handle || walked.handle == nullptr) {
      walked.Settle(*watch);
      walked.handle = entry->folder;
    }
    auto added = std::make_shared<WatchEvent>();
    added->info = FileInfo(entry->path, watch->root);
    added->action = 1;
    // The entry, and the handle of its folder, stay valid until the next pull.
    const int folder = entry->folder ? entry->folder->Get() : -1;
    const bool filled = co_await FillFileInfoAsync(added->info, 0, watch->runtime.fill, folder);
    if (filled && !(added->info.hidden && added->info.isSystem)) {
      walked.events.push_back(std::move(added));
    }
  }
  walked.Settle(*watch);
}

// The rest of a record whose fill waits (a retry) or whose folder is walked.
kit::task<void> FinishRecord(std::shared_ptr<WatchCore> watch, std::shared_ptr<WatchEvent> event,
                             std::string rel, std::string abs, int loop, bool walk, bool retry) {
  try {
    if (retry) {
      // The first attempt has been made: the pause, then the next ones.
      auto pause = FillRetryPause(watch->runtime.fill);
      bool found = co_await std::move(pause);
      if (found) {
        auto fill = FillFileInfoAsync(event->info, 1, watch->runtime.fill);
        found = co_await std::move(fill);
      }
      SettleFill(*event, found, loop);
      bool walkIt = false;
      QueueEvent(*watch, std::move(event), rel, abs, walk, walkIt);
      if (!walkIt) co_return;
    }
    co_await WalkNewFolder(std::move(watch), std::move(abs));
  } catch (const std::exception& e) {
    WriteOut(std::string("Error in NotifyDataFromNotifyInfo: ") + e.what());
  }
}

// The fields a fill sets, without the paths (a FileInfo copy says so on
// standard output).
void CopyFilled(const FileInfo& from, FileInfo& to) {
  to.isFile = from.isFile;
  to.readable = from.readable;
  to.hidden = from.hidden;
  to.isSystem = from.isSystem;
  to.size = from.size;
  to.ino = from.ino;
  to.ctimeMs = from.ctimeMs;
  to.mtimeMs = from.mtimeMs;
  to.birthtimeMs = from.birthtimeMs;
}

// The fills of one batch. A path is filled once for all of the batch's
// records of it (a file written just after it was made gives an add and a
// change in one read): the fills of a batch all run after its changes were
// made, so one attempt describes the path for each of them. The paths of one
// folder are filled relative to the folder, opened once, which spares each
// fill the walk of the whole path; the folder's path is then looked at once
// to see that it still leads to the folder that was opened (renamed
// meanwhile, the names would be stale and their fills would succeed all the
// same), and otherwise those paths are filled by their own paths, as one by
// one.
class BatchFills {
 public:
  // Asks for the fill of `event`'s path (made by MakeEvent); returns its slot.
  std::size_t Want(const std::string& rel, const WatchEvent& event) {
    auto [it, fresh] = slots_.try_emplace(rel, fills_.size());
    if (fresh) {
      Fill f;
      f.info.absolutePath = event.info.absolutePath;
      fills_.push_back(std::move(f));
    }
    return it->second;
  }

  void Run(const FillServices& services) {
    // The slots by folder, in the order the folders first come.
    std::unordered_map<std::string_view, std::size_t> folderOf;
    std::vector<std::vector<std::size_t>> folders;
    for (std::size_t i = 0; i < fills_.size(); ++i) {
      const std::string& path = fills_[i].info.absolutePath;
      const std::size_t slash = path.rfind('/');
      const std::string_view folder(path.data(), slash == std::string::npos ? 0 : slash);
      auto [it, fresh] = folderOf.try_emplace(folder, folders.size());
      if (fresh) folders.emplace_back();
      folders[it->second].push_back(i);
    }
    for (const std::vector<std::size_t>& slots : folders) FillFolder(slots, services);
  }

  const FileInfo& Info(std::size_t slot) const { return fills_[slot].info; }
  FillStep Step(std::size_t slot) const { return fills_[slot].step; }

 private:
  struct Fill {
    FileInfo info;
    FillStep step = FillStep::Failed;
  };

  // Folders with fewer paths than this are filled path by path: the open,
  // the two looks and the close would cost more than they spare.
  static constexpr std::size_t kFolderFillFrom = 4;

  void FillFolder(const std::vector<std::size_t>& slots, const FillServices& services) {
    const std::string& first = fills_[slots.front()].info.absolutePath;
    const std::size_t slash = first.rfind('/');
    int fd = -1;
    struct stat opened {};
    std::string folder;
    if (slots.size() >= kFolderFillFrom && slash != std::string::npos && slash > 0) {
      folder.assign(first, 0, slash);
      fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0 && ::fstat(fd, &opened) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    for (const std::size_t i : slots) {
      fills_[i].step = FillFileInfoOnce(fills_[i].info, 0, services, fd);
    }
    if (fd < 0) return;
    struct stat byPath {};
    const bool stands = ::stat(folder.c_str(), &byPath) == 0 && byPath.st_dev == opened.st_dev &&
                        byPath.st_ino == opened.st_ino;
    ::close(fd);
    if (stands) return;
    for (const std::size_t i : slots) {
      Fill& f = fills_[i];
      FileInfo fresh;
      fresh.absolutePath = std::move(f.info.absolutePath);
      f.info = std::move(fresh);
      f.step = FillFileInfoOnce(f.info, 0, services);
    }
  }

  std::unordered_map<std::string, std::size_t> slots_;
  std::vector<Fill> fills_;
};

}  // namespace

namespace internal {

// Classifies a batch's records (the filters, the fill, the queueing, a new
// folder's walk: MakeEvent to WalkNewFolder above) without a task per record
// unless it has to wait (a fill that retries, a new folder's walk): a batch
// of thousands of records would otherwise make as many coroutines, each
// started, awaited and freed. The fills come first,
// all of them (BatchFills); the events are then queued in the records' order.
void ClassifyRecords(const std::shared_ptr<WatchCore>& watch, std::vector<RawRecord>& records,
                     int loop, const std::vector<bool>& covered, kit::AsyncScope& waiting) {
  struct Made {
    std::shared_ptr<WatchEvent> event;
    std::string abs;
    std::size_t slot = 0;
  };
  std::vector<Made> made(records.size());
  BatchFills fills;
  for (std::size_t i = 0; i < records.size(); ++i) {
    try {
      Made& m = made[i];
      m.event = MakeEvent(*watch, records[i].action, records[i].name, m.abs);
      if (m.event && records[i].action != 2 && records[i].action != 4) {
        m.slot = fills.Want(records[i].name, *m.event);
      }
    } catch (const std::exception& e) {
      made[i].event.reset();
      WriteOut(std::string("Error in NotifyDataFromNotifyInfo: ") + e.what());
    }
  }
  try {
    fills.Run(watch->runtime.fill);
  } catch (const std::exception& e) {
    WriteOut(std::string("Error in NotifyDataFromNotifyInfo: ") + e.what());
    return;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    Made& m = made[i];
    if (!m.event) continue;
    try {
      const std::uint32_t action = records[i].action;
      const bool walk = !covered[i];
      if (action == 2 || action == 4) {
        m.event->info.isFile = loop == 0;
      } else if (fills.Step(m.slot) == FillStep::Retry) {
        waiting.Spawn(FinishRecord(watch, std::move(m.event), std::move(records[i].name),
                                   std::move(m.abs), loop, walk, true),
                      watch->runtime.pool->GetExecutor());
        continue;
      } else {
        CopyFilled(fills.Info(m.slot), m.event->info);
        SettleFill(*m.event, fills.Step(m.slot) == FillStep::Described, loop);
      }
      bool walkIt = false;
      QueueEvent(*watch, std::move(m.event), records[i].name, m.abs, walk, walkIt);
      if (walkIt) {
        waiting.Spawn(FinishRecord(watch, nullptr, std::move(records[i].name), std::move(m.abs),
                                   loop, walk, false),
                      watch->runtime.pool->GetExecutor());
      }
    } catch (const std::exception& e) {
      WriteOut(std::string("Error in NotifyDataFromNotifyInfo: ") + e.what());
    }
  }
}

// The folder records of a batch whose walk another record's walk covers: a
// folder added or renamed in inside one that the same batch adds, which is
// walked whole (it passes the same filters, and is not a hidden system folder,
// whose record and walk are dropped). A chain of folders made one in another
// is then walked once per batch, not once per level.
std::vector<bool> WalkedByEnclosing(WatchCore& watch, const std::vector<RawRecord>& records,
                                    int loop) {
  std::vector<bool> covered(records.size(), false);
  if (loop != 1 || records.size() < 2) return covered;
  std::set<std::string> walking;
  for (const RawRecord& r : records) {
    if (r.action != 1 && r.action != 5) continue;
    const std::string abs = JoinRoot(watch.root, r.name);
    if (watch.IgnoredByComponent(r.name) || watch.IsPathIgnored(r.name) ||
        watch.IsDirIgnored(abs, r.name)) {
      continue;
    }
    walking.insert(r.name);
  }
  if (walking.size() < 2) return covered;
  std::map<std::string, bool> walks;  // an enclosing folder looked at: whether it is walked
  constexpr std::uint32_t kHiddenSystem = win::kFileAttributeHidden | win::kFileAttributeSystem;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RawRecord& r = records[i];
    if (r.action != 1 && r.action != 5) continue;
    for (std::size_t slash = r.name.find('/'); slash != std::string::npos && !covered[i];
         slash = r.name.find('/', slash + 1)) {
      std::string enclosing = r.name.substr(0, slash);
      if (!walking.contains(enclosing)) continue;
      auto [known, fresh] = walks.try_emplace(std::move(enclosing), false);
      if (fresh) {
        const std::string abs = JoinRoot(watch.root, known->first);
        known->second = (win::ReadAttributeBits(abs.c_str()) & kHiddenSystem) != kHiddenSystem;
      }
      covered[i] = known->second;
    }
  }
  return covered;
}

}  // namespace internal

}  // namespace mardel
