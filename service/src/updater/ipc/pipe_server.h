#pragma once

#include <asio.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/named_pipe.h"
#include "updater/ipc/ipc_message.h"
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
  // 10 s for a client.
  asio::awaitable<std::expected<void, IpcError>> send(std::string event_name, std::string data,
                                                      bool wait_for_client);

  ~PipeServer();

 private:
  // The most of one client message that is read, as the pipe's input buffer
  // holds; the rest of a longer one is dropped.
  static constexpr std::size_t kRecordBuffer = 65536;

  explicit PipeServer(std::optional<pexa::win::NamedPipeListener> listener)
      : listener_(std::move(listener)) {}
  void receive_loop(const Handler& handler);
  bool connect_client();
  void read_once(app::Runtime& runtime, const Handler& handler);
  void handle_bytes(app::Runtime& runtime, std::string_view bytes, const Handler& handler);
  // Writes what it can of `pending_` without waiting; false (errno set) when
  // the pipe fails. Under `client_mutex_`.
  bool flush_pending();
  // Waits, without a lock held between tries, until `pending_` has gone out or
  // the client has taken nothing for a while; 0, or the errno of a failed
  // write.
  asio::awaitable<int> drain_pending();

  const std::optional<pexa::win::NamedPipeListener> listener_;
  std::mutex client_mutex_;  // guards client_fd_, pending_ and their use
  int client_fd_ = -1;
  // The part of the last message the socket has not taken yet.
  std::string pending_;
  // The client's bytes cut into messages; the reader's alone.
  pexa::win::PipeMessageReader incoming_{kRecordBuffer};
  utils::Guarded<bool> connected_{false};
};

}  // namespace tessel_vuder::updater::ipc
