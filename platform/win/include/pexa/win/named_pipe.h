#pragma once

// Named pipes in message mode, as SOCK_SEQPACKET Unix sockets: one write is one
// message. A pipe name ("\\.\pipe\pexa\update") maps to a socket below the
// stand-in state folder's "pipes" folder. The pipe is private to the user:
// the folder is 0700 and ours, the socket 0600; a folder or socket of another
// uid, or with a looser mode, is refused and never reused; our own stale socket
// (nobody listening) is replaced; our own live one is refused (another process
// serves the name). Accepted peers must run as our uid or as root. Every
// descriptor is close-on-exec. Any thread.

#include <expected>
#include <filesystem>
#include <string_view>

#include "pexa/win/last_error.h"

namespace pexa::win {

// The socket path of a pipe name; kFilenameExcedRange when it would not fit a
// socket address. Creates the "pipes" folder.
std::expected<std::filesystem::path, WinError> PipeSocketPath(std::string_view pipe_name);

// The listening side of one pipe. Move-only; closes and removes its socket.
class NamedPipeListener {
 public:
  // Binds the pipe with socket buffers of `buffer_size` bytes each way.
  static std::expected<NamedPipeListener, WinError> Create(std::string_view pipe_name,
                                                           int buffer_size);
  NamedPipeListener(NamedPipeListener&& other) noexcept;
  NamedPipeListener& operator=(NamedPipeListener&&) = delete;
  ~NamedPipeListener();

  // The listening descriptor (readable when a client waits).
  int fd() const { return m_fd; }
  // Takes one waiting client: its descriptor (non-blocking), or kAccessDenied
  // for a peer of another uid (closed at once), kNoData when none waits.
  std::expected<int, WinError> Accept() const;

  const std::filesystem::path& path() const { return m_path; }

 private:
  NamedPipeListener(int fd, std::filesystem::path path, int buffer_size)
      : m_fd(fd), m_path(std::move(path)), m_bufferSize(buffer_size) {}
  int m_fd = -1;
  std::filesystem::path m_path;
  int m_bufferSize = 0;
};

// Connects to a pipe as a client (blocking descriptor); kFileNotFound when
// nobody serves it.
std::expected<int, WinError> ConnectNamedPipe(std::string_view pipe_name);

}  // namespace pexa::win
