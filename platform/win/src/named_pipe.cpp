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
#include "private_socket.h"
#include "safe_file_name.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;
using internal::FailWith;

// The socket's file name: the pipe name without its pipe prefix, encoded.
std::string EncodeName(std::string_view name) {
  static constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  return internal::SafeFileName(name);
}

}  // namespace

std::expected<fs::path, WinError> PipeSocketPath(std::string_view pipe_name) {
  auto folder = StandinSubfolder("pipes");
  if (!folder) return std::unexpected(folder.error());
  if (WinError e = internal::CheckPrivateFolder(*folder)) return std::unexpected(FailWith(e));
  fs::path path = *folder / EncodeName(pipe_name);
  if (!internal::FitsSocketAddress(path))
    return std::unexpected(FailWith(error::kFilenameExcedRange));
  SetLastError(error::kSuccess);
  return path;
}

std::expected<NamedPipeListener, WinError> NamedPipeListener::Create(std::string_view pipe_name,
                                                                     int buffer_size) {
  auto path = PipeSocketPath(pipe_name);
  if (!path) return std::unexpected(path.error());
  // The buffers are set on the bound socket; accepted ones get them again.
  auto fd = internal::ListenPrivate(*path, 8, true, error::kPipeBusy);
  if (!fd) return std::unexpected(fd.error());
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  ::setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  SetLastError(error::kSuccess);
  return NamedPipeListener(*fd, std::move(*path), buffer_size);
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
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(FailWith(error::kNoData));
    return std::unexpected(FailWith(WinErrorFromErrno(errno)));
  }
  auto cred = internal::PeerCredentials(fd);
  if (!cred || !internal::TrustedUid(cred->uid)) {
    ::close(fd);
    return std::unexpected(FailWith(error::kAccessDenied));
  }
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_bufferSize, sizeof m_bufferSize);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_bufferSize, sizeof m_bufferSize);
  SetLastError(error::kSuccess);
  return fd;
}

std::expected<int, WinError> ConnectNamedPipe(std::string_view pipe_name) {
  auto path = PipeSocketPath(pipe_name);
  if (!path) return std::unexpected(path.error());
  auto fd = internal::ConnectSeqpacket(*path);
  if (!fd) {
    const int e = fd.error();
    return std::unexpected(
        FailWith(e == ECONNREFUSED || e == ENOENT ? error::kFileNotFound : WinErrorFromErrno(e)));
  }
  SetLastError(error::kSuccess);
  return *fd;
}

}  // namespace pexa::win
