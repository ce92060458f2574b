/*
 * Turns inotify changes of a watched root into completed reads on an asio loop, and decides which
 * paths the watch passes over. A source is opened, bound on the I/O thread, then given reads;
 * readiness of its descriptor or a new read asks for a drain, and the drain pumps the handle,
 * which completes the read. The watch core keeps the events under one lock and the compiled ignore
 * expressions under another, and tests paths against targets, expressions, extensions and
 * per-folder filters. Readers reach the core through callbacks that hold it weakly, so a pending
 * read does not keep a closed watch alive.
 */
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

#include "watch_internal.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;
namespace win = pexa::win;

// Every open inotify source, for the overflow hook.
std::mutex g_sourcesMutex;
// Ordered by control block, not by pointer value, so an entry keeps its place after its handle has
// gone. The set does not keep a handle open.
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

// Must be owned by a shared_ptr: the wait, timer and posted callbacks take weak_from_this() and do
// nothing more to the source once it has gone. The I/O service is held by reference and has to
// outlive it.
class InotifySource : public ChangeSource, public std::enable_shared_from_this<InotifySource> {
 public:
  InotifySource(std::shared_ptr<win::DirectoryChangeHandle> handle, kit::IoService& io)
      : handle_(std::move(handle)), io_(io), spacing_(io.Context()) {}

  ~InotifySource() override {
    // Out of the loop, the descriptor is no longer the asio object's to close.
    if (descriptor_ && !descriptor_->is_open() && fd_ >= 0) ::close(fd_);
    std::lock_guard lock(g_sourcesMutex);
    // handle_ is still held here, so the key compares equal to the one inserted at the open.
    g_sources.erase(handle_);
  }

  // On the I/O service's thread: the handle's descriptor joins its loop.
  std::uint32_t Bind() override {
    // A duplicate shares the handle's inotify queue but has its own number, so asio can close,
    // release or reassign it without touching the descriptor the handle owns.
    const int fd = ::dup(handle_->Descriptor());
    if (fd < 0) return win::WinErrorFromErrno(errno);
    std::error_code ec;
    auto descriptor = std::make_unique<asio::posix::stream_descriptor>(io_.Context());
    descriptor->assign(fd, ec);
    // A failed assign leaves the duplicate with no owner, so it is closed here. The error is read
    // from ec, since close may change errno.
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
    // The completion captures the context, not the source, so it can still be delivered after the
    // source has been destroyed.
    auto* io = &io_.Context();
    const std::uint32_t error =
        handle_->Read(buffer, size, filter,
                      [io, done = std::move(done)](std::uint32_t e, std::uint32_t bytes) mutable {
                        // The caller's completion runs on the I/O thread in either case: in place
                        // when already there, posted otherwise.
                        if (io->get_executor().running_in_this_thread()) {
                          done(e, bytes);
                        } else {
                          asio::post(*io, [done = std::move(done), e, bytes] { done(e, bytes); });
                        }
                      });
    // What the handle holds already completes the read at the next drain.
    if (error == 0) {
      // Posted because StartRead may run on another thread, while the drain state belongs to the
      // I/O thread. The strong handle lets the read be pumped even if the source goes before the
      // post runs.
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
    // The flag is set before the handle closes, so a callback that follows finds it and neither
    // drains nor waits again. The descriptor and timer are left alone here, as they belong to the
    // I/O thread.
    closed_.store(true);
    handle_->Close();
  }

 private:
  // The I/O service's thread only, as every member below.
  void Arm() {
    // At most one wait is pending at a time, so a second call before it completes does nothing.
    if (closed_.load() || !descriptor_ || waiting_) return;
    // RequestDrain may have taken the descriptor out of the loop; the same number, kept in fd_, is
    // put back before waiting.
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
    // With the last drain at 100 ms, a request at 103 sets the timer for 110, one at 105 finds
    // spaced_ set and adds no second timer, and one at 112 drains at once. If a read asks while a
    // wait is pending, the descriptor stays in the loop, since releasing it would cancel that
    // wait; the wait's own completion comes back here and releases it.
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
    // Stamped before the pump, so the spacing runs from the start of one drain to the start of the
    // next. Waiting again comes last, once the pump has taken what was queued; before it, the old
    // changes would wake the loop again.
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
  // Atomic, unlike the other state, because Close may set it from outside the I/O thread.
  std::atomic<bool> closed_{false};
};

}  // namespace

namespace internal {


// The root joined with a relative name, as std::filesystem::path's "/" joins
// them, without parsing either: a record's path is made per record.
std::string JoinRoot(const std::string& root, const std::string& rel) {
  // These cases go through std::filesystem: an absolute rel replaces the root, and an empty rel
  // gives "/a/" for "/a". Otherwise "/a" and "b/c" give "/a/b/c", and a root already ending in a
  // slash gets no second one.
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

// Splits at both slash kinds and drops empty parts: "a//b\c/" gives a, b, c, and an empty path
// gives no parts.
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

// An invalid pattern is reported and skipped, so the result can be shorter than the input and its
// indices need not match.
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

}  // namespace internal

using namespace internal;

// Returns null on failure, with the reason in error. The source returned is not yet in the loop:
// Bind has to run on the I/O thread before changes wake it.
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

// Strong references are collected under the lock and used after it is released, because a source's
// destructor takes the same lock.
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

// Actions count from 1, and the column tells folder from file: action 4 on a file gives
// "renameOld", on a folder "renameOldDir".
const char* WatchEvent::ActionName() const {
  static constexpr const char* kNames[5][2] = {{"addDir", "add"},
                                               {"unlinkDir", "unlink"},
                                               {"changeDir", "change"},
                                               {"renameOldDir", "renameOld"},
                                               {"renameDir", "rename"}};
  if (action < 1 || action > 5) return "unknown";
  return kNames[action - 1][info.isFile ? 1 : 0];
}

// life reads the member runtime, not the moved-from parameter, so runtime must be declared before
// life in the class. Its callback may hold a bare this because life is itself a member.
WatchCore::WatchCore(std::string rootPath, WatchOptions watchOptions, WatchRuntime watchRuntime)
    : root(std::move(rootPath)),
      options(std::move(watchOptions)),
      runtime(std::move(watchRuntime)),
      life({[this] { return LookAtRoot(); }, [] { return std::chrono::steady_clock::now(); },
            runtime.rootLookInterval}) {}

std::shared_ptr<ChangeSource> WatchCore::OpenRoot(std::uint32_t& error, std::uint32_t filter) {
  return OpenInotifySource(root, *runtime.io, error, filter);
}

void WatchCore::SetFileSource(std::shared_ptr<ChangeSource> source) {
  std::lock_guard lock(fileSourceMutex_);
  fileSource_ = std::move(source);
}

// Only a weak reference is stored, so the loop's owner decides how long the source lives. CatchUp
// runs outside the lock, which then covers just the pointer.
void WatchCore::CatchUpFileSource() {
  std::shared_ptr<ChangeSource> source;
  {
    std::lock_guard lock(fileSourceMutex_);
    source = fileSource_.lock();
  }
  if (source) source->CatchUp();
}

void WatchCore::PushEvent(std::shared_ptr<WatchEvent> event) {
  std::lock_guard lock(eventMutex_);
  events_.push_back(std::move(event));
}

// Swapping the whole list out under the lock hands each event to one taker, in the order pushed.
std::vector<std::shared_ptr<WatchEvent>> WatchCore::TakeEvents() {
  std::lock_guard lock(eventMutex_);
  return std::exchange(events_, {});
}

bool WatchCore::HasEvents() {
  std::lock_guard lock(eventMutex_);
  return !events_.empty();
}

// Takes regexMutex_ itself, so callers finish this call before they lock it for matching.
void WatchCore::GetRegex() {
  std::lock_guard lock(regexMutex_);
  if (fileRegexes_.size() != options.ignoreFileRegs.size()) {
    fileRegexes_ = Compile(options.ignoreFileRegs);
  }
  if (dirRegexes_.size() != options.ignoreDirRegs.size()) {
    dirRegexes_ = Compile(options.ignoreDirRegs);
  }
}

// Returns a copy, so the caller can match without holding the lock.
std::vector<std::wregex> WatchCore::CompiledDirRegexes() {
  GetRegex();
  std::lock_guard lock(regexMutex_);
  return dirRegexes_;
}

// Each part is tested alone: for "build/x.o" both "build" and "x.o" are tried, and one match is
// enough.
bool WatchCore::IgnoredByComponent(const std::string& rel) {
  GetRegex();
  std::lock_guard lock(regexMutex_);
  if (dirRegexes_.empty()) return false;
  for (const std::string& part : Components(rel)) {
    if (MatchesAny(dirRegexes_, ToWideText(part))) return true;
  }
  return false;
}

// Targets are judged first. A path equal to a target is kept at once, past the expressions and
// extensions; one that merely begins with a target goes on to them. The loop continues after a
// prefix match because a later target may be the exact one: with "src" and "src/a.txt", the second
// settles "src/a.txt".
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
    // File expressions see the last element only, folder expressions the whole relative path.
    if (options.hasIgnoreFileRegs &&
        MatchesAny(fileRegexes_, ToWideText(LastElement(std::string_view(rel))))) {
      return true;
    }
    if (options.hasIgnoreDirRegs && MatchesAny(dirRegexes_, ToWideText(rel))) return true;
  }
  // With per-folder filters present the extension is left to IsOutsideFineGrainedDirs, where an
  // entry's own filter can replace the general one.
  if (!options.hasFineGrainedDirs) return IsExtensionFiltered(rel);
  return false;
}

bool WatchCore::IsExtensionFiltered(const std::string& rel) const {
  if (!options.hasExtFilter) return false;
  // Every code unit lowered; no ":" cut.
  const std::wstring name(LastElement(std::wstring_view(ToWideText(rel))));
  std::wstring extension;
  // "a.tar.GZ" gives "gz"; "README" and ".bashrc" give an empty extension, since a leading dot
  // does not start one. Only the path's side is lowered, so listed extensions match in lower case
  // and without the dot.
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot != 0) {
    extension = name.substr(dot + 1);
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  }
  // Excludes take precedence, and includes are then not consulted. With includes alone, an
  // unlisted extension is filtered, so an empty list filters everything.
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
  // The first entry that applies decides and later ones are not asked, so their order matters. A
  // path that no entry covers counts as outside.
  for (const PathFilter& entry : options.fineGrainedDirs) {
    if (!entry.AppliesTo(parts)) continue;
    const bool extensionFiltered =
        entry.hasExtFilter ? entry.IsExtensionFiltered(wide) : IsExtensionFiltered(rel);
    if (extensionFiltered) return true;
    return entry.IsFiltered(wide);
  }
  return true;
}

// Here the folder expressions see the absolute path. With per-folder filters, a folder is kept
// when its leading parts match every level of some entry: levels a, b keep "a/b/c", but cannot
// match the shorter "a".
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

// The generation ties each read's token to the handle opened in it, so a read of an earlier one
// starts cancelled.
ReaderServices WatchCore::Reader(std::uint64_t generation) {
  ReaderServices services;
  services.io = runtime.io;
  std::weak_ptr<WatchCore> weak = weak_from_this();
  services.newCancellationToken = [weak,
                                   generation]() -> std::pair<std::stop_token, std::uint64_t> {
    if (auto self = weak.lock()) return self->NewCancellationToken(generation);
    // With the watch gone, the reader gets a token already stopped, so its read does not wait;
    // releasing id 0 then does nothing.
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

}  // namespace mardel
