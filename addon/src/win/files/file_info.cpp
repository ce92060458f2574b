/*
 * Describes a file in two stages: the constructor cuts the texts out of the path, and a fill reads
 * attributes, size, index and times from the system. FillFileInfoOnce makes one attempt through
 * TryOnce and says whether to go on; FillFileInfoAsync loops over it with a pause between
 * attempts. A process-wide query state, set by api_compat::init, can make fills fail before they
 * reach the system. Exceptions in a fill are logged and turned into a failed result.
 */
#include "files/file_info.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "pexa/win/file_information.h"
#include "scan/scan_text.h"
#include "util/console.h"
#include "util/utils.h"

namespace mardel {

namespace {

namespace fs = std::filesystem;

// Only Missing stops a fill. Unbound lets the query run, so a fill does not depend on init having
// been called.
enum class QueryState { Unbound, Bound, Missing };
std::atomic<QueryState> g_queryState{QueryState::Unbound};

// Clears the numbers but keeps the texts and the kind flags. With readable false, a later fill
// returns Described without querying again.
void MarkUnreadable(FileInfo& info) {
  info.readable = false;
  info.size = 0;
  info.ino = 0;
  info.ctimeMs = 0;
  info.mtimeMs = 0;
  info.birthtimeMs = 0;
}

void Fill(FileInfo& info, const pexa::win::FileInformation& data) {
  info.isFile = (data.attributes & pexa::win::kFileAttributeDirectory) == 0;
  info.hidden = (data.attributes & pexa::win::kFileAttributeHidden) != 0;
  info.isSystem = (data.attributes & pexa::win::kFileAttributeSystem) != 0;
  info.size = data.endOfFile;
  info.ino = data.indexNumber;
  info.ctimeMs = FileTimeToUnixMs(data.changeTime);
  info.mtimeMs = FileTimeToUnixMs(data.lastWriteTime);
  info.birthtimeMs = FileTimeToUnixMs(data.creationTime);
}

// Done covers a denied item too, since its record is then complete as unreadable.
enum class Attempt { Done, NotFound, Retry };

// One open and query, relative to `folder` when it is a descriptor; reports
// its sample.
Attempt TryOnce(FileInfo& info, const FillServices& services, int folder) {
  pexa::win::FileInformation data;
  const std::string& path = info.absolutePath;
  // For "/a/b.txt" the last slash is at 2, so the name passed is "b.txt". A path with no slash, or
  // ending in one, has no last element to open inside the folder and goes by its whole text. The
  // name points into absolutePath, which must stay unchanged during the query.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) folder = -1;
  const char* name = folder >= 0 ? path.c_str() + slash + 1 : nullptr;
  const auto start = std::chrono::steady_clock::now();
  const pexa::win::WinError code =
      pexa::win::QueryFileInformationAt(folder, name, path.c_str(), data);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // Sent before the code is examined, so failed attempts are sampled as well. Durations are whole
  // milliseconds, cut down: 0.9 ms is reported as 0.
  services.report(std::string(text::kOpenStat), ms, static_cast<std::int32_t>(code),
                  std::string(text::kFillStatMessage));
  switch (code) {
    case pexa::win::error::kSuccess:
      Fill(info, data);
      return Attempt::Done;
    case pexa::win::error::kFileNotFound:
      return Attempt::NotFound;
    case pexa::win::error::kAccessDenied:
      MarkUnreadable(info);
      return Attempt::Done;
    default:
      WriteErr(std::string(text::kOpenFailed)
                   .append(info.absolutePath)
                   .append(text::kOpenFailedCode)
                   .append(std::to_string(code)));
      return Attempt::Retry;
  }
}

// Whether `path` has no empty, "." or ".." element (after its first "/").
bool PlainElements(std::string_view path) {
  // The loop also runs with start equal to the size, which catches a trailing slash: "a/" yields
  // "a" and then an empty element, so it is refused, as is an empty path.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// The relative texts of `path` below `root` by plain string arithmetic, when
// both are absolute and plain and the path lies inside the root: what the
// lexical path arithmetic gives for them. False leaves the record untouched.
bool SetRelativeTexts(FileInfo& info, std::string_view root) {
  const std::string_view path = info.absolutePath;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // The character after the root must be a slash, or "/database/x" would pass as lying inside
  // "/data". The root "/" and a path equal to its root are left to the general way.
  if (root.size() < 2 || root.front() != '/' || path.size() <= root.size() + 1 ||
      !path.starts_with(root) || path[root.size()] != '/') {
    return false;
  }
  const std::string_view relative = path.substr(root.size() + 1);
  if (!PlainElements(root.substr(1)) || !PlainElements(relative)) return false;
  // With root "/data/" and path "/data/a/b.txt", the relative path is "a/b.txt", the folder "a"
  // and the name "b.txt". An item directly in the root has no slash left, and its relativeDir
  // stays empty as constructed.
  const std::size_t slash = relative.rfind('/');
  info.relativePath.assign(relative);
  if (slash == std::string_view::npos) {
    info.name.assign(relative);
  } else {
    info.relativeDir.assign(relative.substr(0, slash));
    info.name.assign(relative.substr(slash + 1));
  }
  return true;
}

}  // namespace

FileInfo::FileInfo(std::string path, std::string_view root) : absolutePath(std::move(path)) {
  try {
    // A scan's and a watch's paths lie inside their root; others take the
    // general way below.
    if (SetRelativeTexts(*this, root)) return;
    const fs::path p(absolutePath);
    const fs::path r(root);
    try {
      relativePath = p.lexically_relative(r).string();
      // The parent of an item directly in the root comes out as ".", which is cleared below so
      // that both ways give an empty folder for it.
      std::string dir =
          p.has_parent_path() ? p.parent_path().lexically_relative(r).string() : relativePath;
      if (dir == ".") dir.clear();
      if (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
      relativeDir = std::move(dir);
      name = p.filename().string();
    } catch (...) {
      WriteErr(text::kRelativeDirError);
    }
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kConstructorException) + e.what());
  } catch (...) {
    WriteErr(text::kConstructorUnknown);
  }
}

// Written out by hand for the sake of the log line, so a field added to the record must be added
// here too or copies will hold its default.
FileInfo::FileInfo(const FileInfo& other)
    : absolutePath(other.absolutePath),
      name(other.name),
      relativePath(other.relativePath),
      relativeDir(other.relativeDir),
      isFile(other.isFile),
      readable(other.readable),
      hidden(other.hidden),
      isSystem(other.isSystem),
      size(other.size),
      ino(other.ino),
      ctimeMs(other.ctimeMs),
      mtimeMs(other.mtimeMs),
      birthtimeMs(other.birthtimeMs) {
  WriteOut(text::kCopyConstructed);
}

// Flooring goes towards the earlier second, also before 1970: 1234.5 becomes 1000 and -1500
// becomes -2000.
void RoundTimesToSeconds(FileInfo& info) {
  for (double* t : {&info.ctimeMs, &info.mtimeMs, &info.birthtimeMs}) {
    *t = std::floor(*t / 1000.0) * 1000.0;
  }
}

FillStep FillFileInfoOnce(FileInfo& info, std::int32_t retry, const FillServices& services,
                          int folder) {
  try {
    if (!info.readable) return FillStep::Described;
    // Attempts 0 to 10 reach the system, eleven in all; the call with 11 gives up and marks the
    // record unreadable. A missing item or an exception also ends in Failed, but without that
    // marking here.
    if (retry > 10 || g_queryState.load(std::memory_order_acquire) == QueryState::Missing) {
      MarkUnreadable(info);
      return FillStep::Failed;
    }
    switch (TryOnce(info, services, folder)) {
      case Attempt::Done:
        return FillStep::Described;
      case Attempt::NotFound:
        return FillStep::Failed;
      case Attempt::Retry:
        return FillStep::Retry;
    }
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kFillException) + e.what());
  } catch (...) {
    WriteErr(text::kFillUnknown);
  }
  return FillStep::Failed;
}

// Turns an exception from the wait into false, so the caller's loop ends with a failed fill
// instead of throwing.
kit::task<bool> FillRetryPause(const FillServices& services) {
  try {
    co_await services.retryWait();
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kFillException) + e.what());
    co_return false;
  } catch (...) {
    WriteErr(text::kFillUnknown);
    co_return false;
  }
  co_return true;
}

// The record and the services are held by reference across the pauses, so both must outlive the
// task. If every attempt asks for a retry, there are eleven pauses before the limit in
// FillFileInfoOnce ends the loop.
kit::task<bool> FillFileInfoAsync(FileInfo& info, std::int32_t retry, const FillServices& services,
                                  int folder) {
  for (;; ++retry) {
    switch (FillFileInfoOnce(info, retry, services, folder)) {
      case FillStep::Described:
        co_return true;
      case FillStep::Failed:
        co_return false;
      case FillStep::Retry:
        break;
    }
    // Named first: the compiler mishandles a task awaited as a temporary in
    // a condition.
    auto pause = FillRetryPause(services);
    const bool paused = co_await std::move(pause);
    if (!paused) co_return false;
    // By the whole path: the folder's descriptor is only promised for the
    // first attempt (a scan's reader moves on while an entry waits to retry).
    folder = -1;
  }
}

namespace api_compat {

// Once bound, later calls return at once. After a failure the state is Missing, and another call
// probes again and can still bind.
void init() {
  if (g_queryState.load(std::memory_order_acquire) == QueryState::Bound) return;
  if (!pexa::win::FileInformationAvailable()) {
    // Stored before the throw, so that fills see the failure even when the caller catches the
    // exception and carries on.
    g_queryState.store(QueryState::Missing, std::memory_order_release);
    throw std::runtime_error(text::kNoQueryFunction);
  }
  g_queryState.store(QueryState::Bound, std::memory_order_release);
}

}  // namespace api_compat

}  // namespace mardel
