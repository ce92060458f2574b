/*
 * Runs a service's main function on a thread of its own while the calling thread relays controls
 * from a driver process, one JSON object per packet. StartServiceCtrlDispatcher connects, trades
 * hello for start, publishes its stack-held Dispatcher through g_dispatcher and stays in Dispatch
 * until the service main returns. RegisterServiceCtrlHandlerEx and SetServiceStatus, called
 * meanwhile by the service, find that object under g_dispatcherMutex and fail when there is none.
 * SIGTERM becomes a stop control by way of a wake pipe. The service_control_peer functions at the
 * end serve the driver's side of the socket.
 */
#include "pexa/win/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "pexa/win/state_folder.h"
#include "pexa/win/wide_text.h"
#include "private_socket.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;
using internal::FailWith;
using nlohmann::json;

// How long the dispatcher waits for the driver's start message.
constexpr int kStartWaitMs = 10000;
constexpr std::size_t kMaxPacket = 64 * 1024;
// The one handle value given out: a process runs one dispatcher with one service, so
// SetServiceStatus only compares against it.
constexpr ServiceStatusHandle kTheHandle = 1;

// The write end of the dispatcher's wake pipe, for the SIGTERM handler.
std::atomic<int> g_wakeFd{-1};
// Taken by Dispatch with exchange, so several signals before one wake-up count as a single stop.
std::atomic<bool> g_sigterm{false};

// Runs in signal context, so it only touches atomics and calls write, which is async-signal-safe.
// The flag is set before the byte is written, so a loop woken by that byte finds it. errno is put
// back because the interrupted code may be about to read it.
void OnSigterm(int) {
  const int saved = errno;
  g_sigterm.store(true);
  const int fd = g_wakeFd.load();
  if (fd >= 0) {
    const char byte = 't';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

// Lowers A to Z only: "MySvc" and "MYSVC" compare equal, while letters outside ASCII must match
// exactly.
std::u16string Folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, which would end the
// process by default.
bool SendJson(int fd, const json& message) {
  const std::string text = message.dump();
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One packet as JSON; none on end, error or a packet that is not an object.
std::optional<json> ReceiveJson(int fd) {
  std::string buf(kMaxPacket, '\0');
  ssize_t got;
  do {
    got = ::recv(fd, buf.data(), buf.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(got));
  json message = json::parse(buf, nullptr, false);
  // Bad text or a non-object comes back as an empty object, not as nullopt: nullopt means the
  // connection is over, and Dispatch would take the driver for gone. An empty object has no type,
  // so callers skip or refuse it.
  if (message.is_discarded() || !message.is_object()) return json::object();
  return message;
}

// Zero stands for a missing key and also for a value that is negative, fractional or no number at
// all.
std::uint32_t Number(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_number_unsigned() ? it->get<std::uint32_t>() : 0;
}

// The dispatcher of this process, while one runs.
struct Dispatcher {
  int socket = -1;
  int wake[2] = {-1, -1};
  std::u16string service;  // the started service's name
  std::mutex send_mutex;
  // Handler calls and the handler's end (SERVICE_STOPPED) exclude each other.
  std::mutex handler_mutex;
  HandlerFunction handler = nullptr;
  void* context = nullptr;
  // Set when the service reports kServiceStopped; from then on Deliver refuses controls until a
  // new registration clears it.
  bool stopped = false;
  std::atomic<bool> main_done{false};
  // Written only by the dispatcher thread, under send_mutex. That thread may read it without the
  // lock; Send, which service threads call too, needs it.
  bool driver_gone = false;

  bool Send(const json& message) {
    std::lock_guard lock(send_mutex);
    return !driver_gone && SendJson(socket, message);
  }

  // Makes the poll in Dispatch return. When the pipe is full the byte is dropped, which does no
  // harm: the bytes already waiting wake the loop just as well.
  void Wake() {
    const char byte = 'w';
    (void)!::write(wake[1], &byte, 1);
  }

  // Calls the handler; kServiceCannotAcceptCtrl when there is none (yet or
  // any more).
  std::uint32_t Deliver(std::uint32_t control, std::uint32_t event_type) {
    std::lock_guard lock(handler_mutex);
    if (!handler || stopped) return error::kServiceCannotAcceptCtrl;
    return handler(control, event_type, nullptr, context);
  }

  bool HandlerReady() {
    std::lock_guard lock(handler_mutex);
    return handler && !stopped;
  }
};

std::mutex g_dispatcherMutex;
// Set from before the service thread starts until after it is joined. Whoever uses the object must
// hold g_dispatcherMutex for the whole use, as it lives on the stack of
// StartServiceCtrlDispatcher.
Dispatcher* g_dispatcher = nullptr;

// Connects to the driver and trades hello for the start message.
std::expected<std::pair<int, json>, WinError> ConnectToDriver(
    const std::vector<ServiceTableEntry>& table) {
  auto path = service_control_peer::ControlSocketPath();
  if (!path) return std::unexpected(error::kFailedServiceControllerConnect);
  auto fd = internal::ConnectPrivate(*path);
  if (!fd) return std::unexpected(error::kFailedServiceControllerConnect);
  // From here on the descriptor is open, so every failure goes through this closure, which closes
  // it. On success the caller takes it over.
  auto refuse = [&] {
    ::close(*fd);
    return std::unexpected(error::kFailedServiceControllerConnect);
  };
  auto cred = internal::PeerCredentials(*fd);
  // The peer's user id is checked before the process id and the service names are sent.
  if (!cred || !internal::TrustedUid(cred->uid)) return refuse();
  json names = json::array();
  for (const auto& entry : table) names.push_back(ToUtf8Lenient(entry.name));
  if (!SendJson(*fd, {{"type", "hello"}, {"pid", ::getpid()}, {"services", names}}))
    return refuse();
  pollfd p{*fd, POLLIN, 0};
  int ready;
  do {
    // An interrupted wait starts over with the full kStartWaitMs, so signals can stretch it beyond
    // ten seconds.
    ready = ::poll(&p, 1, kStartWaitMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return refuse();
  auto start = ReceiveJson(*fd);
  if (!start || start->value("type", "") != "start") return refuse();
  return std::pair{*fd, std::move(*start)};
}

// The entry to run: the one named, else (a service in a process of its own)
// the only one.
const ServiceTableEntry* ChooseEntry(const std::vector<ServiceTableEntry>& table,
                                     std::u16string_view name) {
  for (const auto& entry : table) {
    if (Folded(entry.name) == Folded(name)) return &entry;
  }
  return table.size() == 1 ? &table.front() : nullptr;
}

// Takes args by value because argv points into its strings, which must stay alive and writable
// until main returns. The closing null is not counted: a name and two arguments give a count of 3
// and four pointers.
void RunServiceMain(const ServiceTableEntry& entry, std::vector<std::u16string> args) {
  std::vector<char16_t*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  entry.main(static_cast<std::uint32_t>(args.size()), argv.data());
}

// The dispatcher's loop: controls from the driver and SIGTERM, until the
// service main has returned.
void Dispatch(Dispatcher& d) {
  // Keeps a SIGTERM that came before the service had a handler; the Wake in
  // RegisterServiceCtrlHandlerEx brings the turn that delivers it.
  bool sigterm_pending = false;
  while (!d.main_done.load()) {
    // poll ignores negative descriptors. Without the -1, the hung-up socket of a driver that has
    // gone would make each poll return at once and the loop spin.
    std::array<pollfd, 2> fds{pollfd{d.wake[0], POLLIN, 0},
                              pollfd{d.driver_gone ? -1 : d.socket, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // Leaving the loop does not end the service: the caller still waits in join for its main to
      // return.
      break;
    }
    if (fds[0].revents & POLLIN) {
      char buf[64];
      (void)!::read(d.wake[0], buf, sizeof buf);
      if (g_sigterm.exchange(false)) sigterm_pending = true;
    }
    if (sigterm_pending && d.HandlerReady()) {
      sigterm_pending = false;
      // The service may stop between HandlerReady and this call; Deliver tests again under the
      // lock and then returns kServiceCannotAcceptCtrl. The result goes out with id 0, since no
      // driver message asked for it.
      const std::uint32_t result = d.Deliver(kServiceControlStop, 0);
      d.Send({{"type", "result"}, {"id", 0}, {"control", kServiceControlStop}, {"result", result}});
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      auto message = ReceiveJson(d.socket);
      if (!message) {
        // The driver has gone: no more controls, but SIGTERM still stops.
        std::lock_guard lock(d.send_mutex);
        d.driver_gone = true;
        continue;
      }
      if (message->value("type", "") != "control") continue;
      const std::uint32_t control = Number(*message, "control");
      const std::uint32_t result = d.Deliver(control, Number(*message, "event_type"));
      // The id is echoed as it came, whatever its JSON type, so the driver can match the result to
      // its request.
      d.Send({{"type", "result"},
              {"id", message->value("id", json(0))},
              {"control", control},
              {"result", result}});
    }
  }
}

}  // namespace

std::expected<void, WinError> StartServiceCtrlDispatcher(
    const std::vector<ServiceTableEntry>& table) {
  {
    std::lock_guard lock(g_dispatcherMutex);
    if (g_dispatcher) return std::unexpected(FailWith(error::kServiceAlreadyRunning));
  }
  if (table.empty()) return std::unexpected(FailWith(error::kInvalidParameter));
  auto connected = ConnectToDriver(table);
  if (!connected) return std::unexpected(FailWith(connected.error()));
  auto [fd, start] = std::move(*connected);

  std::vector<std::u16string> args;
  const std::u16string name = ToUtf16Lenient(start.value("service", ""));
  const ServiceTableEntry* entry = ChooseEntry(table, name);
  if (!entry || !entry->main) {
    ::close(fd);
    return std::unexpected(FailWith(error::kServiceDoesNotExist));
  }
  args.push_back(name.empty() ? entry->name : name);
  if (auto it = start.find("args"); it != start.end() && it->is_array()) {
    for (const auto& a : *it) {
      if (a.is_string()) args.push_back(ToUtf16Lenient(a.get<std::string>()));
    }
  }

  Dispatcher d;
  d.socket = fd;
  // This is the driver's name for the service when it sent one, even if ChooseEntry fell back to a
  // sole entry of another name. RegisterServiceCtrlHandlerEx compares against this name, not the
  // table's.
  d.service = args.front();
  // Non-blocking, so neither the signal handler nor Wake can stall on a full pipe.
  if (::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const WinError e = WinErrorFromErrno(errno);
    ::close(fd);
    return std::unexpected(FailWith(e));
  }
  {
    std::lock_guard lock(g_dispatcherMutex);
    g_dispatcher = &d;
  }
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnSigterm;
  sigemptyset(&action.sa_mask);
  // The flag is cleared to forget a signal from an earlier run, and the pipe is stored before the
  // handler is installed: otherwise a first SIGTERM could set the flag with nothing to wake the
  // loop.
  g_sigterm.store(false);
  g_wakeFd.store(d.wake[1]);
  ::sigaction(SIGTERM, &action, &previous);

  // Started only once g_dispatcher is set, since the service main may register its handler at
  // once. main_done is set before the wake-up, so the loop cannot go back to sleep without seeing
  // it.
  std::thread service_main([&d, entry, args = std::move(args)]() mutable {
    RunServiceMain(*entry, std::move(args));
    d.main_done.store(true);
    d.Wake();
  });
  Dispatch(d);
  service_main.join();

  ::sigaction(SIGTERM, &previous, nullptr);
  // Cleared before the pipe is closed, so that a later signal does not write to a descriptor
  // number that has been reused.
  g_wakeFd.store(-1);
  {
    // Taking the mutex waits out a status or registration call still running on another thread;
    // later ones fail instead of reaching d, which is about to go out of scope.
    std::lock_guard lock(g_dispatcherMutex);
    g_dispatcher = nullptr;
  }
  ::close(d.wake[0]);
  ::close(d.wake[1]);
  ::close(d.socket);
  SetLastError(error::kSuccess);
  return {};
}

std::expected<ServiceStatusHandle, WinError> RegisterServiceCtrlHandlerEx(std::u16string_view name,
                                                                          HandlerFunction handler,
                                                                          void* context) {
  std::lock_guard lock(g_dispatcherMutex);
  // The name is matched without regard to ASCII case. Registering again replaces the handler and
  // lifts the stopped state.
  if (!g_dispatcher || !handler || Folded(g_dispatcher->service) != Folded(name))
    return std::unexpected(FailWith(error::kServiceDoesNotExist));
  {
    std::lock_guard handler_lock(g_dispatcher->handler_mutex);
    g_dispatcher->handler = handler;
    g_dispatcher->context = context;
    g_dispatcher->stopped = false;
  }
  g_dispatcher->Wake();  // a SIGTERM that came early is delivered now
  SetLastError(error::kSuccess);
  return kTheHandle;
}

std::expected<void, WinError> SetServiceStatus(ServiceStatusHandle handle,
                                               const ServiceStatus& status) {
  std::lock_guard lock(g_dispatcherMutex);
  if (!g_dispatcher || handle != kTheHandle)
    return std::unexpected(FailWith(error::kInvalidHandle));
  // Controls are cut off before the status is sent, so a driver that has seen the stopped status
  // gets no further control through to the handler.
  if (status.current_state == kServiceStopped) {
    std::lock_guard handler_lock(g_dispatcher->handler_mutex);
    g_dispatcher->stopped = true;
  }
  const bool sent =
      g_dispatcher->Send({{"type", "status"},
                          {"service_type", status.service_type},
                          {"current_state", status.current_state},
                          {"controls_accepted", status.controls_accepted},
                          {"win32_exit_code", status.win32_exit_code},
                          {"service_specific_exit_code", status.service_specific_exit_code},
                          {"check_point", status.check_point},
                          {"wait_hint", status.wait_hint}});
  if (!sent) return std::unexpected(FailWith(error::kBrokenPipe));
  SetLastError(error::kSuccess);
  return {};
}

namespace service_control_peer {

std::expected<fs::path, WinError> ControlSocketPath() {
  auto folder = StandinSubfolder("services");
  if (!folder) return std::unexpected(folder.error());
  if (WinError e = internal::CheckPrivateFolder(*folder)) return std::unexpected(FailWith(e));
  fs::path path = *folder / "control";
  // A Unix socket address has room for only 108 bytes of path on Linux, so a deep state folder can
  // make this fail.
  if (!internal::FitsSocketAddress(path))
    return std::unexpected(FailWith(error::kFilenameExcedRange));
  SetLastError(error::kSuccess);
  return path;
}

std::expected<int, WinError> Listen() {
  auto path = ControlSocketPath();
  if (!path) return std::unexpected(path.error());
  auto fd = internal::ListenPrivate(*path, 4, false, error::kBusy);
  if (!fd) return std::unexpected(fd.error());
  SetLastError(error::kSuccess);
  return *fd;
}

// A peer refused for its user id costs only its own connection: listen_fd stays open and the
// caller may call again. On success the caller owns the descriptor in Peer.
std::expected<Peer, WinError> Accept(int listen_fd) {
  int fd;
  do {
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(FailWith(WinErrorFromErrno(errno)));
  auto cred = internal::PeerCredentials(fd);
  if (!cred || !internal::TrustedUid(cred->uid)) {
    ::close(fd);
    return std::unexpected(FailWith(error::kAccessDenied));
  }
  SetLastError(error::kSuccess);
  return Peer{fd, cred->pid};
}

}  // namespace service_control_peer

}  // namespace pexa::win
