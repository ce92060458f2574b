#include "pexa/win/file_information.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pexa/win/io_faults.h"

namespace pexa::win {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::int64_t ToFileTime(const struct statx_timestamp& t) {
  return (t.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond + t.tv_nsec / 100;
}

// The last path element, as the system splits it ("/" separates).
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ParentFolderExists(const char* path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  std::string parent;
  if (slash == std::string_view::npos) {
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = std::string(p.substr(0, slash));
  }
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// getxattrat (Linux 6.13): an attribute read relative to a folder descriptor.
#if defined(__x86_64__) && !defined(SYS_getxattrat)
#define SYS_getxattrat 464
#endif
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};
// Cleared once the kernel turns out to lack getxattrat.
std::atomic<bool> g_xattrAtAvailable{true};

// The attribute's value into `value` (room for `capacity` bytes), relative to
// `folder` where the kernel can; the path otherwise. The byte count, or -1.
ssize_t ReadAttributeValue(int folder, const char* name, const char* path, char* value,
                           std::size_t capacity) {
#ifdef SYS_getxattrat
  if (folder >= 0 && g_xattrAtAvailable.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(capacity),
                   0};
    const long n = ::syscall(SYS_getxattrat, folder, name, 0, kAttributesXattr, &args, sizeof args);
    // No attribute, or none on this file system: the common answers.
    if (n >= 0 || errno == ENODATA || errno == ENOTSUP) return static_cast<ssize_t>(n);
    if (errno == ENOSYS) g_xattrAtAvailable.store(false, std::memory_order_relaxed);
    // Anything else (a system-call filter that refuses the call, say) is
    // decided by the path, so no attribute is lost to the relative form.
  }
#else
  (void)folder;
  (void)name;
#endif
  return ::getxattr(path, kAttributesXattr, value, capacity);
}

std::uint32_t AttributeBits(int folder, const char* name, const char* path) {
  std::uint32_t bits = 0;
  const std::string_view last = LastElement(path);
  if (!last.empty() && last.front() == '.' && last != "." && last != "..") {
    bits |= kFileAttributeHidden;
  }
  char value[32];
  const ssize_t n = ReadAttributeValue(folder, name, path, value, sizeof(value) - 1);
  if (n > 0) {
    value[n] = '\0';
    const unsigned long parsed = std::strtoul(value, nullptr, 16);
    bits |= static_cast<std::uint32_t>(parsed) & (kFileAttributeHidden | kFileAttributeSystem);
  }
  // ENODATA, ENOTSUP and every other failure: no bits from the attribute.
  return bits;
}

}  // namespace

WinError OpenErrorFromErrno(const char* path, int errnum) noexcept {
  switch (errnum) {
    case ENOENT:
      return ParentFolderExists(path) ? error::kFileNotFound : error::kPathNotFound;
    case ENOTDIR:
      return error::kPathNotFound;
    case EACCES:
    case EPERM:
      return error::kAccessDenied;
    default:
      return WinErrorFromErrno(errnum);
  }
}

std::uint32_t ReadAttributeBits(const char* path) noexcept {
  return AttributeBits(-1, nullptr, path);
}

WinError QueryFileInformationAt(int folder, const char* name, const char* path,
                                FileInformation& info) noexcept {
  if (const int injected = TakeIoFault(IoCall::Stat, path); injected != 0) {
    return OpenErrorFromErrno(path, injected);
  }
  const bool relative = folder >= 0;
  struct statx stx {};
  if (::statx(relative ? folder : AT_FDCWD, relative ? name : path, AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return OpenErrorFromErrno(path, errno);
  }
  FileInformation result;
  result.attributes = AttributeBits(folder, name, path);
  if (S_ISDIR(stx.stx_mode)) result.attributes |= kFileAttributeDirectory;
  result.endOfFile = static_cast<std::int64_t>(stx.stx_size);
  result.indexNumber = static_cast<std::int64_t>(stx.stx_ino);
  result.changeTime = ToFileTime(stx.stx_ctime);
  result.lastWriteTime = ToFileTime(stx.stx_mtime);
  result.creationTime =
      (stx.stx_mask & STATX_BTIME) != 0 ? ToFileTime(stx.stx_btime) : kUnixEpochFileTime;
  info = result;
  return error::kSuccess;
}

WinError QueryFileInformation(const char* path, FileInformation& info) noexcept {
  return QueryFileInformationAt(-1, nullptr, path, info);
}

bool FileInformationAvailable() noexcept {
  struct statx stx {};
  return ::statx(AT_FDCWD, "/", AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &stx) == 0 ||
         errno != ENOSYS;
}

}  // namespace pexa::win
