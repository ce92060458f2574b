#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A local update server for the update service: serves `latest.yml` files and
// packages from a folder over HTTP or HTTPS on 127.0.0.1, with a plan per path
// that can answer wrongly on purpose (status, Content-Length, pace, stalls,
// cuts, silence, redirects), and a log of the requests it got. One thread per
// connection, at most `kMaxConnections` at once, each joined once its
// connection has ended; a connection over the bound, or one whose thread
// cannot start, is answered 503 (closed under TLS). The public calls may come
// from any thread.
namespace update_server {

// One step of a body's pace: wait `delay`, then send `bytes`.
struct Chunk {
  std::uint64_t bytes = 0;
  std::chrono::milliseconds delay{0};
};

enum class LengthMode {
  Right,   // Content-Length is the body's size
  Wrong,   // Content-Length is `Plan::wrong_length`
  Absent,  // no Content-Length: chunked transfer encoding
};

struct Plan {
  int status = 200;
  LengthMode length = LengthMode::Right;
  std::uint64_t wrong_length = 0;
  // Repeated until the body is sent; empty: as fast as the socket takes it.
  std::vector<Chunk> schedule;
  // After this many body bytes: send nothing more and hold the connection.
  std::optional<std::uint64_t> stall_after;
  // After this many body bytes: close the connection (reset it when `reset`).
  std::optional<std::uint64_t> cut_after;
  bool reset = false;
  // Read the request and never answer it.
  bool never_answer = false;
  // Answer 302 with this Location.
  std::optional<std::string> redirect_to;
  // The body instead of the file under the root.
  std::optional<std::string> body;
  std::string content_type;  // empty: none sent
  // In-process servers only: called before each piece of the body and waited
  // for, so a test hands the pieces out one at a time (false: close the
  // connection). Not part of the JSON form.
  std::function<bool()> before_piece;
};

// Reads a plan from its JSON form (the member names of `Plan`; "length" is
// "right", "wrong" or "absent"; "schedule" is [[bytes, delay_ms], ...]).
std::expected<Plan, std::string> plan_from_json(const nlohmann::json& json);

struct LoggedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive); empty when none.
  std::string header(std::string_view name) const;
};

struct TlsFiles {
  std::filesystem::path cert;  // PEM, the server's certificate
  std::filesystem::path key;   // PEM, its private key
};

// A certificate authority made for one test run, with a certificate for
// 127.0.0.1 signed by it.
struct TestCa {
  std::filesystem::path ca_cert;
  TlsFiles server;
};

// Makes a new CA and server certificate in `dir` with the `openssl` tool.
std::expected<TestCa, std::string> make_test_ca(const std::filesystem::path& dir);

inline constexpr std::size_t kMaxConnections = 128;

class UpdateServer {
 public:
  // Serves files below `root`; HTTPS when `tls` is given.
  explicit UpdateServer(std::filesystem::path root, std::optional<TlsFiles> tls = std::nullopt);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Listens on 127.0.0.1 on a free port; fails with the reason.
  std::expected<void, std::string> start(std::uint16_t port = 0);
  // Closes every connection and waits for their threads.
  void stop();

  std::uint16_t port() const { return port_; }
  // "http(s)://127.0.0.1:<port>" + path.
  std::string url(std::string_view path) const;
  // "127.0.0.1:<port>".
  std::string host() const;

  // The plan for requests whose path (without query) is `path`; "*" is the
  // plan for every path without one of its own.
  void set_plan(const std::string& path, Plan plan);
  void clear_plans();

  std::vector<LoggedRequest> requests() const;

  // The connection threads it holds: those serving and those that have ended
  // and are not joined yet.
  std::size_t threads_held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace update_server
