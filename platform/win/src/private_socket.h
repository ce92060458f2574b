#pragma once

// Unix sockets private to the user, shared by the pipe (stream) and the
// service-control (seqpacket) stand-ins: the folder must be ours and 0700, a socket file
// ours and 0600; our own stale socket (nobody listening) is replaced, a live
// one is refused. Every descriptor is close-on-exec. Any thread.

#include <sys/socket.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "pexa/win/last_error.h"

namespace pexa::win::internal {

// Sets the last error to `code` and answers it.
WinError FailWith(WinError code);

// kSuccess when `folder` is a folder of ours with mode 0700, else the code.
WinError CheckPrivateFolder(const std::filesystem::path& folder);

// Whether `path` fits a socket address.
bool FitsSocketAddress(const std::filesystem::path& path);

// Binds and listens on `path` with a socket of `type` (mode 0600 before
// anyone can connect); the descriptor, or kAccessDenied for a file that is not
// our private socket, `busy` when someone listens on it already. Non-blocking
// when `nonblocking`.
std::expected<int, WinError> ListenPrivate(const std::filesystem::path& path, int backlog,
                                           bool nonblocking, WinError busy,
                                           int type = SOCK_SEQPACKET);

// Connects a socket of `type` to the socket at `path` (blocking descriptor);
// the errno of a failure.
std::expected<int, int> ConnectPrivate(const std::filesystem::path& path,
                                       int type = SOCK_SEQPACKET);

// The process, user and group at the other end of a connected socket.
std::expected<ucred, int> PeerCredentials(int fd);

// Whether a peer of `uid` may talk to us: our own uid, or root.
bool TrustedUid(uid_t uid);

}  // namespace pexa::win::internal
