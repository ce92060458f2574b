// Started processes of tessel_vuder with one action: the first one for its
// action holds the instance mutex and serves the hand-off, a later one hands
// its command line over and ends, with the exit status saying whether it went
// out. The first instance's own update run waits on an update server that
// never answers, so a handed-over run meets an active one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/ipc2.h"
#include "env_scope.h"
#include "pexa/win/named_mutex.h"
#include "service_harness.h"
#include "test_hooks.h"
#include "utils/version.h"

namespace tessel_vuder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pexa::win::RegRoot;

constexpr std::u16string_view kConfigKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
constexpr std::string_view kFirstReady = "sorn ok ddd";
constexpr std::string_view kHandOffRun =
    "start tessel vuder on second instance event with command args=";

std::u16string u16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// Gives `root` and everything below it to the account `uid`.
void give_to(const fs::path& root, uid_t uid) {
  ASSERT_EQ(::chown(root.c_str(), uid, uid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

class HandOffProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Takes connections into its backlog and never answers them.
    stall_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(stall_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(stall_fd_, 256), 0);
    socklen_t len = sizeof addr;
    ::getsockname(stall_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    point_at("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"collect_host", u"127.0.0.1:1");
    const auto key = utils::version::install_key_path(false);
    box_.seed_registry_string(RegRoot::CurrentUser, key, u"DisplayVersion", u"3.1.0");
    box_.seed_registry_string(RegRoot::CurrentUser, key, u"Inno Setup: App Path",
                              u16(app_dir().string()));
    fs::create_directories(app_dir() / "tools");
    hooks(1.0);
  }
  void TearDown() override { ::close(stall_fd_); }

  int stall_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(stall_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  void point_at(const std::string& host) const {
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"update_host", u16(host));
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"update_pre_host", u16(host));
  }
  void hooks(double scale) const {
    box_.write_hooks({{"time_scale", scale}, {"elevated", false}, {"admin", false}});
  }
  fs::path app_dir() const { return box_.root() / "app"; }

  RunOptions options(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    o.deadline = 60s;
    return o;
  }
  RunOptions update(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--mode", "normal", "-a", "update"};
    args.insert(args.end(), extra.begin(), extra.end());
    return options(std::move(args));
  }

  // A first instance, started and serving.
  StartedChild start_first(const RunOptions& o) const {
    StartedChild child = box_.start(o);
    EXPECT_TRUE(child.wait_for_output(kFirstReady, 30s)) << child.out();
    EXPECT_TRUE(has(child.out(), "app call request_singleton over"));
    return child;
  }

  Sandbox box_;
  int stall_fd_ = -1;
};

TEST_F(HandOffProcessTest, TheHandOffIsOneMessageWithTheCommandLineAndTheStatusSaysIfItWentOut) {
  // The test holds the instance and takes the hand-off, but never answers it:
  // the sender's 5 s bound for an answer is 1 s, and it ends as if nothing
  // had gone out.
  hooks(0.2);
  EnvVarScope standin("PEXA_STANDIN_ROOT", box_.state_dir().string());
  auto mutex = pexa::win::NamedMutex::Create("Global\\tessel_vuder-update");
  ASSERT_TRUE(mutex);
  const auto url = ipc2::local_url(ipc2::kServiceAddress);
  ASSERT_TRUE(url) << url.error();
  nng_socket rep;
  ASSERT_EQ(nng_rep0_open(&rep), 0);
  ASSERT_EQ(nng_listen(rep, url->c_str(), nullptr, 0), 0);
  nng_socket_set_ms(rep, NNG_OPT_RECVTIMEO, 10000);

  const RunResult sent =
      box_.run(update({"-v", "3.1.0", "--uenv", "pre", "--capp", "C:\\a \"b\""}));
  EXPECT_EQ(sent.exit_status, 2) << sent.out << sent.err;
  nng_msg* msg = nullptr;
  ASSERT_EQ(nng_recvmsg(rep, &msg, 0), 0);
  const std::string body(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
  nng_msg_free(msg);
  EXPECT_EQ(body, R"({"code":0,"event_name":"app:second-instance","data":"{\"mode\":\"normal\",)"
                  R"(\"action\":\"update\",\"ver\":\"3.1.0\",\"debug\":false,\"mock_app\":false,)"
                  R"(\"uact\":\"service\",\"uenv\":\"pre\",\"stage\":\"\",\"cact\":\"\",)"
                  R"(\"capp\":\"C:\\\\a \\\"b\\\"\"}","msg":"success"})");
  nng_socket_set_ms(rep, NNG_OPT_RECVTIMEO, 300);
  EXPECT_EQ(nng_recvmsg(rep, &msg, 0), NNG_ETIMEDOUT);  // exactly one
  EXPECT_TRUE(has(sent.out,
                  "ERROR][tessel_vuder::app] app second instance! name: "
                  "\"tessel_vuder-update\" exists！！"));
  EXPECT_TRUE(has(sent.out,
                  "INFO][tessel_vuder] app:second-instance not support "
                  "curr-action:\"update\""));
  const std::string not_taken =
      "app hand-off not taken: the process that holds the instance did not answer within 1000 "
      "ms and still holds it: action \"update\" not run here";
  EXPECT_TRUE(has(sent.out, "WARN][tessel_vuder::app] " + not_taken)) << sent.out;
  EXPECT_TRUE(has(sent.err, not_taken + "\n")) << sent.err;
  EXPECT_FALSE(has(sent.out, kFirstReady));
  EXPECT_FALSE(has(sent.out, "[main] start run"));
  EXPECT_FALSE(has(sent.out, "process really over"));
  nng_close(rep);

  // The mutex is held and nobody listens: nothing goes out.
  const RunResult unsent = box_.run(update());
  EXPECT_EQ(unsent.exit_status, 2) << unsent.out;
  EXPECT_FALSE(has(unsent.out, "another account")) << unsent.out;  // the holder is this one
  EXPECT_TRUE(has(unsent.out, "app:second-instance not support curr-action:\"update\""));
  EXPECT_FALSE(has(unsent.out, kFirstReady));
}

TEST_F(HandOffProcessTest, AnUnansweredHandOffIsRunByTheSenderOnceTheHolderHasGoneElseEndsSaying) {
  // The first instance takes the dial, then is killed or stopped: before the
  // message goes out (the sender holds its send) or once it has it (the first
  // holds its answer). Unanswered, the sender looks for the instance again:
  // gone with its holder, it takes it and runs the update itself; still held,
  // it ends 2 saying the hand-off was not taken. Never 0 with nothing run.
  // At a tenth, the send and its answer have 500 ms, the look 100 ms.
  struct Row {
    const char* name;
    bool before_send;  // else after the first has taken the message
    int signal;
    int rounds;
  };
  const Row rows[] = {
      {"killed once it has the message", false, SIGKILL, 20},
      {"stopped once it has the message", false, SIGSTOP, 2},
      {"killed before the send", true, SIGKILL, 2},
      {"stopped before the send", true, SIGSTOP, 2},
  };
  const std::string not_taken =
      "app hand-off not taken: the process that holds the instance did not answer within 500 ms "
      "and still holds it: action \"update\" not run here";
  for (const Row& row : rows) {
    for (int round = 0; round < row.rounds; ++round) {
      SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
      // The first instance holds its own run (it waits for a hand-off run
      // that never comes), so it lives until the test ends it.
      point_at("127.0.0.1:" + std::to_string(stall_port()));
      box_.write_hooks({{"time_scale", 0.1},
                        {"elevated", false},
                        {"admin", false},
                        {"hold_run_for_hand_off_ms", 30000},
                        {"hold_hand_off_answer_ms", row.before_send ? 0 : 30000}});
      StartedChild first = start_first(update());
      // The sender's own run, once it has one, fails its check at once.
      point_at("127.0.0.1:1");
      box_.write_hooks({{"time_scale", 0.1},
                        {"elevated", false},
                        {"admin", false},
                        {"hold_hand_off_send_ms", row.before_send ? 30000 : 0}});
      RunOptions o = update();
      o.pipe_input = row.before_send;
      StartedChild sender = box_.start(o);
      if (row.before_send) {
        ASSERT_TRUE(sender.wait_for_output(test_hooks::kSendHeldLine, 20s)) << sender.out();
      } else {
        ASSERT_TRUE(first.wait_for_output(test_hooks::kAnswerHeldLine, 20s)) << first.out();
      }
      first.signal(row.signal);
      if (row.signal == SIGKILL) {
        EXPECT_EQ(first.wait(10s).signal, SIGKILL);
      }
      const auto released = std::chrono::steady_clock::now();
      if (row.before_send) sender.write_input("\n");

      if (row.signal == SIGKILL) {
        EXPECT_TRUE(sender.wait_for_output("app call request_singleton over", 20s))
            << sender.out();
      }
      const auto decided = std::chrono::steady_clock::now() - released;
      const RunResult r = sender.wait(30s);
      EXPECT_LT(decided, 3s)
          << std::chrono::duration_cast<std::chrono::milliseconds>(decided).count() << " ms";
      EXPECT_TRUE(has(r.out, "app second instance! name: \"tessel_vuder-update\" exists"))
          << r.out;
      EXPECT_NE(r.exit_status, 0) << r.out;
      if (row.signal == SIGKILL) {
        // The sender's own update, with its own ending.
        EXPECT_TRUE(has(r.out, "[appUpdater] ready-to-run-uact")) << r.out;
        EXPECT_TRUE(has(r.out, "[updater] done! code: CheckFail")) << r.out;
        EXPECT_EQ(r.exit_status, 101) << r.out;
        EXPECT_FALSE(has(r.out, "app hand-off not taken")) << r.out;
      } else {
        EXPECT_TRUE(has(r.out, "WARN][tessel_vuder::app] " + not_taken)) << r.out;
        EXPECT_TRUE(has(r.err, not_taken + "\n")) << r.err;
        EXPECT_FALSE(has(r.out, "ready-to-run-uact")) << r.out;
        EXPECT_EQ(r.exit_status, 2) << r.out;
        first.signal(SIGKILL);
        (void)first.wait(10s);
      }
    }
  }
}

TEST_F(HandOffProcessTest, AHandedOverRunMeetsTheActiveRunAndItsEventsReachTheClient) {
  RunOptions peer;
  peer.program = VUDER_PEER;
  peer.args = {"client", "connect", "read-until", "\"event_name\":\"concurrency-update-info\"",
               "30000"};
  peer.deadline = 40s;
  StartedChild client = box_.start(peer);
  StartedChild first = start_first(update());

  const RunResult second = box_.run(update());
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_TRUE(has(second.out, "app second instance! name: \"tessel_vuder-update\" exists！！"));
  EXPECT_FALSE(has(second.out, "[appUpdater]"));  // it runs nothing itself

  EXPECT_TRUE(first.wait_for_output(
      std::string(kHandOffRun) +
          "CmdArgs { mode: \"normal\", action: \"update\", ver: \"\", debug: false, mock_app: "
          "false, uact: \"service\", uenv: \"prod\", stage: \"\", cact: \"\", capp: \"\" }, "
          "is_admin=false, is_elevated=false, can_elevate=",
      20s))
      << first.out();
  EXPECT_TRUE(first.wait_for_output("[updater] done! code: Concurrency", 20s));
  const RunResult got = client.wait(40s);
  EXPECT_EQ(got.exit_status, 0) << got.out << got.err;
  EXPECT_TRUE(has(got.out, "\"event_name\":\"concurrency-update-info\"")) << got.out;
  first.signal(SIGKILL);
  (void)first.wait(10s);
}

TEST_F(HandOffProcessTest, AHandOffBeforeTheOwnRunIsRunAndTheFirstEndsWithItsStatus) {
  // The first process holds its own run until the hand-off's run holds the
  // update: the moment two processes started together can meet. The
  // hand-off's check waits on the server that never answers (3 s scaled)
  // and fails.
  box_.write_hooks({{"time_scale", 0.1},
                    {"elevated", false},
                    {"admin", false},
                    {"hold_run_for_hand_off_ms", 30000}});
  StartedChild first = start_first(update());
  const RunResult second = box_.run(update({"-v", "3.1.0"}));
  EXPECT_EQ(second.exit_status, 0) << second.out;

  const RunResult ended = first.wait(60s);
  EXPECT_TRUE(has(ended.out, std::string(kHandOffRun) +
                                 "CmdArgs { mode: \"normal\", action: \"update\", ver: \"3.1.0\""))
      << ended.out;
  // The own run meets the hand-off's, which goes on to its end.
  EXPECT_EQ(count_of(ended.out, "[updater] done! code: Concurrency"), 1u) << ended.out;
  EXPECT_EQ(count_of(ended.out, "[updater] done! code: CheckFail"), 1u) << ended.out;
  EXPECT_EQ(ended.exit_status, 101) << ended.out;
}

TEST_F(HandOffProcessTest, EightAtOnceGiveOneFirstInstanceAndEveryHandOffStartsOneRun) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<StartedChild> children;
    for (int i = 0; i < 8; ++i) children.push_back(box_.start(update()));
    std::optional<std::size_t> first;
    std::size_t handed = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i].wait_for_output(kFirstReady, 30s)) {
        ASSERT_FALSE(first) << "two first instances";
        first = i;
        continue;
      }
      const RunResult r = children[i].wait(30s);
      ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 2) << r.exit_status << r.out;
      EXPECT_TRUE(has(r.out, "app:second-instance not support curr-action:\"update\""));
      handed += r.exit_status == 0;
    }
    ASSERT_TRUE(first);
    StartedChild& serving = children[*first];
    // Each hand-off that went out starts one run, which meets the active one.
    EXPECT_TRUE(serving.wait_for_count("[updater] done! code: Concurrency", handed, 20s));
    EXPECT_EQ(count_of(serving.out(), kHandOffRun), handed);
    EXPECT_EQ(count_of(serving.out(), "[updater] done! code: Concurrency"), handed);
    // Killed: the next round's first instance takes over the mutex and the socket.
    serving.signal(SIGKILL);
    EXPECT_EQ(serving.wait(10s).signal, SIGKILL);
  }
}

TEST_F(HandOffProcessTest, ProcessesOfAnotherActionShareTheAddressWithTheFirstServer) {
  StartedChild updating = start_first(update());
  fs::create_directories(app_dir() / "tools");
  write_file(app_dir() / "tools" / "reboot_mark.txt", "installing");
  const RunOptions callapp = options({"--mode", "normal", "-a", "callapp", "--cact", "reboot"});
  StartedChild launching = start_first(callapp);
  EXPECT_FALSE(has(launching.out(), "tessel_vuder::ipc2")) << launching.out();

  const RunResult second = box_.run(callapp);
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_TRUE(has(second.out, "app second instance! name: \"tessel_vuder-callapp\" exists！！"));
  EXPECT_TRUE(updating.wait_for_output(
      "INFO][tessel_vuder] ignore second instance event with command args=CmdArgs { mode: "
      "\"normal\", action: \"callapp\"",
      20s))
      << updating.out();
  EXPECT_FALSE(has(updating.out(), kHandOffRun));
  EXPECT_FALSE(has(launching.out(), "second instance event"));
  updating.signal(SIGKILL);
  launching.signal(SIGKILL);
  (void)updating.wait(10s);
  (void)launching.wait(10s);
}

TEST_F(HandOffProcessTest, AStoppedHolderOfTheAddressCostsALaterListenerNothingAndADialTwoSeconds) {
  // A client launch that waits for the install mark keeps the callapp
  // process, and its listening socket, alive; stopped, it answers nothing.
  write_file(app_dir() / "tools" / "reboot_mark.txt", "installing");
  const RunOptions callapp = options({"--mode", "normal", "-a", "callapp", "--cact", "reboot"});
  StartedChild holder = start_first(callapp);
  holder.signal(SIGSTOP);

  EnvVarScope standin("PEXA_STANDIN_ROOT", box_.state_dir().string());
  auto the_app = std::make_shared<app::App>();
  the_app->event_handlers = std::make_shared<app::EventHandlers>();
  // Three later listeners at once: none waits for another, nor for a
  // handshake of the stopped one (a dial gives up on that after 10 s).
  std::atomic<int> refused = 0;
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> listeners;
  for (int i = 0; i < 3; ++i) {
    listeners.emplace_back([&] {
      if (!ipc2::IpcServer::start(ipc2::kServiceAddress, the_app)) ++refused;
    });
  }
  for (auto& t : listeners) t.join();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(refused, 3);
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();

  // Woken, the holder serves on.
  holder.signal(SIGCONT);
  const RunResult second = box_.run(callapp);
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_TRUE(holder.wait_for_output("ignore second instance event with command args=", 20s))
      << holder.out();

  // Stopped again, it cannot take a later process's hand-off: that one gives
  // up on the dial within 2 s (NNG's own wait for the handshake is 10 s) and
  // ends with nothing sent.
  holder.signal(SIGSTOP);
  const auto dialled = std::chrono::steady_clock::now();
  const RunResult unsent = box_.run(callapp);
  const auto dial_took = std::chrono::steady_clock::now() - dialled;
  EXPECT_EQ(unsent.exit_status, 2) << unsent.out;
  EXPECT_LT(dial_took, 5s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(dial_took).count();
  holder.signal(SIGKILL);
  (void)holder.wait(10s);
}

TEST_F(HandOffProcessTest, ACallappProcessOnTheAddressRefusesAnUpdateAndTheSenderEnds) {
  // Were the update to run anywhere, its check would fail at once.
  point_at("127.0.0.1:1");
  hooks(0.1);
  // A client launch that waits for the install mark: the callapp process
  // stays, holding the hand-off address.
  write_file(app_dir() / "tools" / "reboot_mark.txt", "installing");
  StartedChild launching =
      start_first(options({"--mode", "normal", "-a", "callapp", "--cact", "reboot"}));
  // Another process holds the instance of the action update.
  EnvVarScope standin("PEXA_STANDIN_ROOT", box_.state_dir().string());
  auto held = pexa::win::NamedMutex::Create("Global\\tessel_vuder-update");
  ASSERT_TRUE(held);

  const RunResult r = box_.run(update());
  EXPECT_TRUE(has(r.out, "app second instance! name: \"tessel_vuder-update\" exists！！")) << r.out;
  EXPECT_TRUE(has(r.out,
                  "WARN][tessel_vuder::app] app hand-off refused by the process on the "
                  "hand-off address, and another process holds the instance: action "
                  "\"update\" not run here"))
      << r.out;
  EXPECT_TRUE(has(r.out, "app:second-instance not support curr-action:\"update\""));
  // The sender runs nothing beside the process that holds the instance.
  EXPECT_FALSE(has(r.out, "ready-to-run-uact")) << r.out;
  EXPECT_FALSE(has(r.out, "[main] start run")) << r.out;
  EXPECT_EQ(r.exit_status, 106) << r.out;
  EXPECT_TRUE(launching.wait_for_output(
      "refuse second instance event of action \"update\": this process serves \"callapp\"", 10s))
      << launching.out();
  EXPECT_FALSE(has(launching.out(), kHandOffRun));
  EXPECT_FALSE(has(launching.out(), "ready-to-run-uact"));
  launching.signal(SIGKILL);
  (void)launching.wait(10s);
}

TEST_F(HandOffProcessTest, AnElevatedRestartThatMeetsTheFirstInstanceEndingWaitsAndRunsItself) {
  // The first instance's own run fails its check at once; the reporting
  // library then keeps the process a while (scaled), its run ended.
  point_at("127.0.0.1:1");
  box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"reporting_library",
                            u16(TESSEL_VUDER_REPORTING_LIBRARY));
  hooks(0.1);
  StartedChild first = start_first(update());
  ASSERT_TRUE(first.wait_for_output("秒后,释放 trelk", 30s)) << first.out();

  // The restart is refused, waits for the instance and runs itself: without
  // the rights (the hooks say unelevated) it gives up and says so.
  const RunResult second = box_.run(update({"-u", "app-elevate", "-s", "update-downloaded"}));
  EXPECT_TRUE(has(second.out,
                  "app hand-off refused: the process that holds the instance is ending its "
                  "update run; waiting for the instance"))
      << second.out;
  EXPECT_TRUE(has(second.out, "app call request_singleton over")) << second.out;
  EXPECT_TRUE(has(second.out, "用户提权失败,取消安装")) << second.out;
  EXPECT_EQ(second.exit_status, 107) << second.out;

  const RunResult ended = first.wait(20s);
  EXPECT_TRUE(has(ended.out, "this process is ending its update run")) << ended.out;
  EXPECT_FALSE(has(ended.out, kHandOffRun)) << ended.out;
  EXPECT_EQ(count_of(ended.out, "[updater] done! code: "), 1u) << ended.out;
  EXPECT_EQ(ended.exit_status, 101) << ended.out;
}

TEST_F(HandOffProcessTest, AHandOffRefusedByAnEndingProcessThatNeverEndsGivesUpWithTheReason) {
  point_at("127.0.0.1:1");
  box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"reporting_library",
                            u16(TESSEL_VUDER_REPORTING_LIBRARY));
  hooks(0.05);
  StartedChild first = start_first(update());
  ASSERT_TRUE(first.wait_for_output("秒后,释放 trelk", 30s)) << first.out();

  StartedChild second = box_.start(update());
  ASSERT_TRUE(second.wait_for_output("waiting for the instance", 20s)) << second.out();
  EXPECT_TRUE(first.wait_for_output("this process is ending its update run", 10s)) << first.out();
  // Stopped, the ending process keeps the instance past the sender's bound.
  first.signal(SIGSTOP);
  const RunResult given_up = second.wait(30s);
  EXPECT_TRUE(has(given_up.out,
                  "WARN][tessel_vuder::app] app hand-off refused by the process that holds the "
                  "instance, which is ending its update run and did not end within 4500 ms: "
                  "action \"update\" not run here"))
      << given_up.out;
  EXPECT_FALSE(has(given_up.out, "ready-to-run-uact")) << given_up.out;
  EXPECT_EQ(given_up.exit_status, 106) << given_up.out;
  first.signal(SIGKILL);
  (void)first.wait(10s);
}

TEST_F(HandOffProcessTest, ASenderWhoseDialFindsNobodyTakesTheInstanceIfItsHolderGoesMeanwhile) {
  // The holder of the instance serves no hand-off (it is going away): the
  // sender's dial fails and it looks again for the instance a while (1 s,
  // scaled up here), which it gets once the holder has let go.
  point_at("127.0.0.1:1");
  box_.write_hooks({{"time_scale", 30.0}, {"elevated", false}, {"admin", false}});
  EnvVarScope standin("PEXA_STANDIN_ROOT", box_.state_dir().string());
  auto held = pexa::win::NamedMutex::Create("Global\\tessel_vuder-update");
  ASSERT_TRUE(held);
  StartedChild sender = box_.start(update());
  ASSERT_TRUE(
      sender.wait_for_output("app second instance! name: \"tessel_vuder-update\" exists", 20s))
      << sender.out();
  ASSERT_TRUE(held->Close());
  EXPECT_TRUE(sender.wait_for_output("app call request_singleton over", 20s)) << sender.out();
  EXPECT_TRUE(sender.wait_for_output(kFirstReady, 20s)) << sender.out();
  EXPECT_FALSE(has(sender.out(), "app:second-instance not support curr-action")) << sender.out();
  sender.signal(SIGKILL);
  (void)sender.wait(10s);
}

TEST_F(HandOffProcessTest, AnInstanceHeldByAnotherAccountIsNamedAndTheUpdateEndsTwo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other accounts";
  // The first instance runs as one account, in a state folder whose Global
  // folder lets every account reach the mutex lock files (0666) but make
  // none: mutexes shared by the whole machine. Its hand-off socket stays in
  // a folder of its own account.
  constexpr uid_t kHolder = 65534;
  constexpr uid_t kSender = 65533;
  const fs::path global = box_.state_dir() / "Global";
  fs::create_directory(global);
  give_to(box_.root(), kHolder);
  for (const auto& dir : {box_.root(), box_.state_dir(), global})
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  RunOptions first = update();
  first.run_as = std::make_pair(kHolder, gid_t{kHolder});
  StartedChild holder = box_.start(first);
  if (!holder.wait_for_output(kFirstReady, 30s)) {
    const RunResult ended = holder.wait(10s);
    if (ended.exit_status == 127 && ended.out.empty())
      GTEST_SKIP() << "the build folder is closed to the account";
    FAIL() << ended.out;
  }

  // An update of another account, with a temporary folder of its own, on the
  // same state folder: it finds the instance held and cannot hand over.
  Sandbox own;
  give_to(own.root(), kSender);
  RunOptions second = update();
  second.run_as = std::make_pair(kSender, gid_t{kSender});
  second.env = {{"PEXA_STANDIN_ROOT", box_.state_dir().string()}};
  const RunResult r = own.run(second);
  EXPECT_TRUE(has(r.out, "app second instance! name: \"tessel_vuder-update\" exists！！")) << r.out;
  const std::string warn =
      "WARN][tessel_vuder::app] app instance \"tessel_vuder-update\" is held by a process of "
      "another account (uid 65534) that this account cannot reach (";
  EXPECT_TRUE(has(r.out, warn)) << r.out;
  EXPECT_TRUE(has(own.log_text(), warn));
  EXPECT_TRUE(has(r.out, ": action \"update\" not run here"));
  EXPECT_EQ(r.err,
            "tessel_vuder: action \"update\" not run: its instance is held by a process of "
            "another account that this account cannot reach (exit status 2)\n");
  EXPECT_EQ(r.exit_status, 2) << r.out;
  EXPECT_FALSE(has(r.out, kFirstReady)) << r.out;
  EXPECT_FALSE(has(r.out, "[main] start run")) << r.out;
  EXPECT_FALSE(has(holder.out(), "second instance event")) << holder.out();
  holder.signal(SIGKILL);
  (void)holder.wait(10s);
}

TEST_F(HandOffProcessTest, ColdWithAMissingProgramEndsWithTheTimingLine) {
  hooks(0.01);
  const RunResult r = box_.run(
      options({"--mode", "normal", "-a", "callapp", "--cact", "cold", "--capp", "/nowhere/x"}));
  EXPECT_EQ(r.exit_status, 0) << r.out;
  const auto warn = r.out.find("WARN][tessel_vuder::caller] 未找到 capp 路径: /nowhere/x");
  const auto timing = r.out.find("[main] start run \"callapp\" by mode! done!! used: ");
  ASSERT_NE(warn, std::string::npos) << r.out;
  ASSERT_NE(timing, std::string::npos) << r.out;
  EXPECT_LT(warn, timing);
  EXPECT_TRUE(has(r.out, "process really over"));
}

}  // namespace
}  // namespace tessel_vuder::testing
