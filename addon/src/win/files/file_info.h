#pragma once

// The description of one file or folder that scan nodes and watch events
// carry, and its asynchronous fill.
//
// A record is built in two steps: the constructor derives the paths and the
// name from the path alone (no file-system access); FillFileInfoAsync then
// reads the kind, the attributes, the size, the file index and three times in
// one query, retrying transient failures every 100 ms and reporting the
// duration of each attempt as a "CreateFileW" sample.
//
// Paths are the system's own (POSIX, "/" separates, UTF-8 in practice). A
// record is a plain value; a fill works on a record its caller keeps alive and
// leaves alone until the fill completes. Any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kit/executor.h"

namespace mardel {

struct FileInfo {
  std::string absolutePath;  // the path given to the constructor
  std::string name;          // its last element
  std::string relativePath;  // relative to the root, lexically; "." for the root
  std::string relativeDir;   // the folder that holds the item, relative to the root
  bool isFile = false;
  bool readable = true;
  bool hidden = false;
  bool isSystem = false;
  std::int64_t size = 0;
  std::int64_t ino = 0;
  double ctimeMs = 0;
  double mtimeMs = 0;
  double birthtimeMs = 0;

  FileInfo() = default;
  // `path` absolute, `root` the folder the caller named; errors in the path
  // arithmetic are logged and leave the derived texts empty.
  FileInfo(std::string path, std::string_view root);

  // A copy says so on standard output; records travel by move.
  FileInfo(const FileInfo& other);
  FileInfo(FileInfo&&) noexcept = default;
  FileInfo& operator=(const FileInfo&) = default;
  FileInfo& operator=(FileInfo&&) noexcept = default;
};

// Cuts the three times down to whole seconds (floored), still in milliseconds.
void RoundTimesToSeconds(FileInfo& info);

// What a fill needs from the runtime.
struct FillServices {
  // One timing sample (category, milliseconds, code with 0 for success, message).
  std::function<void(std::string, std::uint64_t, std::int32_t, std::string)> report;
  // The pause before a retry: 100 ms on the I/O service's timer, continuing on
  // a pool worker.
  std::function<kit::task<void>()> retryWait;
};

// Fills `info` (attempt `retry`, callers pass 0). True when the record
// describes the item: filled, marked unreadable because access was denied, or
// already unreadable before the call. False when the item does not exist, the
// attempts ran out (the record is then unreadable, its numbers 0) or the fill
// failed with an exception. A `folder` that is not negative is a descriptor
// of the folder that holds the item (pexa::win::FolderHandle), open for the
// first attempt: that query goes relative to it, by the last element of the
// record's path, instead of walking the whole path; retries go by the path.
kit::task<bool> FillFileInfoAsync(FileInfo& info, std::int32_t retry, const FillServices& services,
                                  int folder = -1);

// One attempt of the fill above, without waiting: the record describes the
// item (true above), the fill has failed (false above), or the attempt failed
// in a way worth another try, which FillFileInfoAsync(info, retry + 1, ...)
// makes after the retry pause.
enum class FillStep { Described, Failed, Retry };
FillStep FillFileInfoOnce(FileInfo& info, std::int32_t retry, const FillServices& services,
                          int folder = -1);

// The retry pause between two attempts: false when the pause failed (the
// error is written and the fill has failed).
kit::task<bool> FillRetryPause(const FillServices& services);

// The same with the module's runtime: samples through ReportAsync, the retry
// pause on the module's I/O service.
kit::task<bool> FillFileInfoAsync(FileInfo& info, std::int32_t retry, int folder = -1);
// The module's services behind the form above.
const FillServices& ModuleFillServices();

namespace api_compat {
// Binds the file-information query once per process; throws std::runtime_error
// "No NtQueryInformationFile found in system" when the system lacks it. After
// a failed init every fill ends with an unreadable record and false.
void init();
}  // namespace api_compat

}  // namespace mardel
