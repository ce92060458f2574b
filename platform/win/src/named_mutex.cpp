#include "pexa/win/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "pexa/win/state_folder.h"
#include "safe_file_name.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// Lock bytes of a mutex file.
constexpr off_t kHandleByte = 0;     // shared: one per open handle
constexpr off_t kOwnerByte = 1;      // exclusive: the owner
constexpr off_t kCreateByte = 2;     // exclusive, briefly: create and open one at a time
constexpr off_t kRecordOffset = 16;  // the owner record: "<pid> <start time>", or NULs
constexpr std::size_t kRecordSize = 48;
// Shared, one per open handle, at this offset plus the effective user id of
// the process that opened it: which accounts hold handles.
constexpr off_t kAccountBase = 4096;
constexpr std::size_t kMaxFileName = 255;

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

std::unexpected<WinError> Fail(WinError code) {
  SetLastError(code);
  return std::unexpected(code);
}

std::unexpected<WinError> FailErrno(int e) {
  return Fail(WinErrorFromErrno(e));
}

bool Lock(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  const int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
  for (;;) {
    if (::fcntl(fd, cmd, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether a description other than `fd`'s holds the handle byte.
std::expected<bool, int> HeldByOthers(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kHandleByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return std::unexpected(errno);
  return lock.l_type != F_UNLCK;
}

// The account byte of the effective user id.
off_t AccountByte(uid_t uid) {
  return kAccountBase + static_cast<off_t>(uid);
}

// The lock file of `name`, its folder created when missing.
std::expected<fs::path, WinError> MutexPath(std::string_view name) {
  std::string_view folder_name = "Local";
  if (name.starts_with(kGlobalPrefix)) {
    name.remove_prefix(kGlobalPrefix.size());
    folder_name = "Global";
  } else if (name.starts_with(kLocalPrefix)) {
    name.remove_prefix(kLocalPrefix.size());
  }
  if (name.empty()) return Fail(error::kInvalidParameter);
  std::string file = internal::SafeFileName(name);
  if (file.size() > kMaxFileName) return Fail(error::kFilenameExcedRange);
  auto folder = StandinSubfolder(folder_name);
  if (!folder) return std::unexpected(folder.error());
  return *folder / file;
}

std::array<char, kRecordSize> OwnerRecord() {
  // The start time (field 22 of /proc/self/stat) tells a later process with
  // the same pid apart.
  std::string start = "0";
  std::ifstream stat_file("/proc/self/stat");
  std::string stat;
  std::getline(stat_file, stat);
  if (auto close = stat.rfind(')'); close != std::string::npos) {
    std::size_t pos = close + 2;
    for (int field = 3; field < 22 && pos != std::string::npos; ++field) {
      pos = stat.find(' ', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos != std::string::npos) start = stat.substr(pos, stat.find(' ', pos) - pos);
  }
  std::array<char, kRecordSize> record{};
  const std::string text = std::to_string(::getpid()) + " " + start;
  std::memcpy(record.data(), text.data(), std::min(text.size(), kRecordSize - 1));
  return record;
}

bool WriteRecord(int fd, const std::array<char, kRecordSize>& record) {
  return ::pwrite(fd, record.data(), record.size(), kRecordOffset) ==
         static_cast<ssize_t>(record.size());
}

// Whether an owner is recorded (it did not release before it lost the lock).
bool OwnerRecorded(int fd) {
  std::array<char, kRecordSize> record{};
  const ssize_t n = ::pread(fd, record.data(), record.size(), kRecordOffset);
  return n > 0 && record[0] != '\0';
}

// Takes a handle on the opened file `fd` under the create lock; `create` says
// whether a mutex that nobody holds may be made anew. Gives whether the mutex
// existed; closes `fd` on failure.
std::expected<bool, WinError> Attach(int fd, bool create) {
  if (!Lock(fd, F_WRLCK, kCreateByte, true)) {
    const int e = errno;
    ::close(fd);
    return FailErrno(e);
  }
  auto held = HeldByOthers(fd);
  WinError failure = error::kSuccess;
  if (!held) {
    failure = WinErrorFromErrno(held.error());
  } else if (!*held && !create) {
    failure = error::kFileNotFound;
  } else if (!*held && !WriteRecord(fd, {})) {
    failure = WinErrorFromErrno(errno);
  } else if (!Lock(fd, F_RDLCK, kHandleByte, false) ||
             !Lock(fd, F_RDLCK, AccountByte(::geteuid()), false)) {
    failure = WinErrorFromErrno(errno);
  }
  Lock(fd, F_UNLCK, kCreateByte, false);
  if (failure != error::kSuccess) {
    ::close(fd);
    return Fail(failure);
  }
  return *held;
}

}  // namespace

std::expected<NamedMutex, WinError> NamedMutex::Create(std::string_view name) {
  auto path = MutexPath(name);
  if (!path) return std::unexpected(path.error());
  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return FailErrno(errno);
  // Programs of other users open the same mutexes.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0666) {
    ::fchmod(fd, 0666);
  }
  auto existed = Attach(fd, true);
  if (!existed) return std::unexpected(existed.error());
  SetLastError(*existed ? error::kAlreadyExists : error::kSuccess);
  return NamedMutex(fd);
}

std::expected<NamedMutex, WinError> NamedMutex::OpenExisting(std::string_view name) {
  auto path = MutexPath(name);
  if (!path) return std::unexpected(path.error());
  const int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FailErrno(errno);
  auto existed = Attach(fd, false);
  if (!existed) return std::unexpected(existed.error());
  SetLastError(error::kSuccess);
  return NamedMutex(fd);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_owned(std::exchange(other.m_owned, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    (void)Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_owned = std::exchange(other.m_owned, false);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  (void)Close();
}

WaitResult NamedMutex::TryAcquire() {
  if (m_fd < 0) {
    SetLastError(error::kInvalidHandle);
    return WaitResult::kFailed;
  }
  if (m_owned) return WaitResult::kObject0;
  if (!Lock(m_fd, F_WRLCK, kOwnerByte, false)) {
    if (errno == EAGAIN || errno == EACCES) return WaitResult::kTimeout;
    SetLastErrorFromErrno(errno);
    return WaitResult::kFailed;
  }
  const bool abandoned = OwnerRecorded(m_fd);
  if (!WriteRecord(m_fd, OwnerRecord())) {
    SetLastErrorFromErrno(errno);
    Lock(m_fd, F_UNLCK, kOwnerByte, false);
    return WaitResult::kFailed;
  }
  m_owned = true;
  return abandoned ? WaitResult::kAbandoned : WaitResult::kObject0;
}

std::expected<void, WinError> NamedMutex::Release() {
  if (m_fd < 0 || !m_owned) return Fail(kNotOwnerError);
  if (!WriteRecord(m_fd, {})) return FailErrno(errno);
  m_owned = false;
  if (!Lock(m_fd, F_UNLCK, kOwnerByte, false)) return FailErrno(errno);
  SetLastError(error::kSuccess);
  return {};
}

std::expected<std::optional<std::uint32_t>, WinError> NamedMutex::OtherAccountHolder() const {
  if (m_fd < 0) return Fail(error::kInvalidHandle);
  // Every account byte but this account's: below it, then to the end.
  const off_t own = AccountByte(::geteuid());
  struct Range {
    off_t start;
    off_t length;  // 0: to the end
  };
  const Range ranges[] = {{kAccountBase, own - kAccountBase}, {own + 1, 0}};
  for (const Range& range : ranges) {
    if (range.start == kAccountBase && range.length == 0) continue;  // uid 0: none below
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = range.start;
    lock.l_len = range.length;
    if (::fcntl(m_fd, F_OFD_GETLK, &lock) != 0) return FailErrno(errno);
    if (lock.l_type != F_UNLCK) {
      SetLastError(error::kSuccess);
      return static_cast<std::uint32_t>(lock.l_start - kAccountBase);
    }
  }
  SetLastError(error::kSuccess);
  return std::nullopt;
}

std::expected<void, WinError> NamedMutex::Close() {
  if (m_fd < 0) return {};
  const int fd = std::exchange(m_fd, -1);
  m_owned = false;
  if (::close(fd) != 0) return FailErrno(errno);
  return {};
}

}  // namespace pexa::win
