#include "pexa/win/named_pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "pexa/win/state_folder.h"
#include "safe_file_name.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// The socket's file name: the pipe name without its pipe prefix, encoded.
std::string EncodeName(std::string_view name) {
  static constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  return internal::SafeFileName(name);
}

WinError Fail(WinError code) {
  SetLastError(code);
  return code;
}

bool FillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// Whether someone listens on the socket at `path`.
bool Live(const fs::path& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

}  // namespace

std::expected<fs::path, WinError> PipeSocketPath(std::string_view pipe_name) {
  auto folder = StandinSubfolder("pipes");
  if (!folder) return std::unexpected(folder.error());
  struct stat st {};
  if (::lstat(folder->c_str(), &st) != 0) return std::unexpected(Fail(WinErrorFromErrno(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(Fail(error::kAccessDenied));
  fs::path path = *folder / EncodeName(pipe_name);
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return std::unexpected(Fail(error::kFilenameExcedRange));
  SetLastError(error::kSuccess);
  return path;
}

std::expected<NamedPipeListener, WinError> NamedPipeListener::Create(std::string_view pipe_name,
                                                                     int buffer_size) {
  auto path = PipeSocketPath(pipe_name);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
      return std::unexpected(Fail(error::kAccessDenied));
    if (Live(*path)) return std::unexpected(Fail(error::kPipeBusy));
    if (::unlink(path->c_str()) != 0) return std::unexpected(Fail(WinErrorFromErrno(errno)));
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(Fail(WinErrorFromErrno(errno)));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  sockaddr_un addr{};
  FillAddress(*path, addr);
  // Nobody can connect before listen(), and the folder is ours alone: the mode
  // is narrowed in between.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path->c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(Fail(WinErrorFromErrno(e)));
  }
  SetLastError(error::kSuccess);
  return NamedPipeListener(fd, std::move(*path), buffer_size);
}

NamedPipeListener::NamedPipeListener(NamedPipeListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_bufferSize(other.m_bufferSize) {}

NamedPipeListener::~NamedPipeListener() {
  if (m_fd < 0) return;
  ::close(m_fd);
  ::unlink(m_path.c_str());
}

std::expected<int, WinError> NamedPipeListener::Accept() const {
  const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(Fail(error::kNoData));
    return std::unexpected(Fail(WinErrorFromErrno(errno)));
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != ::geteuid() && cred.uid != 0)) {
    ::close(fd);
    return std::unexpected(Fail(error::kAccessDenied));
  }
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_bufferSize, sizeof m_bufferSize);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_bufferSize, sizeof m_bufferSize);
  SetLastError(error::kSuccess);
  return fd;
}

std::expected<int, WinError> ConnectNamedPipe(std::string_view pipe_name) {
  auto path = PipeSocketPath(pipe_name);
  if (!path) return std::unexpected(path.error());
  sockaddr_un addr{};
  FillAddress(*path, addr);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Fail(WinErrorFromErrno(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(Fail(e == ECONNREFUSED ? error::kFileNotFound : WinErrorFromErrno(e)));
  }
  SetLastError(error::kSuccess);
  return fd;
}

}  // namespace pexa::win
