// scm_driver: plays the service control manager towards a service program.
//
//   scm_driver [--arg TEXT]... [--argv0 TEXT] PROGRAM [PROGRAM ARGUMENTS...]
//
// Listens on the control socket of the state folder (PEXA_STANDIN_ROOT),
// starts PROGRAM with its arguments as the service "aatest" and accepts that
// process alone (any other is refused). The service gets the start arguments
// given with --arg (after its name); --argv0 sets the program's argument 0.
// Commands, one a line on standard input:
//   interrogate | pause | stop   sends that control
//   control N                    sends control code N
//   term                         sends SIGTERM to the program
// Prints what happens on standard output, each line starting "[scm] ":
//   started pid=N, refused pid=N, hello services=[...], sent control=C id=N,
//   status service_type=0x10 current_state=4 controls_accepted=1
//     win32_exit_code=0 service_specific_exit_code=0 check_point=0 wait_hint=0,
//   result id=N control=C result=R (id 0: a Stop that SIGTERM delivered),
//   disconnected, exited status=N.
// Ends when the program has ended, with its exit status (128 + N for a
// signal N); 2 when it cannot listen or start the program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/service_control.h"

extern char** environ;

namespace {

using nlohmann::json;
namespace peer = pexa::win::service_control_peer;

constexpr const char* kServiceName = "aatest";

void Say(const std::string& line) {
  const std::string text = "[scm] " + line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

struct Options {
  std::vector<std::string> start_args;
  std::optional<std::string> argv0;
  std::vector<std::string> program;  // path, then its arguments
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--arg" && i + 1 < argc) {
      o.start_args.emplace_back(argv[++i]);
    } else if (a == "--argv0" && i + 1 < argc) {
      o.argv0 = argv[++i];
    } else {
      break;
    }
  }
  for (; i < argc; ++i) o.program.emplace_back(argv[i]);
  if (o.program.empty()) return std::nullopt;
  return o;
}

std::optional<json> Receive(int fd) {
  std::string buf(64 * 1024, '\0');
  const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
  if (got <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(got));
  json message = json::parse(buf, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return json::object();
  return message;
}

bool Send(int fd, const json& message) {
  const std::string text = message.dump();
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string StatusLine(const json& m) {
  char type[16];
  std::snprintf(type, sizeof type, "0x%x", m.value("service_type", 0u));
  std::string line = std::string("status service_type=") + type;
  for (const char* key : {"current_state", "controls_accepted", "win32_exit_code",
                          "service_specific_exit_code", "check_point", "wait_hint"}) {
    line += std::string(" ") + key + "=" + std::to_string(m.value(key, 0u));
  }
  return line;
}

class Driver {
 public:
  Driver(Options options, int listen_fd) : options_(std::move(options)), listen_(listen_fd) {}

  bool Start() {
    std::vector<std::string> texts = options_.program;
    if (options_.argv0) texts.front() = *options_.argv0;
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&child_, options_.program.front().c_str(), nullptr, nullptr,
                                 argv.data(), environ);
    if (rc != 0) {
      Say(std::string("start failed: ") + std::strerror(rc));
      return false;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));
    Say("started pid=" + std::to_string(child_));
    return pidfd_ >= 0;
  }

  int Run() {
    std::string input;
    bool stdin_open = true;
    for (;;) {
      pollfd fds[4] = {{pidfd_, POLLIN, 0},
                       {listen_, POLLIN, 0},
                       {service_, POLLIN, 0},
                       {stdin_open ? STDIN_FILENO : -1, POLLIN, 0}};
      if (::poll(fds, 4, -1) < 0) {
        if (errno == EINTR) continue;
        return 2;
      }
      if (fds[1].revents & POLLIN) OnConnect();
      if (service_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) OnServiceMessage();
      if (fds[3].revents & (POLLIN | POLLHUP)) {
        char buf[256];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got <= 0) {
          stdin_open = false;
        } else {
          input.append(buf, static_cast<std::size_t>(got));
          for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
            OnCommand(input.substr(0, nl));
            input.erase(0, nl + 1);
          }
        }
      }
      if (fds[0].revents & POLLIN) {
        // Reports already sent are printed before the end.
        while (service_ >= 0 && Readable(service_)) OnServiceMessage();
        return Reap();
      }
    }
  }

 private:
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void OnConnect() {
    auto accepted = peer::Accept(listen_);
    if (!accepted) {
      Say("refused code=" + std::to_string(accepted.error()));
      return;
    }
    if (accepted->pid != child_ || service_ >= 0) {
      Say("refused pid=" + std::to_string(accepted->pid));
      ::close(accepted->fd);
      return;
    }
    pollfd p{accepted->fd, POLLIN, 0};
    std::optional<json> hello;
    if (::poll(&p, 1, 10000) > 0) hello = Receive(accepted->fd);
    if (!hello || hello->value("type", "") != "hello") {
      Say("refused pid=" + std::to_string(accepted->pid) + " without hello");
      ::close(accepted->fd);
      return;
    }
    service_ = accepted->fd;
    Say("hello services=" + hello->value("services", json::array()).dump());
    Send(service_, {{"type", "start"}, {"service", kServiceName}, {"args", options_.start_args}});
  }

  void OnServiceMessage() {
    auto message = Receive(service_);
    if (!message) {
      Say("disconnected");
      ::close(service_);
      service_ = -1;
      return;
    }
    const std::string type = message->value("type", "");
    if (type == "status") {
      Say(StatusLine(*message));
    } else if (type == "result") {
      Say("result id=" + std::to_string(message->value("id", 0)) +
          " control=" + std::to_string(message->value("control", 0u)) +
          " result=" + std::to_string(message->value("result", 0u)));
    }
  }

  void OnCommand(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    static const std::map<std::string, std::uint32_t> kControls = {
        {"stop", pexa::win::kServiceControlStop},
        {"pause", pexa::win::kServiceControlPause},
        {"interrogate", pexa::win::kServiceControlInterrogate},
    };
    std::optional<std::uint32_t> control;
    if (auto it = kControls.find(line); it != kControls.end()) {
      control = it->second;
    } else if (line.rfind("control ", 0) == 0) {
      control = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 10));
    } else if (line == "term") {
      ::kill(child_, SIGTERM);
      Say("sent SIGTERM");
      return;
    } else if (!line.empty()) {
      Say("unknown command " + line);
      return;
    }
    if (!control) return;
    if (service_ < 0) {
      Say("not connected");
      return;
    }
    const int id = ++last_id_;
    Send(service_, {{"type", "control"}, {"id", id}, {"control", *control}, {"event_type", 0}});
    Say("sent control=" + std::to_string(*control) + " id=" + std::to_string(id));
  }

  int Reap() {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Say("exited status=" + std::to_string(code));
    return code;
  }

  Options options_;
  int listen_ = -1;
  int service_ = -1;
  pid_t child_ = -1;
  int pidfd_ = -1;
  int last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: scm_driver [--arg TEXT]... [--argv0 TEXT] PROGRAM [ARGS...]\n");
    return 2;
  }
  auto listen_fd = peer::Listen();
  if (!listen_fd) {
    Say("listen failed code=" + std::to_string(listen_fd.error()));
    return 2;
  }
  Driver driver(std::move(*options), *listen_fd);
  if (!driver.Start()) return 2;
  return driver.Run();
}
