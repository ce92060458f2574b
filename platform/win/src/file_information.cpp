#include "pexa/win/file_information.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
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
  std::uint32_t bits = 0;
  const std::string_view name = LastElement(path);
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") {
    bits |= kFileAttributeHidden;
  }
  char value[32];
  const ssize_t n = ::getxattr(path, kAttributesXattr, value, sizeof(value) - 1);
  if (n > 0) {
    value[n] = '\0';
    const unsigned long parsed = std::strtoul(value, nullptr, 16);
    bits |= static_cast<std::uint32_t>(parsed) & (kFileAttributeHidden | kFileAttributeSystem);
  }
  // ENODATA, ENOTSUP and every other failure: no bits from the attribute.
  return bits;
}

WinError QueryFileInformation(const char* path, FileInformation& info) noexcept {
  if (const int injected = TakeIoFault(IoCall::Stat, path); injected != 0) {
    return OpenErrorFromErrno(path, injected);
  }
  struct statx stx {};
  if (::statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return OpenErrorFromErrno(path, errno);
  }
  FileInformation result;
  result.attributes = ReadAttributeBits(path);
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

bool FileInformationAvailable() noexcept {
  struct statx stx {};
  return ::statx(AT_FDCWD, "/", AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &stx) == 0 ||
         errno != ENOSYS;
}

}  // namespace pexa::win
