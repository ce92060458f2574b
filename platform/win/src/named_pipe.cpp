/*
 * Carries messages between local processes over Unix stream sockets. A pipe name is turned into a
 * socket path in a private folder; the listener binds that path and hands out accepted
 * descriptors, and a client connects to the same path. A stream keeps no message borders, so the
 * writer puts a length before the message and the reader collects received bytes until a whole
 * message is queued. The reader keeps unfinished bytes between calls, so a connection needs the
 * same reader for as long as it is read.
 */
#include "pexa/win/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
  // The folder is checked before a path in it is handed out, so listener and client both refuse a
  // folder that other accounts could enter. CheckPrivateFolder leaves the last error alone;
  // FailWith sets it here.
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
  auto fd = internal::ListenPrivate(*path, 8, true, error::kPipeBusy, SOCK_STREAM);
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
  // A moved-from listener has -1 here and must not unlink: the socket file now belongs to the
  // listener that took over the descriptor.
  if (m_fd < 0) return;
  ::close(m_fd);
  ::unlink(m_path.c_str());
}

std::expected<int, WinError> NamedPipeListener::Accept() const {
  // An accepted socket does not inherit the listener's non-blocking or close-on-exec flags on
  // Linux, so both are asked for here. The listener itself is non-blocking, so with no client
  // waiting the call ends in kNoData at once.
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
  auto fd = internal::ConnectPrivate(*path, SOCK_STREAM);
  // A missing socket file (ENOENT) and a leftover one without a listener (ECONNREFUSED) both mean
  // that nobody serves the pipe, so both give kFileNotFound.
  if (!fd) {
    const int e = fd.error();
    return std::unexpected(
        FailWith(e == ECONNREFUSED || e == ENOENT ? error::kFileNotFound : WinErrorFromErrno(e)));
  }
  SetLastError(error::kSuccess);
  return *fd;
}

std::string FramePipeMessage(std::string_view message) {
  const auto n = static_cast<std::uint32_t>(message.size());
  std::string frame;
  frame.reserve(kPipeFrameHeader + message.size());
  // The length goes out highest byte first, as Feed reads it back: 258 bytes give 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  frame.append(message);
  return frame;
}

// Works as a two-state machine: without m_length it gathers the header, with it the body. The
// input may be cut anywhere, even inside a header, and may hold several messages.
void PipeMessageReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!m_length) {
      const std::size_t take = std::min(kPipeFrameHeader - m_header.size(), bytes.size());
      m_header.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (m_header.size() < kPipeFrameHeader) return;
      std::uint32_t n = 0;
      for (const char c : m_header) n = (n << 8) | static_cast<unsigned char>(c);
      m_length = n;
      m_got = 0;
      m_body.clear();
    }
    // Runs in the same pass that completed the header, so a message of length 0 is queued even
    // when no bytes follow it.
    const std::size_t take = std::min<std::size_t>(*m_length - m_got, bytes.size());
    // Bytes past m_keep are counted but not stored, which keeps the stream in step: with m_keep 4
    // and a length of 6, the body holds 4 bytes while m_got reaches 6, and the message is
    // delivered cut short.
    if (m_body.size() < m_keep)
      m_body.append(bytes.substr(0, std::min(take, m_keep - m_body.size())));
    m_got += static_cast<std::uint32_t>(take);
    bytes.remove_prefix(take);
    if (m_got == *m_length) {
      m_ready.push_back(std::move(m_body));
      m_body.clear();
      m_header.clear();
      m_length.reset();
    }
  }
}

std::optional<std::string> PipeMessageReader::Next() {
  if (m_ready.empty()) return std::nullopt;
  std::string message = std::move(m_ready.front());
  m_ready.pop_front();
  return message;
}

// Also drops complete messages not yet taken. A partial header left from one stream would shift
// the message borders of the next.
void PipeMessageReader::Reset() {
  m_header.clear();
  m_length.reset();
  m_got = 0;
  m_body.clear();
  m_ready.clear();
}

std::expected<std::string, int> ReadPipeMessage(int fd, PipeMessageReader& reader,
                                                std::chrono::steady_clock::time_point deadline) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    // Queued messages come before the deadline check and the socket, so one that arrived together
    // with an earlier message is returned even when the time is up.
    if (auto message = reader.Next()) return std::move(*message);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left rounds down to 0 and counts as timed out. A negative
    // value must not reach poll, which would then wait without limit.
    if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::unexpected(errno);
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    // Error 0 stands for the peer's orderly close, also when it comes in the middle of a message.
    if (n == 0) return std::unexpected(0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::unexpected(errno);
    }
    reader.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

bool WritePipeMessage(int fd, std::string_view message) {
  const std::string frame = FramePipeMessage(message);
  std::string_view rest = frame;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send may take only part of the frame; the loop goes on from the first byte not sent.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace pexa::win
