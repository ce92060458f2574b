#pragma once

// Named pipes in message mode, as stream Unix sockets that carry framed
// messages: each message is its length in four bytes (most significant first)
// followed by its bytes, written and read whole, so a message of any size
// goes through whatever the account's socket buffers are. A pipe name
// ("\\.\pipe\pexa\update") maps to a socket below the stand-in state folder's
// "pipes" folder. The pipe is private to the user: the folder is 0700 and
// ours, the socket 0600; a folder or socket of another uid, or with a looser
// mode, is refused and never reused; our own stale socket (nobody listening)
// is replaced; our own live one is refused (another process serves the name).
// Accepted peers must run as our uid or as root. Every descriptor is
// close-on-exec. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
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

// The size of a message's length in front of it.
inline constexpr std::size_t kPipeFrameHeader = 4;

// The bytes that carry `message` (at most 4 GiB - 1) on a pipe.
std::string FramePipeMessage(std::string_view message);

// Cuts the bytes read from a pipe into its messages. A message longer than
// `keep` bytes gives its first `keep` (the rest is read and dropped), as a
// read of a message-mode pipe into a smaller buffer does. One reader per
// connection; one thread at a time.
class PipeMessageReader {
 public:
  explicit PipeMessageReader(std::size_t keep = std::numeric_limits<std::size_t>::max())
      : m_keep(keep) {}
  // Takes bytes read from the pipe.
  void Feed(std::string_view bytes);
  // The next whole message, in order; none while none is whole.
  std::optional<std::string> Next();
  // Whether a message has begun and not yet ended.
  bool InMessage() const { return !m_header.empty() || m_length.has_value(); }
  // Forgets everything (a new connection).
  void Reset();

 private:
  std::size_t m_keep;
  std::string m_header;
  std::optional<std::uint32_t> m_length;
  std::uint32_t m_got = 0;
  std::string m_body;
  std::deque<std::string> m_ready;
};

// Reads from `fd` (blocking or not) until `reader` has a whole message, and
// gives it; waits for data at most until `deadline`. The error is ETIMEDOUT
// at the deadline, 0 when the other side closed the pipe, else the errno.
std::expected<std::string, int> ReadPipeMessage(int fd, PipeMessageReader& reader,
                                                std::chrono::steady_clock::time_point deadline);

// Writes `message` whole as one framed message on a blocking descriptor;
// false (errno set) when the pipe fails.
bool WritePipeMessage(int fd, std::string_view message);

}  // namespace pexa::win
