#include "watch_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console.h"
#include "directory_walk.h"
#include "kit/async_scope.h"
#include "kit/cancellation.h"
#include "pexa/win/directory_changes.h"
#include "pexa/win/file_information.h"
#include "pexa/win/last_error.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;
namespace win = pexa::win;

constexpr std::uint32_t kBufferSize = 0x100000;
constexpr std::uint32_t kFilters[2] = {0x11D, 0x2};

// Every open inotify source, for the overflow hook.
std::mutex g_sourcesMutex;
std::set<std::weak_ptr<win::DirectoryChangeHandle>,
         std::owner_less<std::weak_ptr<win::DirectoryChangeHandle>>>
    g_sources;

// Under a stream of changes a handle's descriptor is readable again at once
// after each drain: each drain (and the read it completes, with everything
// that the workers, the delivery and the script call do per read) then costs
// the same for one change as for thousands. A drain that follows the one
// before by less than this waits for the rest of it, so one drain takes in
// what came meanwhile; the first change after a quiet spell is drained at
// once. The kernel's queue holds at least 16,384 events: at tens of
// thousands of changes a second, a few hundred wait at most.
constexpr auto kDrainSpacing = 10ms;

class InotifySource : public ChangeSource, public std::enable_shared_from_this<InotifySource> {
 public:
  InotifySource(std::shared_ptr<win::DirectoryChangeHandle> handle, kit::IoService& io)
      : handle_(std::move(handle)), io_(io), spacing_(io.Context()) {}

  ~InotifySource() override {
    // Out of the loop, the descriptor is no longer the asio object's to close.
    if (descriptor_ && !descriptor_->is_open() && fd_ >= 0) ::close(fd_);
    std::lock_guard lock(g_sourcesMutex);
    g_sources.erase(handle_);
  }

  // On the I/O service's thread: the handle's descriptor joins its loop.
  std::uint32_t Bind() override {
    const int fd = ::dup(handle_->Descriptor());
    if (fd < 0) return win::WinErrorFromErrno(errno);
    std::error_code ec;
    auto descriptor = std::make_unique<asio::posix::stream_descriptor>(io_.Context());
    descriptor->assign(fd, ec);
    if (ec) {
      ::close(fd);
      return win::WinErrorFromErrno(ec.value());
    }
    descriptor_ = std::move(descriptor);
    fd_ = fd;
    Arm();
    return 0;
  }

  std::uint32_t StartRead(std::byte* buffer, std::uint32_t size, std::uint32_t filter,
                          Completion done) override {
    auto* io = &io_.Context();
    const std::uint32_t error =
        handle_->Read(buffer, size, filter,
                      [io, done = std::move(done)](std::uint32_t e, std::uint32_t bytes) mutable {
                        if (io->get_executor().running_in_this_thread()) {
                          done(e, bytes);
                        } else {
                          asio::post(*io, [done = std::move(done), e, bytes] { done(e, bytes); });
                        }
                      });
    // What the handle holds already completes the read at the next drain.
    if (error == 0) {
      asio::post(io_.Context(), [weak = weak_from_this(), handle = handle_] {
        if (auto self = weak.lock()) {
          self->RequestDrain();
        } else {
          handle->Pump();
        }
      });
    }
    return error;
  }

  void CancelRead() override { handle_->Cancel(); }

  void CatchUp() override { handle_->CatchUp(); }

  void SetNoticeSink(NoticeSink sink) override {
    handle_->SetNoticeSink([sink = std::move(sink)](const win::DirectoryChangeHandle::Notice& n) {
      sink(n.code, n.reason, n.codeText);
    });
  }

  std::pair<std::uint64_t, std::uint64_t> RootIdentity() const override {
    return handle_->RootIdentity();
  }

  void Close() override {
    closed_.store(true);
    handle_->Close();
  }

 private:
  // The I/O service's thread only, as every member below.
  void Arm() {
    if (closed_.load() || !descriptor_ || waiting_) return;
    if (!descriptor_->is_open()) {
      std::error_code ec;
      descriptor_->assign(fd_, ec);
      if (ec) return;
    }
    waiting_ = true;
    descriptor_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const std::error_code& ec) {
                              auto self = weak.lock();
                              if (!self) return;
                              self->waiting_ = false;
                              if (ec || self->closed_.load()) return;
                              self->RequestDrain();
                            });
  }

  // A drain now, or once kDrainSpacing has passed since the last one; the
  // descriptor is waited on again after it (a wait started on a readiness
  // that came meanwhile completes at once).
  void RequestDrain() {
    if (closed_.load()) return;
    if (!spaced_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= lastDrain_ + kDrainSpacing) {
        Drain(now);
        return;
      }
      spaced_ = true;
      spacing_.expires_at(lastDrain_ + kDrainSpacing);
      spacing_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        self->spaced_ = false;
        if (ec || self->closed_.load()) return;
        self->Drain(std::chrono::steady_clock::now());
      });
    }
    // Until the drain the descriptor leaves the loop: every change the
    // kernel records would wake the loop's thread for nothing meanwhile.
    if (descriptor_ && descriptor_->is_open() && !waiting_) fd_ = descriptor_->release();
  }

  void Drain(std::chrono::steady_clock::time_point now) {
    lastDrain_ = now;
    handle_->Pump();
    Arm();
  }

  std::shared_ptr<win::DirectoryChangeHandle> handle_;
  kit::IoService& io_;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor_;
  int fd_ = -1;  // the descriptor's, also while it is out of the loop
  asio::steady_timer spacing_;
  std::chrono::steady_clock::time_point lastDrain_{};
  bool waiting_ = false;  // a wait on the descriptor is pending
  bool spaced_ = false;   // a drain waits for its spacing
  std::atomic<bool> closed_{false};
};

// The root joined with a relative name, as std::filesystem::path's "/" joins
// them, without parsing either: a record's path is made per record.
std::string JoinRoot(const std::string& root, const std::string& rel) {
  if (root.empty() || rel.empty() || rel.front() == '/') {
    return (std::filesystem::path(root) / rel).string();
  }
  std::string joined;
  joined.reserve(root.size() + 1 + rel.size());
  joined.append(root);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(rel);
  return joined;
}

std::vector<std::string> Components(const std::string& rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t end = rel.find_first_of("/\\", start);
    const std::size_t stop = end == std::string::npos ? rel.size() : end;
    if (stop > start) parts.push_back(rel.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::vector<std::wstring> WideComponents(const std::string& rel) {
  std::vector<std::wstring> parts;
  for (const std::string& p : Components(rel)) parts.push_back(ToWideText(p));
  return parts;
}

std::vector<std::wregex> Compile(const std::vector<std::wstring>& patterns) {
  std::vector<std::wregex> compiled;
  for (const std::wstring& p : patterns) {
    try {
      compiled.emplace_back(p);
    } catch (const std::exception& e) {
      WriteOut(std::string("Error in getRegex: ") + e.what());
    }
  }
  return compiled;
}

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

void ReportLastError(WatchCore& watch, std::uint32_t code) {
  if (code == 0) return;
  const std::string text = win::SystemMessage(code);
  WriteErr("HandleLastError : " + text);
  watch.ReportWatchError(static_cast<std::int32_t>(code), text, "");
}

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
      const bool stands = whole && stat(folderPath.c_str(), &byPath) == 0 &&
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

// A failure of the pass carrying a Windows code.
struct PassError {
  std::uint32_t code;
};

}  // namespace

std::shared_ptr<ChangeSource> OpenInotifySource(const std::string& root, kit::IoService& io,
                                                std::uint32_t& error, std::uint32_t filter) {
  win::WinError code = 0;
  auto handle = win::DirectoryChangeHandle::Open(root, code, filter);
  error = code;
  if (!handle) return nullptr;
  {
    std::lock_guard lock(g_sourcesMutex);
    g_sources.insert(handle);
  }
  return std::make_shared<InotifySource>(std::move(handle), io);
}

void InjectOverflowIntoOpenSources() {
  std::vector<std::shared_ptr<win::DirectoryChangeHandle>> handles;
  {
    std::lock_guard lock(g_sourcesMutex);
    for (const auto& weak : g_sources) {
      if (auto h = weak.lock()) handles.push_back(std::move(h));
    }
  }
  for (const auto& h : handles) h->InjectOverflow();
}

const char* WatchEvent::ActionName() const {
  static constexpr const char* kNames[5][2] = {{"addDir", "add"},
                                               {"unlinkDir", "unlink"},
                                               {"changeDir", "change"},
                                               {"renameOldDir", "renameOld"},
                                               {"renameDir", "rename"}};
  if (action < 1 || action > 5) return "unknown";
  return kNames[action - 1][info.isFile ? 1 : 0];
}

WatchCore::WatchCore(std::string rootPath, WatchOptions watchOptions, WatchRuntime watchRuntime)
    : root(std::move(rootPath)),
      options(std::move(watchOptions)),
      runtime(std::move(watchRuntime)) {}

std::shared_ptr<ChangeSource> WatchCore::OpenRoot(std::uint32_t& error, std::uint32_t filter) {
  return OpenInotifySource(root, *runtime.io, error, filter);
}

std::pair<std::stop_token, std::uint64_t> WatchCore::NewCancellationToken(
    std::optional<std::uint64_t> openedAt) {
  std::lock_guard lock(cancelMutex_);
  const std::uint64_t id = nextCancellation_++;
  auto& source = cancellations_[id];
  // A read issued after the close has cancelled the pending ones would wait
  // for the next change of the folder, holding its loop and the watch until
  // then: once stopped, every new read starts cancelled. The stop clears the
  // flag before it takes this lock to cancel, so no read falls between.
  // The same for a read of a handle opened before the root was last found
  // missing (or leading elsewhere): that finding came while its loop held no
  // pending read (between two reads, or before its first), and the read
  // would keep the loop on the folder left, for good. The root-missing flag
  // itself may already be cleared again by then, by the other loop.
  if (!running.load() || (openedAt && *openedAt != rootLosses.load())) source.request_stop();
  return {source.get_token(), id};
}

void WatchCore::MarkRootMissing() {
  if (rootMissing.exchange(true)) return;
  // Counted before the cancellation takes the lock: a read started after it
  // sees the count, one started before is cancelled.
  rootLosses.fetch_add(1);
  CancelPendingReads();
}

void WatchCore::ReleaseCancellation(std::uint64_t id) {
  std::lock_guard lock(cancelMutex_);
  cancellations_.erase(id);
}

void WatchCore::CancelPendingReads() {
  std::lock_guard lock(cancelMutex_);
  for (auto& [id, source] : cancellations_) source.request_stop();
}

void WatchCore::SetFileSource(std::shared_ptr<ChangeSource> source) {
  std::lock_guard lock(fileSourceMutex_);
  fileSource_ = std::move(source);
}

void WatchCore::CatchUpFileSource() {
  std::shared_ptr<ChangeSource> source;
  {
    std::lock_guard lock(fileSourceMutex_);
    source = fileSource_.lock();
  }
  if (source) source->CatchUp();
}

void WatchCore::SetOpenedRoot(int loop, std::pair<std::uint64_t, std::uint64_t> identity) {
  openedRoot_[loop][0].store(identity.first);
  openedRoot_[loop][1].store(identity.second);
}

bool WatchCore::RootReplaced(std::uint64_t device, std::uint64_t inode) const {
  for (const auto& opened : openedRoot_) {
    const std::uint64_t openedInode = opened[1].load();
    if (openedInode != 0 && (openedInode != inode || opened[0].load() != device)) return true;
  }
  return false;
}

bool WatchCore::OpenedRootsAgree() const {
  return openedRoot_[0][0].load() == openedRoot_[1][0].load() &&
         openedRoot_[0][1].load() == openedRoot_[1][1].load();
}

std::size_t WatchCore::PendingReadSources() {
  std::lock_guard lock(cancelMutex_);
  return cancellations_.size();
}

void WatchCore::PushEvent(std::shared_ptr<WatchEvent> event) {
  std::lock_guard lock(eventMutex_);
  events_.push_back(std::move(event));
}

std::vector<std::shared_ptr<WatchEvent>> WatchCore::TakeEvents() {
  std::lock_guard lock(eventMutex_);
  return std::exchange(events_, {});
}

bool WatchCore::HasEvents() {
  std::lock_guard lock(eventMutex_);
  return !events_.empty();
}

void WatchCore::GetRegex() {
  std::lock_guard lock(regexMutex_);
  if (fileRegexes_.size() != options.ignoreFileRegs.size()) {
    fileRegexes_ = Compile(options.ignoreFileRegs);
  }
  if (dirRegexes_.size() != options.ignoreDirRegs.size()) {
    dirRegexes_ = Compile(options.ignoreDirRegs);
  }
}

std::vector<std::wregex> WatchCore::CompiledDirRegexes() {
  GetRegex();
  std::lock_guard lock(regexMutex_);
  return dirRegexes_;
}

bool WatchCore::IgnoredByComponent(const std::string& rel) {
  GetRegex();
  std::lock_guard lock(regexMutex_);
  if (dirRegexes_.empty()) return false;
  for (const std::string& part : Components(rel)) {
    if (MatchesAny(dirRegexes_, ToWideText(part))) return true;
  }
  return false;
}

bool WatchCore::IsPathIgnored(const std::string& rel) {
  if (options.hasWatchTargets) {
    if (options.watchTargets.empty()) return true;
    const std::wstring wide = ToWideText(rel);
    bool prefix = false;
    for (const std::wstring& target : options.watchTargets) {
      if (wide.size() >= target.size() && wide.compare(0, target.size(), target) == 0) {
        prefix = true;
        if (wide.size() == target.size()) return false;
      }
    }
    if (!prefix) return true;
  }
  GetRegex();
  {
    std::lock_guard lock(regexMutex_);
    if (options.hasIgnoreFileRegs &&
        MatchesAny(fileRegexes_, ToWideText(LastElement(std::string_view(rel))))) {
      return true;
    }
    if (options.hasIgnoreDirRegs && MatchesAny(dirRegexes_, ToWideText(rel))) return true;
  }
  if (!options.hasFineGrainedDirs) return IsExtensionFiltered(rel);
  return false;
}

bool WatchCore::IsExtensionFiltered(const std::string& rel) const {
  if (!options.hasExtFilter) return false;
  // Every code unit lowered; no ":" cut.
  const std::wstring name(LastElement(std::wstring_view(ToWideText(rel))));
  std::wstring extension;
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot != 0) {
    extension = name.substr(dot + 1);
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  }
  if (options.hasExcludes) {
    for (const std::wstring& e : options.excludes) {
      if (e == extension) return true;
    }
    return false;
  }
  for (const std::wstring& i : options.includes) {
    if (i == extension) return false;
  }
  return true;
}

bool WatchCore::IsOutsideFineGrainedDirs(const std::string& rel) {
  if (!options.hasFineGrainedDirs) return false;
  const std::vector<std::wstring> parts = WideComponents(rel);
  const std::wstring wide = ToWideText(rel);
  for (const PathFilter& entry : options.fineGrainedDirs) {
    if (!entry.AppliesTo(parts)) continue;
    const bool extensionFiltered =
        entry.hasExtFilter ? entry.IsExtensionFiltered(wide) : IsExtensionFiltered(rel);
    if (extensionFiltered) return true;
    return entry.IsFiltered(wide);
  }
  return true;
}

bool WatchCore::IsDirIgnored(const std::string& abs, const std::string& rel) {
  if (!options.hasIgnoreDirRegs) return false;
  GetRegex();
  {
    std::lock_guard lock(regexMutex_);
    if (MatchesAny(dirRegexes_, ToWideText(abs))) return true;
  }
  if (!options.hasFineGrainedDirs) return false;
  const std::vector<std::wstring> parts = WideComponents(rel);
  for (const PathFilter& entry : options.fineGrainedDirs) {
    entry.Compile();
    const auto& levels = entry.DirRegexes();
    if (parts.size() < levels.size()) continue;
    bool all = true;
    for (std::size_t i = 0; i < levels.size() && all; ++i) all = Matches(levels[i], parts[i]);
    if (all) return false;
  }
  return true;
}

ReaderServices WatchCore::Reader(std::uint64_t openedAt) {
  ReaderServices services;
  services.io = runtime.io;
  std::weak_ptr<WatchCore> weak = weak_from_this();
  services.newCancellationToken = [weak, openedAt]() -> std::pair<std::stop_token, std::uint64_t> {
    if (auto self = weak.lock()) return self->NewCancellationToken(openedAt);
    std::stop_source stopped;
    stopped.request_stop();
    return {stopped.get_token(), 0};
  };
  services.releaseCancellation = [weak](std::uint64_t id) {
    if (auto self = weak.lock()) self->ReleaseCancellation(id);
  };
  services.spawn = runtime.spawn;
  services.overflow = [weak] {
    if (auto self = weak.lock()) {
      self->ReportWatchError(static_cast<std::int32_t>(win::error::kNotifyEnumDir),
                             win::SystemMessage(win::error::kNotifyEnumDir), "OVERFLOW");
    }
  };
  return services;
}

// --- classification ---------------------------------------------------------------

namespace {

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

// One raw change record of a read: its action and the name relative to the
// root.
struct RawRecord {
  std::uint32_t action;
  std::string name;
};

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

}  // namespace

// --- the loop -----------------------------------------------------------------------

namespace {

struct LoopState {
  std::shared_ptr<ChangeSource> handle;
  bool opened = false;  // an open was tried
  bool failed = false;
  int failures = 0;
  bool newHandle = false;
  std::uint64_t openedAt = 0;  // the watch's root losses when the handle was opened
};

void CloseHandle(WatchCore& watch, LoopState& s, int loop) {
  if (!s.handle) return;
  s.handle->Close();
  s.handle.reset();
  watch.SetOpenedRoot(loop, {0, 0});
  // Before the count drops: the loop that opens next as the only one waits
  // for the next ready notice, never for one already delivered.
  watch.readyDelivered.Reset();
  watch.openHandles.fetch_sub(1);
}

// The ready notice, and the release of a loop that waits for it, also when
// the notice fails.
kit::task<void> DeliverReadyNotice(std::shared_ptr<WatchCore> watch) {
  std::exception_ptr failure;
  try {
    auto notice = watch->NotifyWatchReady();
    co_await std::move(notice);
  } catch (...) {
    failure = std::current_exception();
  }
  watch->readyDelivered.Set();
  if (failure) std::rethrow_exception(failure);
}

// The loop that opened its handle first waits for the other loop's ready
// notice before it reads; the close and a missing root cancel the wait.
kit::task<void> WaitForReadyNotice(std::shared_ptr<WatchCore> watch) {
  if (watch->loopEnded.load()) co_return;
  std::stop_token token;
  std::uint64_t id = 0;
  std::tie(token, id) = watch->NewCancellationToken();
  std::exception_ptr failure;
  try {
    auto wait = watch->readyDelivered.Wait(token);
    co_await std::move(wait);
  } catch (...) {
    failure = std::current_exception();
  }
  // Resumed on the thread that delivered the notice, or on the one that
  // cancelled the wait, inside the cancellation of every pending read and
  // under its lock: the release waits for a worker of this loop's own.
  co_await watch->runtime.pool->Schedule();
  watch->ReleaseCancellation(id);
  if (failure) std::rethrow_exception(failure);
}

// 0, or the Windows code of the failure to tie the handle to the port.
kit::task<std::uint32_t> BindOnIo(std::shared_ptr<ChangeSource> source, kit::IoService* io,
                                  kit::StaticThreadPool* pool) {
  co_await io->ScheduleAfter(std::chrono::steady_clock::duration::zero());
  const std::uint32_t error = source->Bind();
  co_await pool->Schedule();
  co_return error;
}

// The batches of raw changes one pass has read, numbered in reading order. A
// batch's record tasks finish in any order, and a batch may finish before the
// one read before it: a flush runs only when the batches finished so far form
// an unbroken run from the first, so once it has run every event of those
// batches has been delivered (an event of an earlier batch never waits behind
// a later batch's sentinel, nor for a later, unrelated change).
class BatchOrder {
 public:
  std::uint64_t Next() { return read_++; }

  // Marks `batch` finished; whether the unbroken run grew, i.e. whether this
  // batch has to flush.
  bool Finish(std::uint64_t batch) {
    std::lock_guard lock(mutex_);
    finished_.insert(batch);
    bool grew = false;
    while (finished_.erase(done_) != 0) {
      ++done_;
      grew = true;
    }
    return grew;
  }

 private:
  std::uint64_t read_ = 0;  // the loop's coroutine only
  std::mutex mutex_;
  std::uint64_t done_ = 0;  // every batch before this one has finished
  std::set<std::uint64_t> finished_;
};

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

// Classifies one batch's records, then, once every one of them has queued its
// events, runs the flush (see BatchOrder).
kit::task<void> RunBatch(std::shared_ptr<WatchCore> watch, std::vector<RawRecord> records, int loop,
                         std::shared_ptr<BatchOrder> order, std::uint64_t batch) {
  kit::AsyncScope recordTasks;
  watch->GetRegex();
  const std::vector<bool> covered = WalkedByEnclosing(*watch, records, loop);
  ClassifyRecords(watch, records, loop, covered, recordTasks);
  co_await recordTasks.Join();
  if (order->Finish(batch)) co_await watch->FlushWatchEvents();
}

// Reads the raw records of the read and starts their batch.
void StartRecordTasks(const std::shared_ptr<WatchCore>& watch, const ReadDirChangeOperation& op,
                      std::int32_t bytes, int loop, const std::shared_ptr<BatchOrder>& order,
                      kit::AsyncScope& scope) {
  const std::byte* buffer = op.Buffer();
  std::vector<RawRecord> records;
  for (std::uint32_t off = 0; off + 12 <= static_cast<std::uint32_t>(bytes);) {
    if (watch->rootMissing.load()) break;
    std::uint32_t head[3];
    std::memcpy(head, buffer + off, sizeof head);
    std::u16string name(head[2] / 2, u'\0');
    std::memcpy(name.data(), buffer + off + 12, head[2]);
    records.push_back({head[1], win::RecordTextToName(name)});
    if (head[0] == 0) break;
    off += head[0];
  }
  scope.Spawn(RunBatch(watch, std::move(records), loop, order, order->Next()),
              watch->runtime.pool->GetExecutor());
}

// One pass; a PassError or another exception escapes it.
kit::task<void> Pass(std::shared_ptr<WatchCore> watch, int loop, LoopState& s,
                     std::shared_ptr<kit::AsyncScope> scope) {
  s.newHandle = false;
  if (!s.handle) {
    s.opened = true;
    s.openedAt = watch->rootLosses.load();
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t error = 0;
    auto handle = watch->OpenRoot(error, kFilters[loop]);
    const auto ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    if (handle) {
      watch->Report("CreateFileW(WatchLoop)", ms, 0, "");
      s.failed = false;
      s.failures = 0;
      // The root is there: a loop parked for it (the poll found it missing
      // before this loop's first open) is woken as the poll would.
      if (watch->rootMissing.exchange(false)) watch->wake[1 - loop].Set();
      auto bind = BindOnIo(handle, watch->runtime.io, watch->runtime.pool);
      const std::uint32_t bindError = co_await std::move(bind);
      if (bindError == win::error::kTooManyOpenFiles) {
        // Out of descriptors for now: retried like a failed open.
        handle->Close();
        s.failed = true;
        ++s.failures;
        watch->readyDelivered.Pulse();
        ReportLastError(*watch, bindError);
        co_return;
      }
      if (bindError != 0) {
        // Not counted as open: the loop ends on this failure.
        handle->Close();
        throw std::runtime_error("CreateIoCompletionPort failed with code " +
                                 std::to_string(bindError));
      }
      s.newHandle = true;
      s.handle = handle;
      if (loop == 0) watch->SetFileSource(handle);
      watch->SetOpenedRoot(loop, handle->RootIdentity());
      // Folders the handle cannot watch are told to the host: each folder
      // once (by the file loop; the other handle meets the same folders),
      // the watch limit by each handle, with its own count.
      handle->SetNoticeSink([weak = std::weak_ptr<WatchCore>(watch), loop](
                                std::uint32_t code, std::string reason, std::string codeText) {
        const auto self = weak.lock();
        if (!self || (loop != 0 && codeText != "WATCH_LIMIT")) return;
        self->ReportWatchError(static_cast<std::int32_t>(code), std::move(reason),
                               std::move(codeText));
      });
    } else {
      s.failed = true;
      ++s.failures;
      // No ready notice follows: a loop waiting for it reads without it.
      watch->readyDelivered.Pulse();
      watch->Report("CreateFileW(WatchLoop)", ms, static_cast<std::int32_t>(error), "WatchLoop");
      if (error == 2) {
        watch->MarkRootMissing();
      } else {
        ReportLastError(*watch, error);
      }
      co_return;
    }
  }
  if (s.newHandle) {
    // Reading starts once the ready notice has been delivered: the handle
    // records every change from its open, so a change the ready callback
    // makes comes whole in the first read, after the callback has returned.
    // The notice says that both loops watch the root: an open handle of the
    // other loop on the folder the root led to before (a file system mounted
    // on it or taken off, a link re-pointed) is about to be closed and opened
    // again, and this loop waits for that open's notice as the first one.
    const int othersOpen = watch->openHandles.fetch_add(1);
    if (othersOpen == 1 && watch->OpenedRootsAgree()) {
      auto notice = DeliverReadyNotice(watch);
      co_await std::move(notice);
    } else if (othersOpen <= 1) {
      auto wait = WaitForReadyNotice(watch);
      co_await std::move(wait);
    }
  }
  DirChangeStream stream(s.handle, kBufferSize, kFilters[loop], watch->Reader(s.openedAt));
  const auto batches = std::make_shared<BatchOrder>();
  for (;;) {
    std::optional<DirChangeItem> item = co_await stream.next();
    if (!item) {
      // A cancelled read: the root went missing (or the watch stops); this
      // handle is done with.
      if (stream.Cancelled() && watch->running.load()) {
        s.failed = true;
        ++s.failures;
      }
      break;
    }
    if (item->error != 0) {
      s.failed = true;
      ++s.failures;
      break;
    }
    if (!item->operation) break;
    const std::int32_t n = item->operation->GetResult();
    if (n < 0) {
      // Off the I/O service's thread first: the failure may cancel reads,
      // whose completions must not run inside the cancellation.
      co_await watch->runtime.pool->Schedule();
      throw PassError{static_cast<std::uint32_t>(-n)};
    }
    if (watch->running.load() && !watch->rootMissing.load() && n > 0) {
      co_await watch->runtime.pool->Schedule();
      StartRecordTasks(watch, *item->operation, n, loop, batches, *scope);
    }
  }
}

// The root poll calls back only on a change of the root's state, and its first
// look reports nothing when the root is there: a root made after the parked
// loops looked, but before the poll's first look, would wake no loop. While
// the root is missing, this looks for it at the poll's pace and wakes the
// loops as the poll would. It ends once the root is back, or on the close.
kit::task<void> LookForRoot(std::weak_ptr<WatchCore> weak) {
  for (;;) {
    std::stop_token token;
    std::uint64_t id = 0;
    kit::IoService* io = nullptr;
    std::chrono::steady_clock::duration interval{};
    {
      const auto watch = weak.lock();
      if (!watch || !watch->running.load() || !watch->rootMissing.load()) co_return;
      std::tie(token, id) = watch->NewCancellationToken();
      io = watch->runtime.io;
      interval = watch->runtime.rootLookInterval;
    }
    bool cancelled = false;
    try {
      auto wait = io->ScheduleAfter(interval, token);
      co_await std::move(wait);
    } catch (const kit::OperationCancelled&) {
      cancelled = true;  // the close, or the root missing anew
    }
    const auto watch = weak.lock();
    if (!watch) co_return;
    watch->ReleaseCancellation(id);
    if (cancelled) co_return;
    co_await watch->runtime.pool->Schedule();
    std::error_code ec;
    if (watch->running.load() && std::filesystem::is_directory(watch->root, ec) &&
        watch->rootMissing.exchange(false)) {
      watch->wake[0].Set();
      watch->wake[1].Set();
      co_return;
    }
  }
}

}  // namespace

kit::task<void> WatchLoop(std::shared_ptr<WatchCore> watch, int loop) {
  LoopState s;
  while (watch->running.load()) {
    try {
      // The first pass always opens the root, also when the root poll has
      // already found it missing: each loop reports its own failed open.
      if (s.opened && (s.failed || watch->rootMissing.load())) {
        CloseHandle(*watch, s, loop);
        if (watch->rootMissing.load()) {
          watch->ReportWatchError(17, "Directory deleted", "REMOVED");
          // The root poll only calls back on a change of the root's state: a
          // root made again before its first look would never wake the
          // loops. Seen here, it wakes them as the poll would.
          std::error_code ec;
          if (std::filesystem::is_directory(watch->root, ec) &&
              watch->rootMissing.exchange(false)) {
            watch->wake[0].Set();
            watch->wake[1].Set();
          } else if (loop == 0) {
            watch->runtime.spawn(LookForRoot(watch));
          }
          co_await watch->wake[loop].Wait();
          WriteOut("dirDeletedChangeEvents");
        } else if (s.failures >= 3) {
          co_await watch->runtime.io->ScheduleAfter(1000ms);
          co_await watch->runtime.pool->Schedule();
          WriteOut("wait 1s for handler to be created");
        }
        if (!watch->running.load()) break;
      }
      auto scope = std::make_shared<kit::AsyncScope>();
      std::exception_ptr failure;
      try {
        co_await Pass(watch, loop, s, scope);
      } catch (...) {
        failure = std::current_exception();
      }
      co_await scope->Join();
      if (failure) std::rethrow_exception(failure);
    } catch (const PassError& e) {
      s.failed = true;
      ++s.failures;
      if (e.code == 2) {
        watch->MarkRootMissing();
      } else if (e.code != 995 && e.code != 5) {
        ReportLastError(*watch, e.code);
      }
    } catch (const kit::OperationCancelled& e) {
      if (!watch->running.load()) break;
      WriteOut(std::string("Error: ") + e.what());
      s.failed = true;
      ++s.failures;
    } catch (const std::exception& e) {
      CloseHandle(*watch, s, loop);
      // The other loop no longer waits for a ready notice from this one.
      watch->loopEnded.store(true);
      watch->readyDelivered.Set();
      watch->CallError(std::string("std::exception in WatchLoop, the loop is closed: \n") +
                       e.what());
      co_return;
    }
  }
  CloseHandle(*watch, s, loop);
}

}  // namespace mardel
