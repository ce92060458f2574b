/*
 * Runs loopback servers on threads of their own and records what reaches them, so that tests can
 * check a client's requests or its behaviour when no answer comes. Server threads append under a
 * mutex and notify a condition variable; the test thread takes copies or waits for a count. Both
 * destructors first signal their thread and then join it, so the recorded data outlives its
 * writers. The query decoder turns a recorded target back into the pairs the client meant to send.
 */
#include "https_collector.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace tessel_vuder::testing {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which form_decode uses to
// recognise a broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes one key or value. For "a+%7E", "+" gives a space and 7 * 16 + 14 = 126 gives "~". A "%"
// without two hex digits after it is kept as it stands.
std::string form_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Returns once the server accepts, or after ten seconds of waiting for that; a failed setup or
// bind throws.
HttpsCollector::HttpsCollector(const ServerCert* cert, CollectorMode mode, std::string redirect_to)
    : mode_(mode), redirect_to_(std::move(redirect_to)) {
  if (cert) {
    server_ = std::make_unique<httplib::SSLServer>(cert->cert.c_str(), cert->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("test server could not be set up");
  // Four workers, so a request held in Hang mode leaves others free to serve. The server owns the
  // queue made here.
  server_->new_task_queue = [] { return new httplib::ThreadPool(4); };
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Recorded before the mode is looked at, so a request that hangs or is redirected counts as
    // well.
    targets_.push_back(req.target);
    peer_ports_.push_back(req.remote_port);
    changed_.notify_all();
    switch (mode_) {
      case CollectorMode::Answer:
        res.status = 200;
        break;
      case CollectorMode::Hang:
        // The wait releases the mutex, so other requests can still be recorded. Each of them wakes
        // this handler too, hence the predicate.
        changed_.wait(lock, [this] { return stopping_; });
        res.status = 200;
        break;
      case CollectorMode::RedirectTo:
        res.status = 302;
        res.set_header("Location", redirect_to_);
        break;
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost, so wait for it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Hanging handlers must be released before the join, because the server thread ends only when its
// workers have.
HttpsCollector::~HttpsCollector() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsCollector::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HttpsCollector::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<int> HttpsCollector::peer_ports() const {
  std::lock_guard lock(mutex_);
  return peer_ports_;
}

// The predicate is checked first, so requests that arrived before the call count.
bool HttpsCollector::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return targets_.size() >= count; });
}

// The thread starts last, when both descriptors and the port are set.
SilentListener::SilentListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below then reads the chosen one back into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || stop_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws gets no destructor call, so the descriptors are closed here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    throw std::runtime_error("silent listener could not be set up");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      // Checked before the listener, so a stop wins over connections still waiting.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      accepted_.push_back(fd);  // kept open, never read
      changed_.notify_all();
    }
  });
}

SilentListener::~SilentListener() {
  // An eventfd takes writes of exactly eight bytes, hence the 64-bit type.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  // No lock is needed, as the only writer has been joined.
  for (const int fd : accepted_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::size_t SilentListener::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_.size();
}

bool SilentListener::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return accepted_.size() >= count; });
}

// The host text is built while the server still holds the port; the server stops on return.
std::string closed_loopback_host() {
  HttpsCollector gone(nullptr);
  return gone.host();
}

// Splits at "&" and "=" before decoding, so an escaped "%26" stays part of its value. Without "?"
// the result is empty.
std::multimap<std::string, std::string> decode_query(const std::string& target) {
  std::multimap<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::size_t pos = q + 1;
  // For "/c?a=1&b" (size 8), pos goes 3, 7, 9: the pairs are a=1 and b with an empty value, and 9
  // ends the loop.
  while (pos <= target.size()) {
    std::size_t end = target.find('&', pos);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(pos, end - pos);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      out.emplace(form_decode(pair.substr(0, eq)),
                  eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace tessel_vuder::testing
