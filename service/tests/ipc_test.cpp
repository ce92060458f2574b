// The pipe to the desktop client: message records and their strict reader,
// the server with a client socket in a private state folder, the event sender
// and the client commands.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/runtime.h"
#include "log_capture.h"
#include "pexa/win/named_pipe.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "service_harness.h"
#include "tmpdir_scope.h"
#include "updater/app_updater.h"
#include "updater/install_helper.h"
#include "updater/ipc/client_commands.h"
#include "updater/ipc/event_sender.h"
#include "updater/ipc/ipc_message.h"
#include "updater/ipc/pipe_server.h"
#include "utils/clock.h"
#include "utils/sorn.h"

namespace tessel_vuder::updater::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(IpcMessageTest, WritesCompactJsonInFieldOrder) {
  // The data here is the four-letter text null, written in quotes. The next case has no data at
  // all, which becomes a bare JSON null.
  EXPECT_EQ(write_ipc_message({0, "update-available", "null", "success"}).value(),
            R"({"code":0,"event_name":"update-available","data":"null","msg":"success"})");
  EXPECT_EQ(write_ipc_message({-3, "x\"\n", std::nullopt, "m"}).value(),
            R"({"code":-3,"event_name":"x\"\n","data":null,"msg":"m"})");
  // The byte 0xff cannot occur in UTF-8, so the record has no JSON form and the writer returns an
  // error instead of a damaged message.
  EXPECT_FALSE(write_ipc_message({0, "bad\xff", std::nullopt, ""}).has_value());
}

TEST(IpcMessageTest, StrictReader) {
  // Accepted input may reorder fields, omit data, carry unknown fields, have whitespace around it
  // or be an array of all four values. The code must be a plain integer within 32 bits: 2147483648
  // is one above the maximum, 4294967296 would become 0 if cut to 32 bits, and 1e2 is refused for
  // its floating point form although its value is whole.
  const struct {
    const char* text;
    bool ok;
    const char* error_part;  // in the error text
  } rows[] = {
      {R"({"code":0,"event_name":"e","data":"d","msg":"m"})", true, ""},
      {R"( {"msg":"m","event_name":"e","code":-7} )", true, ""},
      {R"({"code":0,"event_name":"e","data":null,"msg":"m","extra":[1,{"a":[2]}]})", true, ""},
      {R"([0,"e",null,"m"])", true, ""},
      {"{\"code\":0,\"event_name\":\"e\",\"msg\":\"m\"}\r\n\t", true, ""},
      {R"({"code":0,"code":1,"event_name":"e","msg":"m"})", false, "duplicate field `code`"},
      {R"({"code":1.5,"event_name":"e","msg":"m"})", false, "invalid type: floating point"},
      {R"({"code":1e2,"event_name":"e","msg":"m"})", false, "invalid type: floating point"},
      {R"({"code":"1","event_name":"e","msg":"m"})", false, "invalid type: string"},
      {R"({"code":4294967296,"event_name":"e","msg":"m"})", false, "expected i32"},
      {R"({"code":2147483648,"event_name":"e","msg":"m"})", false, "expected i32"},
      {R"({"event_name":"e","msg":"m"})", false, "missing field `code`"},
      {R"({"code":0,"event_name":"e","data":5,"msg":"m"})", false, "invalid type"},
      {R"({"code":0,"event_name":"e","msg":"m"}{"code":0,"event_name":"e","msg":"m"})", false,
       "trailing characters"},
      {R"({"code":0,"event_name":"e","msg":"m"} x)", false, "trailing characters"},
      {R"([0,"e","m"])", false, "struct IpcMessage"},
      {R"("text")", false, "struct IpcMessage"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto m = parse_ipc_message(row.text);
    ASSERT_EQ(m.has_value(), row.ok) << (m ? "" : m.error());
    if (!row.ok) {
      EXPECT_NE(m.error().find(row.error_part), std::string::npos) << m.error();
    }
  }
  // The table checks acceptance alone; this checks that reordered fields end up in the right
  // members and that null becomes an absent value.
  const auto m = parse_ipc_message(R"({"msg":"m","data":null,"event_name":"e","code":-7})");
  EXPECT_EQ(*m, (IpcMessage{-7, "e", std::nullopt, "m"}));

  // The payload follows the same rules as the message: unknown fields are skipped, and an array
  // gives the fields by position.
  EXPECT_TRUE(parse_quit_and_install_data(R"({"reboot_called":true,"x":[1]})")->reboot_called);
  EXPECT_FALSE(parse_quit_and_install_data("[false]")->reboot_called);
  EXPECT_NE(parse_quit_and_install_data("{}").error().find("missing field `reboot_called`"),
            std::string::npos);
  EXPECT_NE(parse_quit_and_install_data("5").error().find("struct QuitAndInstallData"),
            std::string::npos);
}

TEST(IpcMessageTest, ErrorsReportThemselvesByCode) {
  testing::LogCapture capture;
  // The returned error is dropped on purpose, as creating it is what writes the log line. The code
  // picks the level: ReadFail is an error, while PipeClose is logged for debugging.
  IpcError::create(IpcErrorCode::ReadFail, "a \"b\"\n");
  IpcError::create(IpcErrorCode::PipeClose, "closed");
  // The message is logged in quotes with its own quotes and line break escaped, so one error stays
  // on one log line.
  EXPECT_EQ(capture.matching("ERROR][tessel_vuder::updater::ipc] [IPC] \"a \\\"b\\\"\\n\"").size(),
            1u);
  EXPECT_EQ(capture.matching("DEBUG][tessel_vuder::updater::ipc] [IPC] \"closed\"").size(), 1u);
  EXPECT_EQ(variant_name(IpcErrorCode::NoClientConnect), "NoClientConnect");
  // Pins the numeric value, so inserting or reordering codes in the enum is noticed.
  EXPECT_EQ(static_cast<int>(IpcErrorCode::ReadNotReady), 309);
  EXPECT_EQ(escape_for_log("a\nb\r\x01"), "a\\nb\\r\\u0001");
}

// A pipe server in a private state folder with a recording handler, and a
// client socket.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits on the program's clock shrink to a hundredth: 10 s become 100 ms. The deadlines in
    // this fixture's own helpers use the real clock and do not shrink.
    utils::clock::set_time_scale(0.01);
    app::Runtime::set_main(&runtime_);
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the main runtime is unset while runtime_
    // still exists.
    app::Runtime::set_main(nullptr);
    utils::clock::set_time_scale(1.0);
    // Takes back a start function that a test may have installed, so it does not stay behind for
    // the next test.
    set_start_run({});
  }

  std::shared_ptr<PipeServer> serve() {
    auto server = PipeServer::create(kPipeName);
    PipeServer::listen(server, [this](std::string m) -> asio::awaitable<void> {
      // The handler runs outside the test's thread, so the list is guarded. The lock is held up to
      // the end, which is possible because the coroutine never suspends.
      std::lock_guard lock(mutex_);
      handled_.push_back(std::move(m));
      changed_.notify_all();
      co_return;
    });
    return server;
  }
  int connect() {
    auto fd = pexa::win::ConnectNamedPipe(kPipeName);
    // ASSERT cannot be used in a function that returns a value. A failed connection is recorded
    // here and gives -1, on which later socket calls fail.
    EXPECT_TRUE(fd.has_value());
    return fd.value_or(-1);
  }
  bool wait_handled(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before waiting too, so messages handled earlier
    // count. After 10 s the answer is whether enough have come by then.
    return changed_.wait_for(lock, 10s, [&] { return handled_.size() >= count; });
  }
  static bool wait_until(const std::function<bool()>& done) {
    // For conditions that nobody signals, such as a log line or the connection state. The deadline
    // is real time, so it works under a manual clock as well.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The next whole message on the client's connection `fd`.
  std::string read_line(int fd) {
    // One reader for each descriptor, created on first use and kept between calls, so its state
    // carries over to the next message.
    auto& reader = readers_[fd];
    auto message = pexa::win::ReadPipeMessage(fd, reader, std::chrono::steady_clock::now() + 10s);
    if (message) return *message;
    // A timeout and a broken connection give different texts, so a failed comparison shows which
    // of the two occurred.
    return message.error() == ETIMEDOUT ? "<nothing>" : "<error>";
  }
  static bool nothing_to_read(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Poll also reports a hang-up, so zero after 200 ms means that no data came and that the
    // connection is still open.
    return ::poll(&p, 1, 200) == 0;
  }
  std::vector<std::string> handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  testing::TmpdirScope tmp_;
  pexa::win::test_support::ScopedStateFolder state_;
  testing::LogCapture log_;
  app::Runtime runtime_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> handled_;
  std::map<int, pexa::win::PipeMessageReader> readers_;
};

TEST_F(PipeTest, ClientMessagesAreFramedReadInPiecesAndHandledOneByOne) {
  auto server = serve();
  ASSERT_TRUE(server->has_pipe());
  const int fd = connect();
  // A connect succeeds before the server has taken the client up, so its state has to be awaited.
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  // In a raw string the \n before the closing parenthesis is two characters, a backslash and an n.
  // That pair ends a message on this pipe, not a line break.
  const std::string valid = R"({"code":0,"event_name":"go","msg":"m"}\n)";
  const std::string inputs[] = {
      R"({"code":0,"event_name":"unframed","msg":"m"})",
      std::string(1500, 'x') + "\\n",                   // two pieces: only the second has the pair
      R"({"code":0,"event_name":"a\nb","msg":"m"}\n)",  // the pair inside a string too
      valid,
  };
  for (const auto& in : inputs) ASSERT_TRUE(pexa::win::WritePipeMessage(fd, in));
  // Four inputs give three messages, because the one without the pair is dropped. The pause
  // afterwards gives a wrongly accepted fourth time to appear.
  ASSERT_TRUE(wait_handled(3));
  std::this_thread::sleep_for(100ms);
  const auto got = handled();
  ASSERT_EQ(got.size(), 3u);
  // The reader takes 1024 bytes at a time. Of the 1502 bytes sent, the first piece is 1024 x
  // without the pair and is dropped; the second is 476 x and the pair, of which 476 x are handled.
  EXPECT_EQ(got[0], std::string(1500 - 1024, 'x'));
  // Each occurrence of the pair is removed, not just the one at the end, so the name "a\nb"
  // arrives as "ab".
  EXPECT_EQ(got[1], R"({"code":0,"event_name":"ab","msg":"m"})");
  EXPECT_EQ(got[2], R"({"code":0,"event_name":"go","msg":"m"})");
  EXPECT_EQ(log_.matching("客户端连接成功").size(), 1u);
  EXPECT_EQ(log_.matching("[IPC]接收数据成功:event_name:{\"code\":0,\"event_name\":\"go\"").size(),
            1u);

  // The client leaves: debug level only, and the next client is served.
  ::close(fd);
  // The server notices the departure on its own thread; the log is examined once it has done so.
  ASSERT_TRUE(wait_until([&] { return !server->is_connected(); }));
  EXPECT_TRUE(log_.matching("ERROR]").empty());
  const int next = connect();
  ASSERT_TRUE(pexa::win::WritePipeMessage(next, valid));
  // The count includes the three messages of the first client, so the fourth is the one just sent.
  ASSERT_TRUE(wait_handled(4));
  ::close(next);
}

TEST_F(PipeTest, TheSocketIsPrivateAndOnlyOurOwnStaleOneIsReused) {
  const auto path = pexa::win::PipeSocketPath(kPipeName);
  ASSERT_TRUE(path.has_value());
  const auto folder = path->parent_path();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Access is limited twice: the folder admits its owner alone, and the socket below it has mode
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    // The block limits the life of both servers. The bind further down needs the path free, so the
    // first server must have removed its socket by then.
    auto first = PipeServer::create(kPipeName);
    ASSERT_TRUE(first->has_pipe());
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A live socket of ours: another process serves the name.
    auto second = PipeServer::create(kPipeName);
    EXPECT_FALSE(second->has_pipe());
    EXPECT_EQ(log_.matching("ERROR][tessel_vuder::updater::ipc] [IPC] \"创建命名管道失败,").size(),
              1u);
  }
  // A stale socket of ours (nobody listening) is bound again.
  auto fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and one byte less than the array is copied, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, path->c_str(), sizeof addr.sun_path - 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. What remains
  // is a path at which nobody listens.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ::chmod(path->c_str(), 0600);
  EXPECT_TRUE(PipeServer::create(kPipeName)->has_pipe());

  // A looser mode, or a socket of another uid: refused, never reused.
  fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Bind fails on an existing path, so anything still there is removed first. For fs::remove it
  // does not matter if there is nothing.
  fs::remove(*path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ::chmod(path->c_str(), 0666);
  EXPECT_FALSE(PipeServer::create(kPipeName)->has_pipe());
  if (::geteuid() == 0) {
    ::chmod(path->c_str(), 0600);
    // The mode was put back to 0600 just before, so the foreign owner is the one remaining ground
    // for refusal.
    ASSERT_EQ(::chown(path->c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PipeServer::create(kPipeName)->has_pipe());
    fs::remove(*path);
    // Now the socket is gone and the folder itself belongs to another uid. The server has to
    // refuse before creating anything in it, as the last check confirms.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PipeServer::create(kPipeName)->has_pipe());
    EXPECT_FALSE(fs::exists(*path));
  }
}

TEST_F(PipeTest, WithoutAPipeTheReaderReportsTwiceAndEnds) {
  ::chmod(pexa::win::PipeSocketPath(kPipeName)->parent_path().c_str(), 0755);
  // The folder was opened to others beforehand, so create() yields a server without a pipe.
  // Listening is still started on it, and its reader is what writes the two reports.
  auto server = serve();
  EXPECT_FALSE(server->has_pipe());
  ASSERT_TRUE(
      wait_until([&] { return !log_.matching("读取信息失败,无管道pipe_server存在").empty(); }));
  // Time for a reader that kept trying to repeat itself; the counts of one below show that it
  // ended instead.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log_.matching("[IPC] \"管道pipe_server不存在\"").size(), 1u);
  EXPECT_EQ(log_.matching("读取信息失败,无管道pipe_server存在").size(), 1u);
  auto r = runtime_.block_on(server->send("update-available", "null", false));
  ASSERT_FALSE(r.has_value());
  // A missing pipe is reported as SendFail, which keeps it apart from NoClientConnect, the case of
  // a pipe that has no client.
  EXPECT_EQ(r.error().code, IpcErrorCode::SendFail);
  EXPECT_EQ(r.error().message, "发送信息失败,管道pipe_server不存在");
}

TEST_F(PipeTest, TheClientDoubleTalksToTheServer) {
  app::CmdArgs args;
  args.mode = "service";
  auto updater = AppUpdater::create(args);
  auto server = serve();
  updater->set_ipc(server);
  testing::Sandbox box;
  testing::RunOptions peer;
  peer.program = VUDER_PEER;
  // Points the separate process at this test's state folder, so that both sides arrive at the same
  // socket.
  peer.env = {{"PEXA_STANDIN_ROOT", state_.path().string()}};
  peer.args = {"client", "connect", "send", R"({"code":0,"event_name":"from-peer","msg":"m"})",
               "read",   "3000",    "close"};
  auto child = box.start(peer);
  ASSERT_TRUE(wait_handled(1));
  // The argument has no closing pair, yet the message is handled, so the client double adds the
  // pair itself.
  EXPECT_EQ(handled()[0], R"({"code":0,"event_name":"from-peer","msg":"m"})");
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  // Sent after the connection is confirmed, because in service mode an event without a client
  // fails at once rather than waiting.
  runtime_.block_on(AppUpdater::send_stage_event(updater, UpdateStage::UpdateAvailable));
  // The child leaves after its read and close steps; its output is complete only then.
  const auto r = child.wait(10s);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("recv: {\"code\":0,\"event_name\":\"update-available\",\"data\":\"null\","
                       "\"msg\":\"success\"}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(PipeTest, APeerOfAnotherAccountIsRefusedBeforeTheHandler) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  auto server = serve();
  const auto path = *pexa::win::PipeSocketPath(kPipeName);
  // Open the way for the other account: only the peer check is left.
  for (const fs::path& dir : {tmp_.root(), state_.path(), path.parent_path()})
    ::chmod(dir.c_str(), 0755);
  ::chmod(path.c_str(), 0666);
  // The child process leaves through _exit on every path, so it runs neither the test framework's
  // code nor the destructors of the objects it shares by copy.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first: once the uid is given up, the process may no longer change
    // its gid. The exit codes 2 and 3 tell the parent which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The connection itself must succeed, since the file modes allow it. The refusal happens on
    // the server's side, which may close at any moment, so the result of the following write is
    // ignored.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    (void)pexa::win::WritePipeMessage(fd, R"({"code":0,"event_name":"intruder","msg":"m"}\n)");
    ::usleep(300000);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The refusal is logged under the message for a failed wait for a client; seeing it means the
  // server has dealt with this peer, and the empty list below is then meaningful.
  ASSERT_TRUE(wait_until([&] { return !log_.matching("[IPC] \"等待客户端连接失败，").empty(); }));
  EXPECT_TRUE(handled().empty());
  EXPECT_FALSE(server->is_connected());
  // Our own client is still served.
  ::chmod(path.parent_path().c_str(), 0700);
  const int fd = connect();
  const std::string valid = R"({"code":0,"event_name":"ours","msg":"m"}\n)";
  ASSERT_TRUE(pexa::win::WritePipeMessage(fd, valid));
  ASSERT_TRUE(wait_handled(1));
  // Still one message in total: the refused peer's text did not turn up later either.
  EXPECT_EQ(handled().size(), 1u);
  ::close(fd);
}

TEST(PipeReaderStartTest, WithoutItsThreadOrItsRuntimeTheProgramGoesOnWithoutAReader) {
  // Address space beyond what the process holds: not enough for the reader's
  // thread stack, or for that and no other thread (the runtime's first one).
  const struct {
    const char* name;
    // With the usual thread stack of 8 MiB, a margin of 1 MiB has no room for even one thread. A
    // margin of 12 MiB holds the reader's stack and leaves 4 MiB, too little for a second.
    int margin_kib;
    const char* line;
  } cases[] = {
      {"no thread", 1024,
       "ERROR][tessel_vuder::updater::ipc] [IPC] the pipe has no reader: its thread cannot be "
       "started: "},
      {"no runtime", 12 * 1024,
       "ERROR][tessel_vuder::updater::ipc] [IPC] the pipe has no reader: its runtime cannot be "
       "built: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox box;
    testing::RunOptions probe;
    // The shortage affects a whole process, so it is produced in a separate program instead of the
    // test's own.
    probe.program = PIPE_READER_PROBE;
    probe.args = {std::to_string(c.margin_kib)};
    const testing::RunResult r = box.run(probe);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Printed after the failed start, so it shows that the program continued; a signal of 0 and a
    // zero exit status rule out an abort.
    EXPECT_EQ(r.out, "went on\n") << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // User and system time of all threads in the process are added. For example, 1.25 s of user and
  // 0.5 s of system time give 1.75.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(PipeTest, AfterManyClientsTheReaderIsIdle) {
  auto server = serve();
  // Each client leaves without sending anything, often before the server has taken it up, which
  // exercises repeated accepting and closing.
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect();
    ::close(fd);
  }
  std::this_thread::sleep_for(300ms);
  const std::size_t lines = log_.lines().size();
  EXPECT_LE(lines, 1000u * 8) << "lines per cycle are bounded";
  const double before = cpu_seconds();
  std::this_thread::sleep_for(2s);
  // A reader spinning on a closed connection would burn close to 2 s of processor time in this
  // interval. The limit of 0.1 s is five percent of one core.
  EXPECT_LT(cpu_seconds() - before, 0.1);
  // No client comes in the meantime, so eight further lines, the allowance for one cycle, are the
  // most that may appear.
  EXPECT_LE(log_.lines().size(), lines + 8);
}

// Sends through an updater of the given mode with the server in its ipc slot.
asio::awaitable<void> stage_event(std::shared_ptr<AppUpdater> u, UpdateStage s) {
  // The coroutine takes the updater by value, so its frame holds a reference of its own until the
  // send is over.
  co_await AppUpdater::send_stage_event(u, s);
}
asio::awaitable<void> direct_event(std::shared_ptr<AppUpdater> u, std::string name,
                                   std::string data) {
  co_await send_event(u, std::move(name), std::move(data));
}

TEST_F(PipeTest, StageEventsReachTheClientAsOneLineEach) {
  app::CmdArgs args;
  args.mode = "service";
  auto updater = AppUpdater::create(args);
  auto server = serve();
  updater->set_ipc(server);

  // No client in service mode: at once NoClientConnect.
  ::testing::internal::CaptureStdout();
  // This returns without throwing although nobody listens: the failure is printed and the run
  // continues.
  runtime_.block_on(stage_event(updater, UpdateStage::UpdateAvailable));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "[ipc] send Event [\"update-available\"] Fail!!!"),
            std::string::npos);

  const int fd = connect();
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  runtime_.block_on(stage_event(updater, UpdateStage::UpdateAvailable));
  EXPECT_EQ(
      read_line(fd),
      "{\"code\":0,\"event_name\":\"update-available\",\"data\":\"null\",\"msg\":\"success\"}\n");
  UpdateInfo info;
  info.version = "3.2.0";
  // 5000 characters make an event far longer than the others, which must still arrive as one line.
  info.releaseNotes = std::string(5000, 'n');
  updater->set_update_info(info);
  // These three stages have no event for the client, so they change the stage without writing to
  // the pipe.
  for (auto s : {UpdateStage::Init, UpdateStage::CheckingForUpdate, UpdateStage::Complete})
    runtime_.block_on(stage_event(updater, s));
  EXPECT_TRUE(nothing_to_read(fd));
  runtime_.block_on(stage_event(updater, UpdateStage::UpdateDownloaded));
  const std::string line = read_line(fd);
  EXPECT_EQ(line,
            *write_ipc_message({0, "update-downloaded", update_info_json(info), "success"}) + "\n");
  // The payload is itself JSON, placed as a string in the message. So --mode normal first gains
  // quotes, and these are escaped when the message is written.
  runtime_.block_on(
      direct_event(updater, "ask-for-elevate", restart_args_payload("--mode normal")));
  EXPECT_EQ(
      read_line(fd),
      "{\"code\":0,\"event_name\":\"ask-for-elevate\",\"data\":\"\\\"--mode normal\\\"\",\"msg\":"
      "\"success\"}\n");
  ::close(fd);
}

// The program's clock, moved by the test alone, while it lives.
class ManualClockScope {
 public:
  // Undoes the fixture's factor of 0.01, so that a second advanced on this clock counts as a full
  // second towards a deadline.
  ManualClockScope() {
    utils::clock::set_time_scale(1.0);
    utils::clock::install_manual_clock(&clock_);
  }
  // Uninstalled while clock_ still exists. Threads that wait on the clock must have ended before,
  // so the tests create their senders inside this scope.
  ~ManualClockScope() { utils::clock::install_manual_clock(nullptr); }
  utils::clock::ManualClock& operator*() { return clock_; }
  utils::clock::ManualClock* operator->() { return &clock_; }

 private:
  utils::clock::ManualClock clock_;
};

// An event sent on a thread of its own: whether it has ended, and when on the
// program's clock.
class SendOnAThread {
 public:
  SendOnAThread(app::Runtime& runtime, std::function<asio::awaitable<void>()> send)
      : thread_([this, &runtime, send = std::move(send)] {
          runtime.block_on(send());
          // The time is stored before the flag. Setting the atomic publishes it, so whoever sees
          // ended() return true can read ended_at() without a race.
          ended_at_ = utils::clock::steady_now();
          ended_ = true;
        }) {}
  // Waits for the send, however long it takes. Under a manual clock nothing else moves time, so a
  // test has to bring the send to its end before leaving the scope.
  ~SendOnAThread() { thread_.join(); }
  bool ended() const { return ended_; }
  utils::clock::SteadyTime ended_at() const { return ended_at_; }

 private:
  std::atomic<bool> ended_{false};
  utils::clock::SteadyTime ended_at_{};
  // Declared last because members are initialised in order: the thread starts right away and
  // writes to the two members above.
  std::thread thread_;
};

// A release description whose event is far larger than the pipe's buffers.
UpdateInfo large_release() {
  UpdateInfo info;
  // That is 1048576 characters, so the frame cannot fit at once and the send depends on the client
  // reading.
  info.releaseNotes = std::string(std::size_t{1} << 20, 'n');
  return info;
}

TEST_F(PipeTest, ASlowReaderCannotHoldAMessagePastItsDeadline) {
  ManualClockScope clock;
  app::CmdArgs args;
  args.mode = "service";
  auto updater = AppUpdater::create(args);
  auto server = serve();
  updater->set_ipc(server);
  updater->set_update_info(large_release());
  // The full size of the framed event with its line break. The client's total must stay below it,
  // or the message would have been delivered whole.
  const std::size_t frame_size =
      pexa::win::FramePipeMessage(
          *write_ipc_message(
              {0, "update-available", update_info_json(large_release()), "success"}) +
          "\n")
          .size();
  // The client takes a little whenever the send waits for it, and a second
  // passes each time: 16 KiB keeps the send going as long as it lets itself,
  // a few bytes make it wait for room all along.
  const std::size_t paces[] = {16 * 1024, 64};
  // Neither pace can finish the message in the 30 rounds below: 30 times 16384 bytes are 491520,
  // less than half of it. The send can therefore end only by giving up.
  for (std::size_t i = 0; i < std::size(paces); ++i) {
    SCOPED_TRACE(paces[i]);
    const int fd = connect();
    ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
    const auto started = clock->steady_now();
    std::size_t taken = 0;
    {
      SendOnAThread send(runtime_,
                         [&] { return stage_event(updater, UpdateStage::UpdateAvailable); });
      std::string chunk(paces[i], '\0');
      for (int second = 0; second < 30 && !send.ended(); ++second) {
        // The clock is moved only when the send is waiting on it. Advancing earlier would let time
        // pass while the send is still working and blur the measured end.
        EXPECT_TRUE(wait_until([&] { return send.ended() || clock->pending_waits() > 0; }));
        // Must not block: if the pipe is empty, the call returns -1, nothing is added and the
        // round goes on.
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) taken += static_cast<std::size_t>(n);
        clock->advance(1s);
      }
      EXPECT_TRUE(send.ended()) << "the send still runs after 30 s, " << taken << " bytes taken";
      // Reached when the deadline did not work. Breaking the connection makes the send fail;
      // otherwise the join in the destructor would hang the test.
      if (!send.ended()) ::shutdown(fd, SHUT_RDWR);  // so that it ends
      while (!send.ended()) {
        clock->advance(1s);
        std::this_thread::sleep_for(1ms);
      }
      // The clock moves in whole seconds, so the recorded end can lie up to one step after the
      // deadline itself.
      EXPECT_LE(send.ended_at() - started, 11s);
    }
    EXPECT_GT(taken, 0u);
    // The log is not cleared between the paces, so the first round expects one entry and the
    // second two.
    EXPECT_EQ(log_.matching("ERROR][tessel_vuder::updater::ipc] [IPC] \"发送数据失败:").size(), i + 1);
    EXPECT_EQ(log_.matching(",发送事件：update-available\"").size(), i + 1);
    EXPECT_TRUE(log_.matching("[IPC]发送数据成功:event_name:update-available").empty());
    // The connection went with the rest of the message: the client sees it
    // end before the message does, and nothing after it.
    EXPECT_FALSE(server->is_connected());
    std::string rest(frame_size, '\0');
    // Collects what was already in the buffers. The loop ends because the server closed its side:
    // recv then returns 0, or -1 for a reset.
    for (ssize_t n; (n = ::recv(fd, rest.data(), rest.size(), 0)) > 0;)
      taken += static_cast<std::size_t>(n);
    EXPECT_LT(taken, frame_size);
    ::close(fd);
  }

  // The run goes on at once: without a client its next event fails now.
  const auto before_next = clock->steady_now();
  runtime_.block_on(stage_event(updater, UpdateStage::UpdateDownloaded));
  // Nothing advances the clock during this send, so one that waited on it would never return.
  EXPECT_EQ(clock->steady_now(), before_next);
  EXPECT_EQ(log_.matching("[IPC] \"发送信息失败,未有client端连接管道\"").size(), 1u);
  // The next client gets whole messages.
  const int next = connect();
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  runtime_.block_on(
      direct_event(updater, "ask-for-elevate", restart_args_payload("--mode normal")));
  EXPECT_NE(read_line(next).find("\"event_name\":\"ask-for-elevate\""), std::string::npos);
  ::close(next);
}

TEST_F(PipeTest, AClientThatDoesNotReadOrGoesAwayLosesTheEvent) {
  app::CmdArgs args;
  args.mode = "service";
  auto updater = AppUpdater::create(args);
  auto server = serve();
  updater->set_ipc(server);
  updater->set_update_info(large_release());
  int fd = connect();
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  {
    // A client that takes nothing: the message that does not fit the pipe's
    // buffers waits for it, and one sent meanwhile would block three times.
    ManualClockScope clock;
    SendOnAThread large(runtime_,
                        [&] { return stage_event(updater, UpdateStage::UpdateAvailable); });
    // A pending wait means the large message has filled the pipe and holds its place there, which
    // the small one needs in order to be blocked.
    EXPECT_TRUE(wait_until([&] { return clock->pending_waits() > 0; }));
    {
      SendOnAThread small(runtime_, [&] {
        return direct_event(updater, "ask-for-elevate", restart_args_payload("--mode normal"));
      });
      for (int i = 0; i < 10 && !small.ended(); ++i) {
        // One pending wait belongs to the large send, so a second shows that the small one has
        // reached its pause between attempts.
        EXPECT_TRUE(wait_until([&] { return small.ended() || clock->pending_waits() > 1; }));
        // Ten rounds of 10 ms move the clock by 100 ms at most: enough for the retries, and far
        // from the deadline of the large message, which must still be running afterwards.
        clock->advance(10ms);
      }
      EXPECT_TRUE(small.ended());
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(log_.matching("[IPC]发送事件:ask-for-elevate失败！！！- WouldBlock,retry time " +
                              std::to_string(attempt))
                    .size(),
                1u);
    }
    EXPECT_EQ(log_.matching("[IPC] \"发送数据失败 WouldBlock,重试超出次数；").size(), 1u);
    // The large one fails at its deadline, and its connection goes with it.
    EXPECT_FALSE(large.ended());
    // The client still reads nothing, so passing time is what ends this send. The short real pause
    // lets its thread react to each step.
    while (!large.ended()) {
      clock->advance(1s);
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_EQ(log_.matching("[IPC] \"发送数据失败:").size(), 1u);
  EXPECT_FALSE(server->is_connected());
  ::close(fd);

  // A client that stops taking anything: the write finds the pipe broken.
  fd = connect();
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  ::shutdown(fd, SHUT_RD);
  // The client has shut its receiving side, so the write is refused at once instead of waiting for
  // room, and no clock has to be moved.
  runtime_.block_on(stage_event(updater, UpdateStage::UpdateAvailable));
  EXPECT_FALSE(server->is_connected());
  // A client that went away is normal, so it is logged at debug level, unlike the missed deadline
  // above.
  EXPECT_EQ(log_.matching("DEBUG][tessel_vuder::updater::ipc] [IPC] \"IPC通道已关闭:").size(), 1u);
  ::close(fd);
  const int again = connect();
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  ::close(again);
}

TEST_F(PipeTest, TheGateKeepsEarlierStagesOffThePipe) {
  app::CmdArgs args;
  // The updater starts at a stage well into the run, so events belonging to stages before it are
  // held back.
  args.stage = "update-downloaded";
  auto updater = AppUpdater::create(args);
  auto server = serve();
  updater->set_ipc(server);
  const int fd = connect();
  ASSERT_TRUE(wait_until([&] { return server->is_connected(); }));
  ::testing::internal::CaptureStdout();
  runtime_.block_on(stage_event(updater, UpdateStage::UpdateAvailable));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("change-stage >> ignore-event  Init\n"),
            std::string::npos);
  // The connection is open and a client is present, so the silence comes from the gate and not
  // from a failed send.
  EXPECT_TRUE(nothing_to_read(fd));
  // A later stage than the starting one passes, which shows that the gate compares the order and
  // does not block everything.
  runtime_.block_on(stage_event(updater, UpdateStage::PreInstall));
  EXPECT_NE(read_line(fd).find("\"event_name\":\"pre-install\""), std::string::npos);
  ::close(fd);
}

TEST_F(PipeTest, NormalModeWaitsForAClientExceptForProgress) {
  app::CmdArgs args;
  args.mode = "normal";
  auto updater = AppUpdater::create(args);
  auto server = serve();
  updater->set_ipc(server);
  // No client: the wait (10 s scaled to 100 ms) runs out.
  const auto start = std::chrono::steady_clock::now();
  runtime_.block_on(direct_event(updater, "update-available", "null"));
  // The scaled wait is 100 ms; the bound of 90 ms leaves some room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_EQ(log_.matching("ERROR][tessel_vuder::updater::ipc] [ipc] sent timeout, ").size(), 1u);
  EXPECT_EQ(log_.matching("[IPC] \"发送信息失败,未有client端连接管道\"").size(), 1u);
  // Progress never waits.
  runtime_.block_on(direct_event(updater, "download-progress", "null"));
  // The count is still the one from the first event: progress had no client either but did not
  // enter the wait.
  EXPECT_EQ(log_.matching("[ipc] sent timeout, ").size(), 1u);

  // A client connecting during the wait gets the event.
  utils::clock::set_time_scale(1.0);
  // Time runs at full speed again, because the scaled wait of 100 ms would be over before this
  // client connects after 300 ms. The full 10 s leave ample room.
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    const int fd = connect();
    EXPECT_NE(read_line(fd).find("\"event_name\":\"update-available\""), std::string::npos);
    ::close(fd);
  });
  runtime_.block_on(direct_event(updater, "update-available", "null"));
  // The client's own check runs on that thread, so it must be finished before the test ends.
  late.join();
  EXPECT_EQ(log_.matching("[ipc] sent timeout, ").size(), 1u);
}

TEST_F(PipeTest, ClientCommands) {
  std::vector<app::CmdArgs> runs;
  std::mutex runs_mutex;
  // Replaces the real update run with a recorder, so that a command's effect can be counted
  // without starting anything.
  set_start_run([&](app::CmdArgs a) {
    std::lock_guard lock(runs_mutex);
    runs.push_back(std::move(a));
  });
  app::CmdArgs args;
  args.mode = "normal";
  auto updater = AppUpdater::create(args);
  // Made by the real function, so the commands act on the very path they use in a run.
  const auto flag = fs::path(install_helper::restart_flag_file(true).first);
  ASSERT_TRUE(fs::exists(flag));

  // The first three rows concern the exact name quit-and-install: reboot_called true or unreadable
  // data keeps the flag file, absent data deletes it. Other capitals or a trailing space make it a
  // different name, and other names request an update run. A message that the strict reader
  // rejects does neither.
  const struct {
    const char* message;
    int runs;        // update runs requested by it
    bool flag_kept;  // the restart flag file afterwards
  } rows[] = {
      {R"({"code":0,"event_name":"quit-and-install","data":"{\"reboot_called\":true}","msg":""})",
       0, true},
      {R"({"code":0,"event_name":"quit-and-install","data":"{\"x\":1}","msg":""})", 0, true},
      {R"({"code":0,"event_name":"quit-and-install","msg":""})", 0, false},
      {R"({"code":0,"event_name":"Quit-And-Install","msg":""})", 1, false},
      {R"({"code":0,"event_name":"quit-and-install ","msg":""})", 1, false},
      {R"({"code":0,"event_name":"anything","msg":""})", 1, false},
      {R"({"code":0,"code":0,"event_name":"anything","msg":""})", 0, false},
  };
  // The flag file is made once for the whole table. Rows after the third therefore expect it to be
  // absent, and their order cannot be changed freely.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    {
      std::lock_guard lock(runs_mutex);
      // Recorded runs are cleared for each row, so the expected number applies to that message
      // alone.
      runs.clear();
    }
    ::testing::internal::CaptureStdout();
    runtime_.block_on(handle_client_message(row.message, updater));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Printed for rejected messages as well, so it comes before the message is parsed.
    EXPECT_TRUE(out.starts_with("异步事件被触发\n")) << out;
    std::lock_guard lock(runs_mutex);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(row.runs));
    if (row.runs) {
      // The requested run is marked as triggered by the client and takes over the mode of the
      // updater that received the message.
      EXPECT_EQ(runs[0].uact, "app-trigger");
      EXPECT_EQ(runs[0].mode, "normal");
      EXPECT_NE(out.find("[appUpdater] 请执行手动更新!\n"), std::string::npos);
    }
    EXPECT_EQ(fs::exists(flag), row.flag_kept);
  }
  EXPECT_EQ(log_.matching("用户点击立即重启，QuitAndInstall 保留文件不要删除！ reboot_called true")
                .size(),
            1u);
  EXPECT_EQ(log_.matching("用户点击立即重启，QuitAndInstall 保留文件不要删除！ reboot_called false")
                .size(),
            1u);
}

}  // namespace
}  // namespace tessel_vuder::updater::ipc
