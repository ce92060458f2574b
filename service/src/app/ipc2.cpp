#include "app/ipc2.h"

#include <fcntl.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <nng/transport/ipc/ipc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/cmd_args.h"
#include "app/update_run.h"
#include "pexa/win/state_folder.h"
#include "utils/clock.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/utf8.h"

namespace tessel_vuder::ipc2 {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using updater::ipc::escape_for_log;
using updater::ipc::IpcMessage;

constexpr auto kTarget = log_targets::kIpc2;
constexpr std::string_view kIpcScheme = "ipc://";
constexpr int kSocketMode = 0600;
// How long a client's dial waits for the listener's handshake, in real time:
// a live listener answers within milliseconds even on a loaded machine, one
// that is stopped never does (NNG itself gives up on it after 10 s).
constexpr std::chrono::milliseconds kDialWait{2000};

std::string nng_text(int error) {
  return nng_strerror(error);
}

// Creates `dir` below `root`, each missing folder with mode 0700.
std::expected<void, std::string> make_private_folders(const fs::path& root, const fs::path& dir) {
  fs::path at = root;
  for (const auto& part : dir.lexically_relative(root)) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected("cannot create " + at.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot read " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected("hand-off folder " + dir.string() + " is not private to this user");
  return {};
}

// An exclusive lock on a file beside the socket, held by the process that
// listens on the address for as long as it listens, and released with its
// descriptor (also when that process dies). A later listener only tries it,
// never waits for it: a held lock says that the address is served, by a live
// process whether it answers or not (a stopped one does not), and the later
// one fails at once. So no listener ever dials a socket that may never answer,
// nor lets NNG's own check for a live socket reach a live listener (that check
// connects and hangs up before the handshake, which leaves the listener unable
// to take connections).
class ListenLock {
 public:
  // The lock, or none while another listener holds it (or the file cannot be
  // opened).
  static std::optional<ListenLock> try_take(const fs::path& socket_path) {
    const fs::path path = socket_path.string() + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    int rv;
    while ((rv = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rv != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return ListenLock(fd);
  }
  ListenLock(ListenLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ListenLock& operator=(ListenLock&&) = delete;
  ~ListenLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  explicit ListenLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

fs::path socket_path_of(const std::string& url) {
  return fs::path(url.substr(kIpcScheme.size()));
}

// Refuses a connection whose peer is not our uid or root before the socket
// sees it, so none of its messages is ever received. (The peer is asked when
// the connection is added: the pipe of a message whose sender has already
// ended can no longer be asked.)
void check_peer(nng_pipe pipe, nng_pipe_ev, void*) {
  std::uint64_t uid = 0;
  const bool known = nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_UID, &uid) == 0;
  if (known && (uid == ::geteuid() || uid == 0)) return;
  log::error(kTarget, "ipc2 nng server refused a hand-off from uid={}",
             known ? std::to_string(uid) : std::string("unknown"));
  nng_pipe_close(pipe);
}

}  // namespace

struct IpcServer::State {
  nng_socket socket = NNG_SOCKET_INITIALIZER;
  std::shared_ptr<app::App> app;
  std::optional<ListenLock> listening;  // held while the socket listens
};

struct IpcClient::State {
  nng_socket socket = NNG_SOCKET_INITIALIZER;
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::uint64_t sent = 0;              // messages that NNG has taken
  std::uint64_t acknowledged = 0;      // answers the server sent for them
  std::vector<HandOffAnswer> answers;  // per answer, in order: what it said
};

namespace {

// Takes one received message: the text, the message record; what to answer.
HandOffAnswer serve_message(app::App& app, nng_msg* msg) {
  const std::string_view body(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
  if (const std::size_t valid = utils::utf8::valid_up_to(body); valid != body.size()) {
    log::error(kTarget, "create_ipc_server callback convert msg to utf8 error={}",
               debug_error("invalid utf-8 sequence from index " + std::to_string(valid)));
    return HandOffAnswer::Taken;
  }
  const auto message = updater::ipc::parse_ipc_message(body);
  if (!message) {
    log::error(kTarget, "handle_server_msg invalid hand-off: {}", escape_for_log(message.error()));
    return HandOffAnswer::Taken;
  }
  return handle_server_msg(app, *message);
}

// Tells the sender that its message has been taken in (an empty answer),
// refused (kRefusedAnswer) or refused by a process that is ending
// (kEndingAnswer). A sender that has gone or cannot take it at once goes
// without: the answer is never waited for.
void acknowledge(nng_socket socket, HandOffAnswer said) {
  nng_msg* answer = nullptr;
  if (nng_msg_alloc(&answer, 0) != 0) return;
  const std::string_view body = said == HandOffAnswer::Refused  ? kRefusedAnswer
                                : said == HandOffAnswer::Ending ? kEndingAnswer
                                                                : std::string_view();
  if (!body.empty() && nng_msg_append(answer, body.data(), body.size()) != 0) {
    nng_msg_free(answer);
    return;
  }
  if (nng_sendmsg(socket, answer, NNG_FLAG_NONBLOCK) != 0) nng_msg_free(answer);
}

// The test build's holds (none in the shipped program).
std::function<void()>& send_hold() {
  static std::function<void()> hold;
  return hold;
}
std::function<void()>& answer_hold() {
  static std::function<void()> hold;
  return hold;
}

void server_loop(std::shared_ptr<IpcServer::State> state) {
  for (;;) {
    nng_msg* msg = nullptr;
    const int rv = nng_recvmsg(state->socket, &msg, 0);
    if (rv == NNG_ECLOSED) return;
    if (rv != 0) {
      log::error(kTarget, "ipc2 nng server recv message error={}", debug_error(nng_text(rv)));
      continue;
    }
    if (answer_hold()) answer_hold()();
    // Answered once it is taken in (handed to the handlers, kept for them or
    // refused), so a sender that ends on the answer leaves nothing in flight.
    const HandOffAnswer said = serve_message(*state->app, msg);
    nng_msg_free(msg);
    acknowledge(state->socket, said);
  }
}

void client_loop(std::shared_ptr<IpcClient::State> state) {
  // A request socket takes a receive only once a request has gone out (before
  // that NNG refuses it at once): one receive per message sent.
  std::uint64_t receives = 0;
  for (;;) {
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->closed || state->sent > receives; });
      if (state->closed) return;
    }
    ++receives;
    nng_msg* msg = nullptr;
    const int rv = nng_recvmsg(state->socket, &msg, 0);
    if (rv == NNG_ECLOSED) return;
    if (rv == 0) {  // the server's answer: counted, a refusal noted
      const std::string_view body(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
      const HandOffAnswer said = body == kRefusedAnswer  ? HandOffAnswer::Refused
                                 : body == kEndingAnswer ? HandOffAnswer::Ending
                                                         : HandOffAnswer::Taken;
      nng_msg_free(msg);
      std::lock_guard lock(state->mutex);
      ++state->acknowledged;
      state->answers.push_back(said);
      state->changed.notify_all();
      continue;
    }
    log::error(kTarget, "ipc2 nng client recv message error={}", debug_error(nng_text(rv)));
  }
}

// Dials `url` on `socket` synchronously, but waits for the dial at most
// `wait`: 0 once connected, else the NNG error (NNG_ETIMEDOUT when
// the listener never answered). On any error the socket is closed, by the
// dialling thread itself when it was given up on.
int dial_within(nng_socket socket, const std::string& url, std::chrono::milliseconds wait) {
  struct Dial {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> result;
    bool given_up = false;
  };
  auto dial = std::make_shared<Dial>();
  try {
    std::thread([dial, socket, url] {
      const int rv = nng_dial(socket, url.c_str(), nullptr, 0);
      std::lock_guard lock(dial->mutex);
      if (dial->given_up) {
        nng_close(socket);
        return;
      }
      dial->result = rv;
      dial->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    const int rv = nng_dial(socket, url.c_str(), nullptr, 0);  // without a thread: unbounded
    if (rv != 0) nng_close(socket);
    return rv;
  }
  std::unique_lock lock(dial->mutex);
  if (!dial->ended.wait_for(lock, wait, [&] { return dial->result.has_value(); })) {
    dial->given_up = true;
    return NNG_ETIMEDOUT;
  }
  if (*dial->result != 0) nng_close(socket);
  return *dial->result;
}

}  // namespace

std::expected<std::string, std::string> local_url(std::string_view address) {
  if (!address.starts_with(kIpcScheme) || address.size() <= kIpcScheme.size() + 1 ||
      address[kIpcScheme.size()] != '/')
    return std::unexpected("not an ipc address: " + std::string(address));
  const auto root = pexa::win::StandinRoot();
  if (!root) return std::unexpected(std::string("no stand-in state folder"));
  const fs::path relative = fs::path(address.substr(kIpcScheme.size() + 1)).lexically_normal();
  if (relative.empty() || *relative.begin() == ".." || relative.is_absolute())
    return std::unexpected("not an ipc address: " + std::string(address));
  const fs::path path = *root / relative;
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return std::unexpected("hand-off socket path too long: " + path.string());
  if (auto made = make_private_folders(*root, path.parent_path()); !made)
    return std::unexpected(made.error());
  return std::string(kIpcScheme) + path.string();
}

std::string debug_error(const std::string& error) {
  return "Some(" + error + ")";
}

IpcServer::IpcServer(std::shared_ptr<State> state)
    : state_(std::move(state)), thread_(server_loop, state_) {}

IpcServer::~IpcServer() {
  nng_close(state_->socket);
  thread_.join();
  state_->listening.reset();
}

std::expected<std::unique_ptr<IpcServer>, std::string> IpcServer::start(
    std::string_view address, std::shared_ptr<app::App> app) {
  const auto url = local_url(address);
  if (!url) return std::unexpected(url.error());
  auto lock = ListenLock::try_take(socket_path_of(*url));
  if (!lock) return std::unexpected(nng_text(NNG_EADDRINUSE));

  auto state = std::make_shared<State>();
  state->app = std::move(app);
  state->listening.emplace(std::move(*lock));
  if (int rv = nng_rep0_open(&state->socket); rv != 0) return std::unexpected(nng_text(rv));
  nng_listener listener;
  int rv = nng_pipe_notify(state->socket, NNG_PIPE_EV_ADD_PRE, check_peer, nullptr);
  if (rv == 0) rv = nng_listener_create(&listener, state->socket, url->c_str());
  if (rv == 0) rv = nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, kSocketMode);
  if (rv == 0) rv = nng_listener_start(listener, 0);
  if (rv != 0) {
    nng_close(state->socket);
    return std::unexpected(nng_text(rv));
  }
  return std::unique_ptr<IpcServer>(new IpcServer(std::move(state)));
}

bool create_ipc_server(std::string_view address, std::shared_ptr<app::App> app) {
  auto server = IpcServer::start(address, std::move(app));
  if (!server) return false;
  // The server serves until the process ends; nothing keeps a handle to it.
  (void)server->release();
  return true;
}

IpcClient::IpcClient(std::shared_ptr<State> state)
    : state_(std::move(state)), thread_(client_loop, state_) {}

IpcClient::~IpcClient() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
  nng_close(state_->socket);
  thread_.join();
}

std::expected<HandOffAnswer, std::string> IpcClient::send(std::string_view body) {
  nng_msg* msg = nullptr;
  if (int rv = nng_msg_alloc(&msg, 0); rv != 0) return std::unexpected(nng_text(rv));
  if (int rv = nng_msg_append(msg, body.data(), body.size()); rv != 0) {
    nng_msg_free(msg);
    return std::unexpected(nng_text(rv));
  }
  if (send_hold()) send_hold()();
  // One bound for the send and the answer. NNG takes the message at once
  // while the connection stands; once the server has gone it would wait for a
  // new connection for ever, the instance mutex held all the while.
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::scaled(kAcknowledgeWait));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int rv = nng_socket_set_ms(state_->socket, NNG_OPT_SENDTIMEO,
                             static_cast<nng_duration>(std::max<std::int64_t>(wait.count(), 1)));
  if (rv == 0) rv = nng_sendmsg(state_->socket, msg, 0);
  if (rv != 0) {
    nng_msg_free(msg);  // still ours after a failed send
    if (rv != NNG_ETIMEDOUT) return std::unexpected(nng_text(rv));
    log::warn(kTarget, "ipc2 nng client could not send its hand-off within {} ms", wait.count());
    return HandOffAnswer::None;
  }
  // NNG has only queued the message: a process that ends now can take it
  // along unsent. Wait until the server says it has it.
  std::unique_lock lock(state_->mutex);
  const std::uint64_t expected = ++state_->sent;
  state_->changed.notify_all();
  if (!state_->changed.wait_until(lock, deadline,
                                  [&] { return state_->acknowledged >= expected; })) {
    log::warn(kTarget, "ipc2 nng client got no answer to its hand-off within {} ms", wait.count());
    return HandOffAnswer::None;
  }
  return state_->answers[expected - 1];
}

void set_send_hold(std::function<void()> hold) {
  send_hold() = std::move(hold);
}

void set_answer_hold(std::function<void()> hold) {
  answer_hold() = std::move(hold);
}

std::expected<std::unique_ptr<IpcClient>, std::string> create_ipc_client(std::string_view address) {
  const auto url = local_url(address);
  if (!url) return std::unexpected(url.error());
  auto state = std::make_shared<IpcClient::State>();
  if (int rv = nng_req0_open(&state->socket); rv != 0) return std::unexpected(nng_text(rv));
  if (int rv = dial_within(state->socket, *url, kDialWait); rv != 0)
    return std::unexpected(nng_text(rv));
  return std::unique_ptr<IpcClient>(new IpcClient(std::move(state)));
}

constexpr std::string_view kUpdateAction = "update";

HandOffAnswer handle_server_msg(app::App& app, const IpcMessage& message) {
  if (message.event_name != kSecondInstanceEvent) {
    log::error(kTarget, "hadnle_server_msg no handler for ipc event_name={}",
               escape_for_log(message.event_name));
    return HandOffAnswer::Taken;
  }
  if (!message.data) {
    log::error(kTarget, "handle_server_msg invalid hand-off: data is null");
    return HandOffAnswer::Taken;
  }
  const auto args = app::parse_cmd_args_json(*message.data);
  if (!args) {
    log::error(kTarget, "handle_server_msg invalid hand-off: {}", escape_for_log(args.error()));
    return HandOffAnswer::Taken;
  }
  // The one address serves every action, but only an update process has
  // what an update hand-off needs (its pipe to the client): any other
  // refuses it, and the sender ends without running it. Hand-offs of other
  // actions are taken and ignored, as ever.
  if (args->action == kUpdateAction && app.cmd_args.action != kUpdateAction) {
    log::info(kTarget, "refuse second instance event of action {}: this process serves {}",
              utils::debug_str(args->action), utils::debug_str(app.cmd_args.action));
    return HandOffAnswer::Refused;
  }
  // An update process whose run has decided its end refuses an update: the
  // sender waits for the instance and runs itself. The decision and the
  // delivery are one step against that end.
  if (args->action == kUpdateAction) {
    const bool admitted =
        app::admit_hand_off(app, [&] { app::deliver_second_instance(*app.event_handlers, *args); });
    if (!admitted) {
      log::info(kTarget,
                "refuse second instance event with command args={}: this process is ending its "
                "update run",
                app::debug_compact(*args));
      return HandOffAnswer::Ending;
    }
    return HandOffAnswer::Taken;
  }
  app::deliver_second_instance(*app.event_handlers, *args);
  return HandOffAnswer::Taken;
}

}  // namespace tessel_vuder::ipc2
