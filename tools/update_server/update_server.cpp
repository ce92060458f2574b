/*
 * Serves a folder over HTTP or HTTPS on loopback and lets a plan for each path bend the answer:
 * wrong length, slow pieces, a stall, a cut or a reset. One thread accepts connections and gives
 * each a thread of its own, which reads a single request, logs it, looks up its plan, answers and
 * closes. Plans, log, open sockets and threads are shared under one mutex. Stopping sets a flag,
 * wakes the waiting threads and shuts their sockets down, then joins them all. A helper makes a
 * short-lived test CA by running the openssl program.
 */
#include "update_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace update_server {
namespace {

namespace fs = std::filesystem;

// Checked before each read is added, so a request head can grow to this size plus one 4096-byte
// read before the connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kSendBlock = 256 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes the length from a alone and would read
  // past a shorter b. The casts matter because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // Covers codes a plan may set without a phrase here: 206 is sent as "206 Status".
    default:
      return "Status";
  }
}

// Runs a program and waits for it; its output goes to `log`.
bool run_tool(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Appending keeps the output of earlier steps in the same log. The descriptor closes on exec,
    // but its copies on 1 and 2 stay open for the program.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that could not be executed counts as failed too, since the child then exits with
  // 127.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One accepted connection, plain or TLS.
class Conn {
 public:
  // Takes over ssl, which the destructor frees, but not fd: serve closes that itself, after
  // choosing between a normal close and a reset.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
  }

  bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }

  long read_some(char* buf, std::size_t n) {
    if (ssl_) {
      const int r = SSL_read(ssl_, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    while (true) {
      const ssize_t r = ::recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      // End of stream and errors both become -1, so callers only need to test for a positive
      // count.
      return r > 0 ? r : -1;
    }
  }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      long w;
      if (ssl_) {
        // SSL_write takes an int length, so a larger block is cut to 1 GiB and the loop sends the
        // rest.
        w = SSL_write(ssl_, data.data(),
                      static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
      } else {
        w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }

  void close_tls() {
    // Sends the TLS close notice, which tells the client that the stream ended on purpose and was
    // not cut off.
    if (ssl_) SSL_shutdown(ssl_);
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

// Returns the first match, ignoring case. A missing header and an empty one both give an empty
// string.
std::string LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Keys that are absent keep the defaults of Plan, and unknown keys are ignored. A wrong type or a
// schedule step with fewer than two elements makes the JSON library throw, which is turned into
// the error text, so a half-filled plan is not returned.
std::expected<Plan, std::string> plan_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected(std::string("a plan is a JSON object"));
  Plan p;
  try {
    if (j.contains("status")) p.status = j.at("status").get<int>();
    if (j.contains("length")) {
      const auto mode = j.at("length").get<std::string>();
      if (mode == "right")
        p.length = LengthMode::Right;
      else if (mode == "wrong")
        p.length = LengthMode::Wrong;
      else if (mode == "absent")
        p.length = LengthMode::Absent;
      else
        return std::unexpected("unknown length mode " + mode);
    }
    if (j.contains("wrong_length")) p.wrong_length = j.at("wrong_length").get<std::uint64_t>();
    if (j.contains("schedule")) {
      for (const auto& step : j.at("schedule"))
        p.schedule.push_back(
            {step.at(0).get<std::uint64_t>(), std::chrono::milliseconds(step.at(1).get<long>())});
    }
    if (j.contains("stall_after")) p.stall_after = j.at("stall_after").get<std::uint64_t>();
    if (j.contains("cut_after")) p.cut_after = j.at("cut_after").get<std::uint64_t>();
    if (j.contains("reset")) p.reset = j.at("reset").get<bool>();
    if (j.contains("never_answer")) p.never_answer = j.at("never_answer").get<bool>();
    if (j.contains("redirect_to")) p.redirect_to = j.at("redirect_to").get<std::string>();
    if (j.contains("body")) p.body = j.at("body").get<std::string>();
    if (j.contains("content_type")) p.content_type = j.at("content_type").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return p;
}

std::expected<TestCa, std::string> make_test_ca(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  TestCa ca{dir / "ca.pem", {dir / "server.pem", dir / "server.key"}};
  const fs::path log = dir / "openssl.log";
  const fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                        "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n";
  // The order matters: the first step makes the CA key and certificate, the second the server key
  // and its signing request, and the third signs that request with the CA. The names that clients
  // check come from the extension file, which only the third step reads.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       ca_key,
       "-out",
       ca.ca_cert,
       "-days",
       "2",
       "-subj",
       "/CN=update server test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", ca.server.key, "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca_cert, "-CAkey", ca_key,
       "-CAcreateserial", "-out", ca.server.cert, "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    if (!run_tool(step, log)) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      // The second word of the step names the openssl command that failed; the log text also holds
      // the output of the steps before it.
      return std::unexpected("openssl " + step[1] + " failed: " + text.str());
    }
  }
  return ca;
}

struct UpdateServer::Impl {
  fs::path root;
  std::optional<TlsFiles> tls;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  std::thread acceptor;

  // Guards the members declared after it. Those before it are set up before the acceptor thread
  // starts, and stop changes listen_fd only once that thread has been joined.
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  // Set by stop and not cleared again, so a server object is good for one run.
  bool stopping = false;
  std::map<std::string, Plan> plans;
  std::vector<LoggedRequest> log;
  // Sockets still being served, kept so that stop can shut them down and wake threads blocked in a
  // read or write.
  std::vector<int> open_fds;
  // The connections' threads by number, and the numbers of those that have
  // ended and wait to be joined.
  std::map<std::uint64_t, std::thread> workers;
  std::vector<std::uint64_t> finished;
  // Threads are known by this running number and not by their descriptor, because the system
  // reuses descriptor numbers while an ended thread may still wait to be joined.
  std::uint64_t next_worker = 0;

  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }

  // Waits `d` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !stopped_cv.wait_for(lock, d, [&] { return stopping; });
  }
  // Blocks until the server stops. A client that hangs up does not end the wait.
  void hold() {
    std::unique_lock lock(mutex);
    stopped_cv.wait(lock, [&] { return stopping; });
  }

  // The exact path comes first, then the plan for *. The result is a copy, so changing the plans
  // does not affect an answer already under way.
  std::optional<Plan> plan_for(const std::string& path) {
    std::lock_guard lock(mutex);
    if (auto it = plans.find(path); it != plans.end()) return it->second;
    if (auto it = plans.find("*"); it != plans.end()) return it->second;
    return std::nullopt;
  }

  // Answers a connection that gets no thread of its own (over the bound, or
  // the thread could not start) with 503 on plain HTTP, and closes it.
  void refuse(int fd) {
    // With TLS there has been no handshake yet, so plain text would mean nothing to the client and
    // the socket is just closed. The plain send does not wait, so a slow client cannot hold up the
    // accept loop.
    if (!ctx) {
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(fd);
  }

  // Joins the threads whose connections have ended.
  void join_finished() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex);
      for (const std::uint64_t id : finished) {
        auto it = workers.find(id);
        if (it == workers.end()) continue;
        ended.push_back(std::move(it->second));
        workers.erase(it);
      }
      finished.clear();
    }
    // Joined after the lock is released, so other connections can go on using the shared state
    // meanwhile.
    for (auto& t : ended) t.join();
  }

  void accept_loop() {
    while (true) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors for now: let ended connections give theirs back.
          join_finished();
          // The short wait keeps the loop from spinning while descriptors are scarce. When the
          // server stops during it, control falls through to the return.
          if (pause(std::chrono::milliseconds(10))) continue;
        }
        return;
      }
      // Ended threads stay in workers until joined and count towards the bound, so they are
      // cleared out before the size is checked.
      join_finished();
      std::unique_lock lock(mutex);
      // Checked under the same lock that stop takes to set the flag, so no worker is added once
      // stopping has been seen.
      if (stopping) {
        ::close(fd);
        return;
      }
      if (workers.size() >= kMaxConnections) {
        lock.unlock();
        refuse(fd);
        continue;
      }
      const std::uint64_t id = next_worker++;
      try {
        // The lock is held until the thread is in the map and its socket in open_fds. A very short
        // connection therefore has to wait before it can remove its socket or report its number,
        // and neither can happen ahead of the entry it refers to.
        workers.emplace(id, std::thread([this, fd, id] {
                          serve(fd);
                          std::lock_guard done(mutex);
                          finished.push_back(id);
                        }));
      } catch (const std::system_error&) {
        // The thread is constructed before the map is touched, so a failed start leaves no entry
        // behind. The lock is dropped because refuse does socket work.
        lock.unlock();
        refuse(fd);
        continue;
      }
      open_fds.push_back(fd);
    }
  }

  std::size_t threads_held() const {
    std::lock_guard lock(mutex);
    // Includes threads that have ended but are not joined yet.
    return workers.size();
  }

  void forget(int fd) {
    std::lock_guard lock(mutex);
    open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
  }

  // Runs on the connection's own thread and closes fd at the end, whatever the outcome of the
  // handshake or the answer.
  void serve(int fd) {
    // A client that goes away mid-answer must not end the process: writes to
    // its socket fail with EPIPE instead of raising SIGPIPE on this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL* ssl = nullptr;
    if (ctx) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
    }
    bool reset = false;
    {
      Conn conn(fd, ssl);
      if (conn.handshake()) reset = answer(conn);
      // A reset skips the TLS close notice, so the client sees the connection break off.
      if (!reset) conn.close_tls();
    }
    // Must come before the close: once closed, the number may belong to a new connection, and stop
    // would shut down the wrong socket.
    forget(fd);
    if (reset) {
      // Lingering switched on with a time of zero makes close drop unsent data and send a reset
      // instead of an orderly end.
      const linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }

  // Reads one request and answers it by its plan; true when the connection
  // is to be reset rather than closed.
  bool answer(Conn& conn) {
    std::string head;
    char buf[4096];
    // The end of the head may be split over two reads, so the whole text so far is searched each
    // time. Bytes after the head are not used, since a connection carries one request.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const long n = conn.read_some(buf, sizeof buf);
      if (n <= 0 || head.size() > kMaxHead) return false;
      head.append(buf, static_cast<std::size_t>(n));
    }
    LoggedRequest req;
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    first >> req.method >> req.target;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      // For a value of blanks only, the search finds nothing and the erase empties the string.
      // Blanks at the end are kept.
      value.erase(0, value.find_first_not_of(" \t"));
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    {
      std::lock_guard lock(mutex);
      // Logged before any plan is applied, so held, cut and redirected requests appear too.
      log.push_back(req);
    }
    // Without a question mark the whole target is taken: /a.exe?q=1 and /a.exe use the same plan
    // and file.
    const std::string path = req.target.substr(0, req.target.find('?'));
    Plan plan = plan_for(path).value_or(Plan{});
    if (plan.never_answer) {
      hold();
      return false;
    }
    if (plan.redirect_to) {
      conn.send_all("HTTP/1.1 302 Found\r\nLocation: " + *plan.redirect_to +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }

    // The body: the plan's text, or the file (a missing one is a 404 page).
    std::string text;
    std::ifstream file;
    std::uint64_t size = 0;
    if (plan.body) {
      text = *plan.body;
      size = text.size();
    } else if (path.find("..") == std::string::npos &&
               fs::is_regular_file(root / fs::path(path).relative_path())) {
      // relative_path drops the leading slash; joining an absolute path would replace the root
      // instead of extending it.
      file.open(root / fs::path(path).relative_path(), std::ios::binary);
      size = fs::file_size(root / fs::path(path).relative_path());
    } else {
      text = "<html><body><h1>404 Not Found</h1></body></html>\n";
      size = text.size();
      // Only the default status is changed. A plan with status 500 for a missing file keeps 500
      // and still sends this page.
      if (plan.status == 200) plan.status = 404;
      if (plan.content_type.empty()) plan.content_type = "text/html";
    }

    std::string out =
        "HTTP/1.1 " + std::to_string(plan.status) + " " + reason_phrase(plan.status) + "\r\n";
    if (!plan.content_type.empty()) out += "Content-Type: " + plan.content_type + "\r\n";
    const bool chunked = plan.length == LengthMode::Absent;
    if (chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      out += "Content-Length: " +
             std::to_string(plan.length == LengthMode::Wrong ? plan.wrong_length : size) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!conn.send_all(out)) return false;
    // The headers, with the length a GET would get, are the complete answer to HEAD.
    if (req.method == "HEAD") return false;

    std::uint64_t sent = 0;
    std::size_t step = 0;
    std::vector<char> block(kSendBlock);
    while (sent < size) {
      // A false result ends the body early with an ordinary close, and without the final chunk.
      if (plan.before_piece && !plan.before_piece()) return false;
      std::uint64_t want = std::min<std::uint64_t>(size - sent, kSendBlock);
      if (!plan.schedule.empty()) {
        // The steps are used in turn and start over. With steps of 10 and 1 bytes, a body of 25
        // goes out as 10, 1, 10, 1 and 3.
        const Chunk& c = plan.schedule[step++ % plan.schedule.size()];
        if (c.delay.count() > 0 && !pause(c.delay)) return false;
        want = std::min<std::uint64_t>(size - sent, c.bytes);
      }
      // Shortens the piece to end exactly at the nearer limit: with a cut at 100, a 5003-byte file
      // sends 100 bytes. The subtractions cannot wrap, because the loop is left as soon as sent
      // reaches a limit. A limit of 0 makes the piece empty and takes effect before any body byte;
      // a limit beyond the body's size does nothing.
      if (plan.stall_after && sent + want > *plan.stall_after) want = *plan.stall_after - sent;
      if (plan.cut_after && sent + want > *plan.cut_after) want = *plan.cut_after - sent;
      if (want > 0) {
        std::string_view piece;
        if (plan.body) {
          piece = std::string_view(text).substr(sent, want);
        } else if (file.is_open()) {
          // A schedule step may ask for more than the default block.
          if (block.size() < want) block.resize(want);
          file.read(block.data(), static_cast<std::streamsize>(want));
          piece = std::string_view(block.data(), static_cast<std::size_t>(file.gcount()));
          // Nothing could be read although bytes are still due, as when the file has shrunk since
          // its size was taken; going on would loop without progress.
          if (piece.empty()) return false;
        } else {
          piece = std::string_view(text).substr(sent, want);
        }
        if (chunked) {
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
          if (!conn.send_all(size_line) || !conn.send_all(piece) || !conn.send_all("\r\n"))
            return false;
        } else if (!conn.send_all(piece)) {
          return false;
        }
        sent += piece.size();
      }
      // Tested before the cut, so with equal limits the connection stalls.
      if (plan.stall_after && sent >= *plan.stall_after) {
        hold();
        return false;
      }
      if (plan.cut_after && sent >= *plan.cut_after) return plan.reset;
    }
    // Reached only when the whole body was sent, so a client can tell a cut chunked body by the
    // absence of this last chunk.
    if (chunked) conn.send_all("0\r\n\r\n");
    return false;
  }
};

UpdateServer::UpdateServer(fs::path root, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  impl_->tls = std::move(tls);
  tls_ = impl_->tls.has_value();
}

UpdateServer::~UpdateServer() {
  stop();
}

// With port 0 the system picks a free port, and getsockname reads back the real one for url and
// host. On failure listen_fd stays -1, so a later stop has nothing to do; a TLS context already
// made is freed with Impl.
std::expected<void, std::string> UpdateServer::start(std::uint16_t port) {
  if (impl_->tls) {
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (!impl_->ctx ||
        SSL_CTX_use_certificate_chain_file(impl_->ctx, impl_->tls->cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, impl_->tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return std::unexpected(std::string("TLS set-up failed: ") +
                             ERR_error_string(ERR_get_error(), nullptr));
    }
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected("listen on 127.0.0.1: " + why);
  }
  port_ = ntohs(addr.sin_port);
  impl_->listen_fd = fd;
  // Started last, since the loop reads listen_fd and ctx without a lock.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
  return {};
}

// Does nothing when the server is not listening, so calling it again, or from the destructor after
// an explicit stop, is harmless. The acceptor is joined before the workers are collected: after
// that no new thread can appear, and the listening descriptor is no longer in use when it is
// closed.
void UpdateServer::stop() {
  if (!impl_ || impl_->listen_fd < 0) return;
  std::map<std::uint64_t, std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes threads blocked on a client; those waiting in pause or hold are woken by the
    // notification below.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped_cv.notify_all();
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  impl_->listen_fd = -1;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  // Joined without the lock, because each thread needs the mutex to finish.
  for (auto& [id, t] : workers) t.join();
  std::lock_guard lock(impl_->mutex);
  impl_->finished.clear();
}

std::size_t UpdateServer::threads_held() const {
  return impl_->threads_held();
}

std::string UpdateServer::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string UpdateServer::url(std::string_view path) const {
  return std::string(tls_ ? "https://" : "http://") + host() + std::string(path);
}

void UpdateServer::set_plan(const std::string& path, Plan plan) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier plan for the path and applies from the next lookup on.
  impl_->plans[path] = std::move(plan);
}

void UpdateServer::clear_plans() {
  std::lock_guard lock(impl_->mutex);
  impl_->plans.clear();
}

std::vector<LoggedRequest> UpdateServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can read it while connections add to the log; it stays available after
  // stop.
  return impl_->log;
}

}  // namespace update_server
