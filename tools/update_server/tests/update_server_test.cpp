/*
 * Checks the update server by parsing plans and by sending it real requests over loopback. The
 * fixture gives each of its tests a new folder, a running server that serves the pkg folder inside
 * it, and an HTTP client. Plans set while the server runs change its next answers, and the request
 * log and thread count show what it did inside. One test runs its own server in a forked child,
 * because it limits the address space of the whole process.
 */
#include "update_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace update_server {
namespace {

namespace fs = std::filesystem;

TEST(PlanTest, ReadsItsJsonForm) {
  const auto plan =
      plan_from_json(nlohmann::json::parse(R"({"status": 206, "length": "wrong", "wrong_length": 7,
      "schedule": [[10, 5], [1, 0]], "stall_after": 3, "cut_after": 4, "reset": true,
      "never_answer": false, "redirect_to": "/x", "body": "abc", "content_type": "text/plain"})"));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->status, 206);
  EXPECT_EQ(plan->length, LengthMode::Wrong);
  EXPECT_EQ(plan->wrong_length, 7u);
  ASSERT_EQ(plan->schedule.size(), 2u);
  EXPECT_EQ(plan->schedule[0].bytes, 10u);
  EXPECT_EQ(plan->schedule[0].delay, std::chrono::milliseconds(5));
  EXPECT_EQ(plan->stall_after, 3u);
  EXPECT_EQ(plan->cut_after, 4u);
  EXPECT_TRUE(plan->reset);
  EXPECT_EQ(plan->redirect_to, "/x");
  EXPECT_EQ(plan->body, "abc");

  // One case for each way to fail: not an object, an unknown length mode, a string where a number
  // belongs, and a schedule step without its delay, where reading element 1 throws.
  for (const char* bad :
       {R"([1])", R"({"length": "sometimes"})", R"({"status": "ok"})", R"({"schedule": [[1]]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(plan_from_json(nlohmann::json::parse(bad)).has_value());
  }
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/us-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "pkg");
    std::ofstream(root_ / "pkg" / "a.exe", std::ios::binary) << std::string(5000, 'x') << "end";
    // Lies beside pkg, outside the served folder, for the test that asks for a path above it.
    std::ofstream(root_ / "secret.txt") << "no";
    server_ = std::make_unique<UpdateServer>(root_ / "pkg");
    ASSERT_TRUE(server_->start().has_value());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  void TearDown() override {
    // Stopping joins the connection threads, so none still reads a file when the folder is
    // removed.
    server_->stop();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServeTest, ServesFilesWholeOrChunkedAndLogsRequests) {
  const std::string whole = std::string(5000, 'x') + "end";
  auto res = client_->Get("/a.exe?q=1", {{"X-Thing", "v"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, whole);
  EXPECT_EQ(res->get_header_value("Content-Length"), "5003");

  Plan chunked;
  chunked.length = LengthMode::Absent;
  // The single step repeats until the body ends: 5003 bytes go out as five chunks of 1000 and one
  // of 3.
  chunked.schedule = {{1000, std::chrono::milliseconds(0)}};
  server_->set_plan("/a.exe", chunked);
  res = client_->Get("/a.exe");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, whole);
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");

  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  // The log keeps the query, although the file was looked up without it.
  EXPECT_EQ(log[0].target, "/a.exe?q=1");
  EXPECT_EQ(log[0].header("x-thing"), "v");
}

TEST_F(ServeTest, PlansAnswerWronglyOnPurpose) {
  Plan status;
  status.status = 500;
  status.body = "boom";
  server_->set_plan("*", status);
  auto res = client_->Get("/anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "boom");

  Plan redirect;
  redirect.redirect_to = "/a.exe";
  // The plan for * is still set; an exact path wins over it, here and for /a.exe below.
  server_->set_plan("/old", redirect);
  res = client_->Get("/old");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/a.exe");

  Plan cut;
  // The header still announces 5003 bytes, but the connection closes after 100, so the client
  // reports an error instead of a short body.
  cut.cut_after = 100;
  server_->set_plan("/a.exe", cut);
  EXPECT_FALSE(client_->Get("/a.exe"));  // the body ends before its length
}

TEST_F(ServeTest, StaysInsideItsFolder) {
  // Joined to the served folder, this path would name an existing file, so the 404 comes from
  // refusing the dots and not from a missing file.
  auto res = client_->Get("/../secret.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  res = client_->Get("/missing.exe");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

// The process's address space in KiB (VmSize); 0 when it cannot be read.
unsigned long long vm_size_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the 7 characters of the label; strtoull skips the blanks before it
    // and stops at the unit.
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  return 0;
}

TEST(LongRunTest, KeepsServingALongRunOnBoundedThreads) {
  // In a child with 1 GiB of address space to spare: a server that kept the
  // stack of every ended connection's thread runs out of it within about 130
  // connections, and its next thread cannot start.
  char pattern[] = "/tmp/us-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  std::ofstream(root / "a.exe", std::ios::binary) << std::string(5000, 'x');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The size is in KiB, so adding 2^20 KiB and multiplying by 1024 allows 1 GiB more than the
    // child uses now. The limit is set after the fork and leaves the test runner alone.
    const rlimit limit{static_cast<rlim_t>((vm_size_kib() + (1ull << 20)) * 1024), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    UpdateServer server(root);
    // The child reports by exit code, 10 to 12 for the step that failed, and leaves with _exit so
    // that it does not run the test runner's own exit work.
    if (!server.start()) ::_exit(11);
    // Each request on a connection of its own, as a download run's are.
    constexpr int kRequests = 1500;
    int served = 0;
    for (int i = 0; i < kRequests; ++i) {
      httplib::Client client("127.0.0.1", server.port());
      auto res = client.Get("/a.exe");
      served += res && res->status == 200;
    }
    server.stop();
    ::_exit(served == kRequests ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Removed before the checks on the status, so a failed child leaves no folder behind.
  fs::remove_all(root);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ServeTest, AConnectionOverTheBoundIsAnsweredBusy) {
  Plan silent;
  // Such a connection keeps its thread until the server stops, which lets the test fill every
  // place and keep it filled.
  silent.never_answer = true;
  server_->set_plan("/hold", silent);
  std::vector<int> held;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    held.push_back(fd);
  }
  // Every held request has been read: the server holds one thread for each.
  while (server_->requests().size() < kMaxConnections)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server_->threads_held(), kMaxConnections);
  auto res = client_->Get("/a.exe");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  // Closing the sockets would not wake the held threads; stopping does. The second stop in
  // TearDown then returns at once.
  server_->stop();
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace update_server
