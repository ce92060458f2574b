#include "updater/ipc/pipe_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include "app/runtime.h"
#include "utils/clock.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/security_attributes.h"
#include "utils/sorn.h"
#include "utils/thread_id.h"
#include "utils/utf8.h"
#include "utils/win_error.h"

namespace tessel_vuder::updater::ipc {
namespace {

namespace log = utils::log;
constexpr auto kPipeServerLog = log_targets::kUpdaterIpc;
constexpr auto kClientWait = std::chrono::seconds(10);
// The most one message may take, from its first write to its last byte taken
// by the client, however the client reads; what is not taken by then is lost
// with the connection.
constexpr auto kMessageBound = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(10);
constexpr auto kReconnectPause = std::chrono::milliseconds(100);
constexpr int kReadWaitMs = 1000;
constexpr int kSendAttempts = 3;

std::string errno_text(int e) {
  return utils::win_error_text(pexa::win::WinErrorFromErrno(e));
}

bool broken_pipe(int e) {
  return e == EPIPE || e == ECONNRESET || e == ENOTCONN;
}

}  // namespace

std::shared_ptr<PipeServer> PipeServer::create(std::string_view pipe_name) {
  const auto attrs = utils::security_attributes::create_security_attributes(std::nullopt, true);
  (void)attrs;  // the pipe is private to the user whatever the rule text says
  auto listener = pexa::win::NamedPipeListener::Create(pipe_name, kPipeBufferSize);
  if (!listener) {
    IpcError::create(IpcErrorCode::CreatePipeFail,
                     "创建命名管道失败," + utils::win_error_text(listener.error()));
    return std::shared_ptr<PipeServer>(new PipeServer(std::nullopt));
  }
  return std::shared_ptr<PipeServer>(new PipeServer(std::move(*listener)));
}

PipeServer::~PipeServer() {
  if (client_fd_ >= 0) ::close(client_fd_);
}

void PipeServer::listen(std::shared_ptr<PipeServer> server, Handler handler) {
  // Without its thread the pipe has no reader; the program goes on without.
  try {
    std::thread([server = std::move(server), handler = std::move(handler)] {
      server->receive_loop(handler);
    }).detach();
  } catch (const std::exception& e) {
    log::error(kPipeServerLog, "[IPC] the pipe has no reader: its thread cannot be started: {}",
               e.what());
  }
}

bool PipeServer::is_connected() {
  return connected_.copy().value_or(false);
}

void PipeServer::set_connected(bool value) {
  if (auto flag = connected_.lock()) **flag = value;
}

std::expected<void, IpcError> PipeServer::disconnect() {
  return drop_connection(std::nullopt);
}

std::expected<void, IpcError> PipeServer::drop_connection(std::optional<std::uint64_t> only) {
  if (!listener_) return {};
  int result = 0;
  int err = 0;
  {
    std::lock_guard lock(client_mutex_);
    if (only && *only != connection_) return {};  // gone already; a later client keeps its own
    if (client_fd_ >= 0) {
      // Wakes a reader waiting on this connection before the descriptor goes.
      ::shutdown(client_fd_, SHUT_RDWR);
      result = ::close(client_fd_);
      err = errno;
      client_fd_ = -1;
    }
    pending_.clear();
    ++connection_;
  }
  log::info(kPipeServerLog, "[IPC] disconnect通道");
  set_connected(false);
  if (result != 0)
    return std::unexpected(
        IpcError::create(IpcErrorCode::DisconnectFail, "disconnect通道失败," + errno_text(err)));
  log::info(kPipeServerLog, "[IPC] disconnect通道 succ >> ");
  return {};
}

void PipeServer::receive_loop(const Handler& handler) {
  // The reader's own runtime: its handlers, the runs they start and the
  // tracking events of all of them go out on it. Without it the pipe has no
  // reader; the program goes on without.
  std::unique_ptr<app::Runtime> own;
  try {
    own = std::make_unique<app::Runtime>();
  } catch (const std::exception& e) {
    log::error(kPipeServerLog, "[IPC] the pipe has no reader: its runtime cannot be built: {}",
               e.what());
    return;
  }
  app::Runtime& runtime = *own;
  app::Runtime::CurrentScope current(&runtime);
  if (!listener_) {
    IpcError::create(IpcErrorCode::ConnectFail, "管道pipe_server不存在");
    IpcError::create(IpcErrorCode::ReadFail, "读取信息失败,无管道pipe_server存在");
    return;  // nothing to wait on
  }
  for (;;) {
    if (!is_connected() && !connect_client()) {
      utils::clock::sleep_for(kReconnectPause);
      continue;
    }
    read_once(runtime, handler);
  }
}

bool PipeServer::connect_client() {
  log::info(kPipeServerLog, "等待客户端连接");
  pollfd p{listener_->fd(), POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  auto fd = listener_->Accept();
  if (!fd) {
    IpcError::create(IpcErrorCode::ConnectFail,
                     "等待客户端连接失败，" + utils::win_error_text(fd.error()));
    (void)disconnect();
    return false;
  }
  {
    std::lock_guard lock(client_mutex_);
    client_fd_ = *fd;
    pending_.clear();
    ++connection_;
  }
  incoming_.Reset();
  log::info(kPipeServerLog, "客户端连接成功");
  set_connected(true);
  return true;
}

void PipeServer::read_once(app::Runtime& runtime, const Handler& handler) {
  int fd;
  {
    std::lock_guard lock(client_mutex_);
    fd = client_fd_;
  }
  if (fd < 0) return;  // a send's disconnect came first
  // Bounded, so that a connection closed by a send just before this wait
  // began (its number possibly reused since) is left within a second.
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, kReadWaitMs);
  if (ready < 0) {
    if (errno != EINTR)
      IpcError::create(IpcErrorCode::ReadNotReady, "IPC不可读,error:" + errno_text(errno));
    return;
  }
  if (ready == 0) return;
  std::string buffer(kRecordBuffer, '\0');
  ssize_t n;
  int err;
  {
    std::lock_guard lock(client_mutex_);
    if (client_fd_ != fd) return;  // a send's disconnect came first
    n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    err = errno;
  }
  if (n < 0) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
    if (broken_pipe(err)) {
      if (!disconnect()) return;
      IpcError::create(IpcErrorCode::PipeClose, "读取信息失败，通道已关闭," + errno_text(err));
      return;
    }
    IpcError::create(IpcErrorCode::ReadFail, "接收数据失败," + errno_text(err));
    return;
  }
  if (n == 0) {
    if (disconnect()) IpcError::create(IpcErrorCode::NoClientConnect, "接收信息字节为0,通道已关闭");
    return;
  }
  // Each whole message; one longer than one read is handled in pieces, as a
  // message-mode pipe hands it over.
  incoming_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  while (auto record = incoming_.Next()) {
    for (std::size_t at = 0; at < record->size(); at += kReadSize)
      handle_bytes(runtime, std::string_view(*record).substr(at, kReadSize), handler);
  }
}

void PipeServer::handle_bytes(app::Runtime& runtime, std::string_view bytes,
                              const Handler& handler) {
  std::string text = utils::utf8::to_lossy(bytes);
  if (text.find(kClientTerminator) == std::string::npos) return;
  std::string message;
  for (std::size_t at = 0;;) {
    const auto next = text.find(kClientTerminator, at);
    message.append(text, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) break;
    at = next + kClientTerminator.size();
  }
  log::info(kPipeServerLog, "[IPC]接收数据成功:event_name:{} threadid: {}", escape_for_log(message),
            utils::thread_id_text());
  utils::sorn::event("update_ipc_rece_msg_succ", {});
  try {
    runtime.block_on(handler(std::move(message)));
  } catch (...) {
    // A handler that fails ends its own message only.
  }
}

asio::awaitable<std::expected<void, IpcError>> PipeServer::send(std::string event_name,
                                                                std::string data,
                                                                bool wait_for_client) {
  using Result = std::expected<void, IpcError>;
  if (wait_for_client && listener_) {
    log::debug(kPipeServerLog, "[ipc] writable waiting for connect 兜底模式需等待连接");
    const auto deadline = utils::clock::steady_now() + utils::clock::scaled(kClientWait);
    while (!is_connected() && utils::clock::steady_now() < deadline)
      co_await utils::clock::wait_for(kRetryPause);
    if (!is_connected()) {
      log::error(kPipeServerLog, "[ipc] sent timeout, deadline has elapsed ({}s)",
                 kClientWait.count());
      utils::sorn::event("update_ipc_connect_overtime", {{"event_name", event_name}});
    }
  }
  if (!listener_)
    co_return Result(std::unexpected(
        IpcError::create(IpcErrorCode::SendFail, "发送信息失败,管道pipe_server不存在")));
  if (!is_connected())
    co_return Result(std::unexpected(
        IpcError::create(IpcErrorCode::NoClientConnect, "发送信息失败,未有client端连接管道")));
  auto text = write_ipc_message(IpcMessage{0, event_name, data, std::string(kSuccessMsg)});
  if (!text)
    co_return Result(std::unexpected(
        IpcError::create(IpcErrorCode::MsgStringifyFail, "通道信息解析异常," + text.error())));
  const std::string frame = pexa::win::FramePipeMessage(*text + "\n");
  const auto deadline = utils::clock::steady_now() + utils::clock::scaled(kMessageBound);

  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    int err = 0;
    bool taken = false;
    std::uint64_t connection;  // the one this attempt wrote to
    {
      std::lock_guard lock(client_mutex_);
      connection = connection_;
      // A message goes out only after the rest of the one before it, which
      // its own send writes.
      if (client_fd_ < 0) {
        err = EPIPE;
      } else if (!pending_.empty()) {
        err = EAGAIN;
      } else {
        const ssize_t n =
            ::send(client_fd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
          err = errno;
        } else {
          pending_ = frame.substr(static_cast<std::size_t>(n));
          taken = true;
        }
      }
    }
    if (taken) {
      // Taken, as an overlapped write is: what the socket did not take at
      // once goes out as the client reads, before any later message, until
      // the message's deadline.
      err = co_await drain_pending(connection, deadline);
      if (err == 0) {
        log::info(kPipeServerLog, "[IPC]发送数据成功:event_name:{}", event_name);
        utils::sorn::event("update_ipc_send_msg_succ", {{"event_name", event_name}});
        co_return Result();
      }
      if (!broken_pipe(err)) {
        // Not taken whole by its deadline, or the rest cannot be written:
        // the connection goes with the rest, so that no later message
        // follows half of this one.
        (void)drop_connection(connection);
        co_return Result(std::unexpected(
            IpcError::create(IpcErrorCode::SendFail,
                             "发送数据失败:" + errno_text(err) + ",发送事件：" + event_name)));
      }
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      co_await utils::clock::wait_for(kRetryPause);
      log::info(kPipeServerLog, "[IPC]发送事件:{}失败！！！- WouldBlock,retry time {}", event_name,
                attempt);
      if (attempt + 1 == kSendAttempts)
        co_return Result(std::unexpected(IpcError::create(
            IpcErrorCode::SendFail, "发送数据失败 WouldBlock,重试超出次数；" + errno_text(err) +
                                        ",发送事件：" + event_name)));
      continue;
    }
    if (broken_pipe(err)) {
      if (auto d = drop_connection(connection); !d) co_return Result(std::unexpected(d.error()));
      co_return Result(std::unexpected(
          IpcError::create(IpcErrorCode::PipeClose,
                           "IPC通道已关闭:" + errno_text(err) + ",抛弃事件：" + event_name)));
    }
    co_return Result(std::unexpected(IpcError::create(
        IpcErrorCode::SendFail, "发送数据失败:" + errno_text(err) + ",发送事件：" + event_name)));
  }
  co_return Result();
}

bool PipeServer::flush_pending() {
  while (!pending_.empty()) {
    const ssize_t n =
        ::send(client_fd_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    pending_.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

asio::awaitable<int> PipeServer::drain_pending(std::uint64_t connection,
                                               utils::clock::SteadyTime deadline) {
  for (;;) {
    {
      std::lock_guard lock(client_mutex_);
      // Gone with its connection.
      if (client_fd_ < 0 || connection_ != connection) co_return EPIPE;
      if (!flush_pending()) co_return errno;
      if (pending_.empty()) co_return 0;
    }
    if (utils::clock::steady_now() >= deadline) co_return ETIMEDOUT;
    co_await utils::clock::wait_for(kRetryPause);
  }
}

}  // namespace tessel_vuder::updater::ipc
