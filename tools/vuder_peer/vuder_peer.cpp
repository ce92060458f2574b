// vuder_peer: plays the desktop client on tessel_vuder's pipe.
//
//   vuder_peer client STEP...
//
// Steps run in order:
//   connect           connect to "\\.\pipe\pexa\update" of the state folder
//                     (PEXA_STANDIN_ROOT), retrying for up to 10 s
//   send TEXT         one write of TEXT followed by the client terminator "\n"
//                     (backslash, n)
//   raw TEXT          one write of TEXT as it is
//   pair A B          one write holding A and B, each followed by "\n"
//   read MS           prints every line received within MS milliseconds
//   read-until TEXT MS
//                     prints the lines received until one holds TEXT; after
//                     MS milliseconds without it the program ends with
//                     status 2
//   stop-reading      shuts the reading side: later writes of the service
//                     find the pipe broken
//   sleep MS          waits without reading
//   wait-for PATH MS  waits without reading until the file PATH exists; after
//                     MS milliseconds without it the program ends with status 2
//   close             closes the connection
//   reconnect         closes the connection and connects again (to the same
//                     or a restarted service), retrying for up to 10 s
// Every received line is printed as "recv: <line>"; failures go to standard
// error and end the program with status 1.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pexa/win/named_pipe.h"

namespace {

constexpr std::string_view kPipeName = "\\\\.\\pipe\\pexa\\update";

int fail(const std::string& what) {
  std::fprintf(stderr, "vuder_peer: %s\n", what.c_str());
  return 1;
}

bool connect_with_retry(int& fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (auto got = pexa::win::ConnectNamedPipe(kPipeName)) {
      fd = *got;
      std::printf("connected\n");
      std::fflush(stdout);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Prints the lines received within `ms` milliseconds; with `until`, stops
// after the first line that holds it. True when `until` was seen.
bool read_for(int fd, int ms, const std::string& until = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string buf(1 << 17, '\0');
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
      std::printf("closed\n");
      std::fflush(stdout);
      return false;
    }
    std::string text(buf.data(), static_cast<std::size_t>(n));
    if (text.ends_with('\n')) text.pop_back();
    std::printf("recv: %s\n", text.c_str());
    std::fflush(stdout);
    if (!until.empty() && text.find(until) != std::string::npos) return true;
  }
}

int milliseconds(const std::string& text) {
  return std::atoi(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "client") return fail("usage: vuder_peer client STEP...");
  int fd = -1;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& step = args[i];
    auto operand = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (step == "connect") {
      if (!connect_with_retry(fd)) return fail("no pipe to connect to");
    } else if (step == "reconnect") {
      if (fd >= 0) ::close(fd);
      fd = -1;
      if (!connect_with_retry(fd)) return fail("no pipe to connect to");
    } else if (step == "send" || step == "raw" || step == "pair") {
      std::string text = operand();
      if (step != "raw") text += "\\n";
      if (step == "pair") text += operand() + "\\n";
      if (fd < 0 || ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0)
        return fail("write failed");
    } else if (step == "read") {
      const int ms = milliseconds(operand());
      if (fd >= 0) read_for(fd, ms);
    } else if (step == "read-until") {
      const std::string until = operand();
      const int ms = milliseconds(operand());
      if (fd < 0 || !read_for(fd, ms, until)) {
        std::fprintf(stderr, "vuder_peer: no line with %s\n", until.c_str());
        return 2;
      }
    } else if (step == "stop-reading") {
      if (fd >= 0) ::shutdown(fd, SHUT_RD);
    } else if (step == "wait-for") {
      const std::string path = operand();
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds(operand()));
      while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end) {
          std::fprintf(stderr, "vuder_peer: no file %s\n", path.c_str());
          return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(operand())));
    } else if (step == "close") {
      if (fd >= 0) ::close(fd);
      fd = -1;
    } else {
      return fail("unknown step " + step);
    }
  }
  if (fd >= 0) ::close(fd);
  return 0;
}
