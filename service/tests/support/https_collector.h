#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace httplib {
class Server;
}

// A loopback tracking collector for tests: an HTTPS (or plain HTTP) server on
// 127.0.0.1 at a free port, run on a thread of its own, that records the
// target of every request it receives. Stops with the object. Any thread may
// read what it recorded.
namespace tessel_vuder::testing {

enum class CollectorMode {
  Answer,      // 200 with an empty body
  Hang,        // accepts and never answers (until the collector stops)
  RedirectTo,  // 302 to `redirect_to`
};

class HttpsCollector {
 public:
  // HTTPS with `cert`; none: plain HTTP.
  explicit HttpsCollector(const ServerCert* cert, CollectorMode mode = CollectorMode::Answer,
                          std::string redirect_to = {});
  ~HttpsCollector();
  HttpsCollector(const HttpsCollector&) = delete;
  HttpsCollector& operator=(const HttpsCollector&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string host() const;

  // Request targets (path and raw query) in arrival order.
  std::vector<std::string> targets() const;
  // The client port of each request, in arrival order.
  std::vector<int> peer_ports() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  CollectorMode mode_;
  std::string redirect_to_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> targets_;
  std::vector<int> peer_ports_;
  bool stopping_ = false;
};

// "127.0.0.1:<port>" of a port that was free a moment ago and has no listener.
std::string closed_loopback_host();

// A listener on 127.0.0.1 at a free port that accepts connections and never
// reads or answers (no TLS handshake either), on a thread of its own. A
// client's connection completes in the kernel whether or not the thread has
// run, so the count it keeps does not depend on how fast the client gives up.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  std::size_t connections() const;
  // Waits until at least `count` connections were accepted; false on time-out.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that ends the accept loop
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int> accepted_;
};

// A collector that is down and one that accepts and never answers, for tests
// of what the program does when the collector does not help.
class UnhelpfulCollectors {
 public:
  explicit UnhelpfulCollectors(const ServerCert*) {}

  // (name, host) of each.
  std::vector<std::pair<std::string, std::string>> hosts() const {
    return {{"down", down_host_}, {"never answers", silent_.host()}};
  }
  const SilentListener& silent() const { return silent_; }

 private:
  std::string down_host_ = closed_loopback_host();
  SilentListener silent_;
};

// The pairs of an application/x-www-form-urlencoded query ("+" is a space).
std::multimap<std::string, std::string> decode_query(const std::string& target);

}  // namespace tessel_vuder::testing
