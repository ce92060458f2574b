/*
 * Sets up both ends of Unix sockets that other accounts are kept away from. Listening first
 * inspects a file already at the path, tells a live listener from a leftover by trying to connect,
 * and then binds. It checks the socket file but not its folder, so CheckPrivateFolder belongs
 * before it. Listening reports Windows codes and sets the last error, while connecting and the
 * peer lookup give a plain errno for the caller to translate.
 */
#include "private_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pexa::win::internal {
namespace {

namespace fs = std::filesystem;

bool FillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte stays free for the closing NUL, which the memset has put there: with the 108 bytes of
  // sun_path on Linux, a path of 107 fits and one of 108 does not.
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// Whether someone listens on the socket at `path`.
bool Live(const fs::path& path, int type) {
  // The probe is a real connection, so a live listener may accept it and then see it close at
  // once.
  auto fd = ConnectPrivate(path, type);
  if (!fd) return false;
  ::close(*fd);
  return true;
}

}  // namespace

WinError FailWith(WinError code) {
  SetLastError(code);
  return code;
}

WinError CheckPrivateFolder(const fs::path& folder) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0) return WinErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return error::kAccessDenied;
  return error::kSuccess;
}

bool FitsSocketAddress(const fs::path& path) {
  sockaddr_un addr{};
  return FillAddress(path, addr);
}

std::expected<int, WinError> ListenPrivate(const fs::path& path, int backlog, bool nonblocking,
                                           WinError busy, int type) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return std::unexpected(FailWith(error::kFilenameExcedRange));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
      return std::unexpected(FailWith(error::kAccessDenied));
    if (Live(path, type)) return std::unexpected(FailWith(busy));
    // bind fails on a path that exists, even for a dead socket, so the leftover file has to go
    // first.
    if (::unlink(path.c_str()) != 0) return std::unexpected(FailWith(WinErrorFromErrno(errno)));
  }
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return std::unexpected(FailWith(WinErrorFromErrno(errno)));
  // Nobody can connect before listen(), and the folder is ours alone: the mode
  // is narrowed in between.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return std::unexpected(FailWith(WinErrorFromErrno(e)));
  }
  return fd;
}

std::expected<int, int> ConnectPrivate(const fs::path& path, int type) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return std::unexpected(ENAMETOOLONG);
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

std::expected<ucred, int> PeerCredentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // For a Unix socket the kernel recorded these when the connection was made, so they do not
  // follow a later change of the peer's user id.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(errno);
  return cred;
}

bool TrustedUid(uid_t uid) {
  return uid == ::geteuid() || uid == 0;
}

}  // namespace pexa::win::internal
