#pragma once

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/named_pipe.h"
#include "updater/ipc/ipc_message.h"
#include "utils/clock.h"
#include "utils/guarded.h"

// The service side of the pipe to the desktop client: one instance serving one
// client at a time, a reader on a thread of its own with a runtime of its own,
// and the sends of the update run's tasks. Shared by reference between the
// updater, the reader and every send; any thread.
namespace tessel_vuder::app {
class Runtime;
}

namespace tessel_vuder::updater::ipc {

class PipeServer {
 public:
  // Handles one client message; the reader waits for it before it reads on.
  using Handler = std::function<asio::awaitable<void>(std::string)>;

  // The server of `pipe_name`; one without a pipe (reported) when it cannot be
  // created.
  static std::shared_ptr<PipeServer> create(std::string_view pipe_name);
  // Starts the reader and returns at once.
  static void listen(std::shared_ptr<PipeServer> server, Handler handler);

  bool has_pipe() const { return listener_.has_value(); }
  bool is_connected();
  void set_connected(bool value);
  std::expected<void, IpcError> disconnect();

  // Writes `event_name` with the payload `data` (a JSON text) as one line, one
  // framed message of the pipe; with `wait_for_client` it first waits up to
  // 10 s for a client. A message the client has not taken whole 10 s after
  // its first write fails, and its connection is dropped.
  asio::awaitable<std::expected<void, IpcError>> send(std::string event_name, std::string data,
                                                      bool wait_for_client);

  ~PipeServer();

 private:
  // The most of one client message that is read, as the pipe's input buffer
  // holds; the rest of a longer one is dropped.
  static constexpr std::size_t kRecordBuffer = 65536;

  explicit PipeServer(std::optional<pexa::win::NamedPipeListener> listener)
      : listener_(std::move(listener)) {}
  // Ends the client's connection; with `only`, only while it is that one (a
  // client that came since keeps its own).
  std::expected<void, IpcError> drop_connection(std::optional<std::uint64_t> only);
  void receive_loop(const Handler& handler);
  bool connect_client();
  void read_once(app::Runtime& runtime, const Handler& handler);
  void handle_bytes(app::Runtime& runtime, std::string_view bytes, const Handler& handler);
  // Writes what it can of `pending_` without waiting; false (errno set) when
  // the pipe fails. Under `client_mutex_`.
  bool flush_pending();
  // Writes the rest of the message taken on `connection`, without a lock held
  // between tries, until it has gone out: 0; ETIMEDOUT at `deadline` with
  // some of it left; EPIPE when the connection went first, else the errno of
  // a failed write.
  asio::awaitable<int> drain_pending(std::uint64_t connection, utils::clock::SteadyTime deadline);

  const std::optional<pexa::win::NamedPipeListener> listener_;
  std::mutex client_mutex_;  // guards client_fd_, pending_ and their use
  int client_fd_ = -1;
  // The part of the last message the socket has not taken yet; only its own
  // send writes it.
  std::string pending_;
  // Counts the connections, so that a send knows its own has gone.
  std::uint64_t connection_ = 0;
  // The client's bytes cut into messages; the reader's alone.
  pexa::win::PipeMessageReader incoming_{kRecordBuffer};
  utils::Guarded<bool> connected_{false};
};

}  // namespace tessel_vuder::updater::ipc
