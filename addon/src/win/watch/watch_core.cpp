/*
 * Holds the parts of a watch that decide what becomes of a changed path: the option tests, the
 * queue of events that pass them, and the callbacks given to a reader of the root. Classification
 * asks the tests first and then calls PushEvent; TakeEvents later empties the queue in one go. The
 * compiled patterns, the queue and the file loop's source each have a mutex of their own, so a
 * slow pattern match does not hold up a push. The options are const, which lets the tests read
 * them without a lock.
 */
#include "watch/watch_core.h"

#include <chrono>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pexa/win/change_record_kinds.h"
#include "pexa/win/last_error.h"
#include "util/console.h"
#include "watch/inotify_source.h"
#include "watch/watch_internal.h"

namespace mardel {

namespace win = pexa::win;

namespace internal {

// The root joined with a relative name, as std::filesystem::path's "/" joins
// them, without parsing either: a record's path is made per record.
std::string JoinRoot(const std::string& root, const std::string& rel) {
  // These cases keep the library's rules: an absolute `rel` replaces the root, and an empty one
  // leaves a trailing separator, so "/a" with "" gives "/a/".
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

// Splits at either slash and drops empty parts: "a//b/" gives "a" and "b".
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

// A pattern that does not parse is reported and left out, so the others still apply.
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

const char* WatchEvent::ActionName() const {
  static constexpr const char* kNames[5][2] = {{"addDir", "add"},
                                               {"unlinkDir", "unlink"},
                                               {"changeDir", "change"},
                                               {"renameOldDir", "renameOld"},
                                               {"renameDir", "rename"}};
  if (action < 1 || action > 5) return "unknown";
  return kNames[action - 1][info.isFile ? 1 : 0];
}

// `life` is declared after `runtime`, so the look interval is read from the member already filled,
// not from the moved-from parameter. Its callback may hold a bare `this` because `life` is a
// member.
WatchCore::WatchCore(std::string rootPath, WatchOptions watchOptions, WatchRuntime watchRuntime)
    : root(std::move(rootPath)),
      options(std::move(watchOptions)),
      runtime(std::move(watchRuntime)),
      life({[this] { return LookAtRoot(); }, [] { return std::chrono::steady_clock::now(); },
            runtime.rootLookInterval}) {}

std::shared_ptr<ChangeSource> WatchCore::OpenRoot(std::uint32_t& error, std::uint32_t filter) {
  // The object's own address serves as the watch's name: both loops pass the same non-zero value.
  return OpenInotifySource(root, *runtime.io, error, filter,
                           reinterpret_cast<std::uintptr_t>(this));
}

void WatchCore::SetFileSource(std::shared_ptr<ChangeSource> source) {
  std::lock_guard lock(fileSourceMutex_);
  fileSource_ = std::move(source);
}

void WatchCore::CatchUpFileSource() {
  std::shared_ptr<ChangeSource> source;
  {
    std::lock_guard lock(fileSourceMutex_);
    // The lock yields a strong reference, which keeps the source alive through CatchUp, called
    // once the mutex is released. A source already gone is skipped.
    source = fileSource_.lock();
  }
  if (source) source->CatchUp();
}

void WatchCore::PushEvent(std::shared_ptr<WatchEvent> event) {
  std::lock_guard lock(eventMutex_);
  events_.push_back(std::move(event));
}

std::vector<std::shared_ptr<WatchEvent>> WatchCore::TakeEvents() {
  std::lock_guard lock(eventMutex_);
  // The swap happens under the mutex, so each event goes to exactly one taker, in push order.
  return std::exchange(events_, {});
}

bool WatchCore::HasEvents() {
  std::lock_guard lock(eventMutex_);
  return !events_.empty();
}

// Compiles on first use. It takes regexMutex_, which is not recursive, so callers must call it
// before locking that mutex themselves.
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
  // Returns a copy, so a folder walk can match against it without holding the mutex.
  return dirRegexes_;
}

bool WatchCore::IgnoredByComponent(const std::string& rel) {
  GetRegex();
  std::lock_guard lock(regexMutex_);
  if (dirRegexes_.empty()) return false;
  // Each name is tested by itself, so a record deep below an ignored folder is dropped too.
  for (const std::string& part : Components(rel)) {
    if (MatchesAny(dirRegexes_, ToWideText(part))) return true;
  }
  return false;
}

bool WatchCore::IsPathIgnored(const std::string& rel) {
  if (options.hasWatchTargets) {
    // With the target "src/a", the path "src/a" is kept at once, whatever the ignore patterns say;
    // "src/a/b.ts" goes on to the tests below; "lib/c.ts" is dropped. An empty target list drops
    // everything.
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
    // File patterns see only the last name, folder patterns the whole relative path.
    if (options.hasIgnoreFileRegs &&
        MatchesAny(fileRegexes_, ToWideText(LastElement(std::string_view(rel))))) {
      return true;
    }
    if (options.hasIgnoreDirRegs && MatchesAny(dirRegexes_, ToWideText(rel))) return true;
  }
  // With fine-grained folders the extension is left to IsOutsideFineGrainedDirs, where an entry's
  // own extension filter can replace the general one.
  if (!options.hasFineGrainedDirs) return IsExtensionFiltered(rel);
  return false;
}

bool WatchCore::IsExtensionFiltered(const std::string& rel) const {
  if (!options.hasExtFilter) return false;
  // Every code unit lowered; no ":" cut.
  const std::wstring name(LastElement(std::wstring_view(ToWideText(rel))));
  std::wstring extension;
  const std::size_t dot = name.rfind(L'.');
  // A leading dot starts no extension: "a.TXT" gives "txt", while ".env" gives an empty one, which
  // is still looked up in the lists.
  if (dot != std::wstring::npos && dot != 0) {
    extension = name.substr(dot + 1);
    for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  }
  // Excludes, when present, decide alone and the includes are not read.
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
    // The first entry that applies settles the answer; later ones are not asked. A path to which
    // no entry applies is outside.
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
    // Only the leading parts are compared: an entry of two levels tests "a" and "b" of "a/b/c",
    // and one match keeps the folder.
    for (std::size_t i = 0; i < levels.size() && all; ++i) all = Matches(levels[i], parts[i]);
    if (all) return false;
  }
  return true;
}

ReaderServices WatchCore::Reader(std::uint64_t generation) {
  ReaderServices services;
  services.io = runtime.io;
  // The callbacks hold the watch weakly, so a reader that outlives it does not keep it alive.
  std::weak_ptr<WatchCore> weak = weak_from_this();
  services.newCancellationToken = [weak,
                                   generation]() -> std::pair<std::stop_token, std::uint64_t> {
    if (auto self = weak.lock()) return self->NewCancellationToken(generation);
    // With the watch gone, the token comes back already stopped, so a late read is cancelled from
    // the start; the stop state outlives this local source.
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
                             win::SystemMessage(win::error::kNotifyEnumDir),
                             std::string(win::change_record_kind::kOverflow));
    }
  };
  return services;
}

}  // namespace mardel
