// The client launcher of the action callapp on the program's manual clock: the
// wait for the install mark file, the start of the client double, and the
// "cold" start of a named program.

#include "caller/caller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cmd_args.h"
#include "app/runtime.h"
#include "env_scope.h"
#include "log_capture.h"
#include "peer_process.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/wide_text.h"
#include "service_harness.h"
#include "tmpdir_scope.h"
#include "utils/clock.h"
#include "utils/process_biz.h"
#include "utils/version.h"

namespace tessel_vuder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kMark = "tools/reboot_mark.txt";
// Left open after the bracket: a case appends the number of checks and the outcome, as in "6] 已删除?
// true".
constexpr std::string_view kEndLine = "轮询文件结束 [tools/reboot_mark.txt], 间隔:500ms, 使用次数[";

// call_app() runs as a coroutine on runtime_ while the test thread moves clock_ by hand. The
// install it sees is a registry entry plus a folder under tmp_, and the client is a double that
// writes its arguments to a file under PEXA_STANDIN_ROOT, where client_runs() reads them back.
class CallAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utils::clock::install_manual_clock(&clock_);
    fs::create_directories(app_dir() / "tools");
    auto key = pexa::win::RegKey::Create(pexa::win::RegRoot::CurrentUser,
                                         utils::version::install_key_path(false));
    ASSERT_TRUE(key);
    ASSERT_EQ(
        key->SetString(u"Inno Setup: App Path", pexa::win::ToUtf16Lenient(app_dir().string())), 0u);
    // An InstallInfo is marked installed only when its version is not empty, so the entry carries
    // one besides the path.
    ASSERT_EQ(key->SetString(u"DisplayVersion", u"3.1.0"), 0u);
    // The client double quits as soon as it has recorded its arguments.
    write_file(fs::path(std::getenv("PEXA_STANDIN_ROOT")) / "vuder_peer_app.json",
               R"({"seconds": 0})");
  }
  void TearDown() override {
    // Ends the client doubles a case left running before their state folder goes
    // (a double that finds no script lives a minute).
    EXPECT_TRUE(wait_until([] {
      auto found =
          utils::process_biz::get_process_ids_by_name(utils::process_biz::kClientImageName);
      // A round that still finds a process kills it and answers false, so the wait succeeds only
      // after a later round has found none.
      if (found) (void)utils::process_biz::kill_process_if_found(*found);
      return !found;
    }));
    // The runtime stops before the clock is taken away, so that no task is still using clock_ when
    // the member goes.
    runtime_.shutdown();
    utils::clock::install_manual_clock(nullptr);
  }

  fs::path app_dir() const { return tmp_.root() / "Pexa Cloud"; }
  fs::path client() const { return app_dir() / "PexaCloudDrive.exe"; }
  // copy_file throws when the target exists, so a case that calls this again removes the client
  // first. The copy bears the client's file name, under which get_process_ids_by_name() finds it.
  void put_client() const { fs::copy_file(VUDER_PEER, client()); }
  void put_mark(const fs::path& dir) const {
    fs::create_directories((dir / kMark).parent_path());
    write_file(dir / kMark, "installing");
  }

  std::future<void> start(const std::string& cact, const std::string& capp = "") {
    app::CmdArgs args;
    args.mode = "normal";
    args.action = "callapp";
    args.cact = cact;
    args.capp = capp;
    auto task = caller::call_app(args, std::make_shared<caller::Caller>());
    // The future becomes ready when the coroutine ends and carries its exception, if any, to
    // step_until_done().
    return asio::co_spawn(runtime_.io(), std::move(task), asio::use_future);
  }

  // Moves the clock by `step` each time the task waits, until it ends;
  // `before(n)` runs before the n-th move. The number of moves.
  int step_until_done(std::future<void>& done, std::chrono::milliseconds step,
                      const std::function<void(int)>& before = {}) {
    int moves = 0;
    const auto ended = [&] { return done.wait_for(0s) == std::future_status::ready; };
    while (true) {
      // Moves only once the task is parked on the clock. An earlier advance would pass before the
      // wait was registered, and the number of moves would no longer match the number of waits.
      EXPECT_TRUE(wait_until([&] { return ended() || clock_.pending_waits() == 1; }));
      if (ended()) break;
      // n counts from 0: with 500 ms steps before(5) runs at 2.5 s, and the move after it reaches
      // 3 s.
      if (before) before(moves);
      clock_.advance(step);
      ++moves;
    }
    done.get();
    return moves;
  }

  // The argument lists the client double recorded.
  std::vector<std::vector<std::string>> client_runs() const {
    std::vector<std::vector<std::string>> runs;
    const fs::path file = fs::path(std::getenv("PEXA_STANDIN_ROOT")) / "vuder_peer_app_argv.jsonl";
    if (!fs::exists(file)) return runs;
    for (const auto& line : split_lines(read_file(file)))
      runs.push_back(nlohmann::json::parse(line).at("args").get<std::vector<std::string>>());
    return runs;
  }
  bool client_started() const {
    // The double is a process of its own that clock_ does not drive, so its record may come some
    // time after call_app() has ended.
    return wait_until([&] { return !client_runs().empty(); }, 10s);
  }

  std::size_t count(std::string_view text) const { return log_.matching(text).size(); }

  pexa::win::test_support::ScopedStateFolder state_;
  TmpdirScope tmp_;
  LogCapture log_;
  utils::clock::ManualClock clock_;
  app::Runtime runtime_;
};

TEST_F(CallAppTest, RebootStartsTheClientOnceTheMarkFileIsGone) {
  put_client();
  put_mark(app_dir());
  auto done = start("reboot");
  // The clock stands still until the first advance, so reading it after the spawn still gives the
  // start.
  const auto start_time = clock_.steady_now();
  // Removed at 3 s: the check at 3 s finds it gone.
  const int moves = step_until_done(done, 500ms, [&](int n) {
    if (n == 5) fs::remove(app_dir() / kMark);
  });
  EXPECT_EQ(moves, 6);
  EXPECT_EQ(clock_.steady_now() - start_time, 3s);
  EXPECT_EQ(count("call-app 检测等待 reboot! type: by_fs"), 1u);
  EXPECT_EQ(count("轮询文件开始 [tools/reboot_mark.txt], 间隔:500ms, 最大次数[120] 目录有效? true"),
            1u);
  EXPECT_EQ(count(std::string(kEndLine) + "6] 已删除? true"), 1u);
  EXPECT_EQ(count("INFO][tessel_vuder::caller] 已经完成安装，准备调起主应用！！！！"), 1u);
  EXPECT_EQ(count("主应用执行完成 >>>> res >> ExeRunRes {"), 1u);
  ASSERT_TRUE(client_started());
  EXPECT_EQ(
      client_runs(),
      (std::vector<std::vector<std::string>>{{"--launch-from=tessel_vuder", "--cact=reboot"}}));
}

TEST_F(CallAppTest, RebootGivesUpWhenTheInstallDoesNotEnd) {
  struct Row {
    const char* name;
    bool mark;        // present at the start
    bool never_gone;  // else removed before the first move
    bool client;
    std::string last_line;
    // One check follows each move, so 120 moves of 500 ms make 60 s.
    int moves;
  };
  // Three ways to end without a launch. A mark absent at the start does not count as a finished
  // install, so that row gives up without a single wait; in the last row the wait succeeds after
  // one check and the missing executable is what stops the launch.
  const Row rows[] = {
      {"never removed", true, true, true,
       "WARN][tessel_vuder::caller] 判断未完成安装，放弃主应用重启~~~", 120},
      {"absent at the start", false, false, true, "判断未完成安装，放弃主应用重启~~~", 0},
      {"no client executable", true, false, false,
       "WARN][tessel_vuder::caller] 无法获取主应用 path，取消！", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    std::error_code ec;
    // The error code overload accepts a file that is not there. The first row leaves its client
    // and its mark behind for the next.
    fs::remove(client(), ec);
    fs::remove(app_dir() / kMark, ec);
    if (row.client) put_client();
    if (row.mark) put_mark(app_dir());
    auto done = start("reboot");
    const auto start_time = clock_.steady_now();
    const int moves = step_until_done(done, 500ms, [&](int) {
      if (!row.never_gone) fs::remove(app_dir() / kMark);
    });
    EXPECT_EQ(moves, row.moves);
    EXPECT_EQ(clock_.steady_now() - start_time, row.moves * 500ms);
    EXPECT_EQ(count(row.last_line), 1u);
    if (row.mark) {
      EXPECT_EQ(count(std::string(kEndLine) + std::to_string(row.moves) + "] 已删除? " +
                      (row.never_gone ? "false" : "true")),
                1u);
    } else {
      EXPECT_EQ(count("轮询文件结束"), 0u);
    }
    EXPECT_TRUE(client_runs().empty());
  }
}

TEST_F(CallAppTest, TheActIsComparedExactly) {
  put_client();
  // With the mark in place, an act taken for "reboot" would log the start of the wait and park on
  // the clock.
  put_mark(app_dir());
  for (const char* act : {"Reboot", "", "COLD"}) {
    SCOPED_TRACE(act);
    log_.clear();
    auto done = start(act);
    EXPECT_EQ(step_until_done(done, 500ms), 0);
    EXPECT_EQ(count("WARN][tessel_vuder::caller] 未知的 callapp act 类型! " + std::string(act)),
              1u);
    EXPECT_EQ(count("轮询文件开始"), 0u);
  }
  EXPECT_TRUE(client_runs().empty());
}

TEST_F(CallAppTest, ADevelopmentRunLooksForTheMarkUnderTheWorkingFolder) {
  put_client();
  const fs::path cwd = tmp_.root() / "work";
  // Only the working folder has the mark. A look under the install folder would find none and end
  // with 0 moves.
  put_mark(cwd);
  EnvVarScope dev("TESSEL_VUDER_DEV", "1");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  auto done = start("reboot");
  const int moves = step_until_done(done, 500ms, [&](int n) {
    if (n == 1) fs::remove(cwd / kMark);
  });
  // The working folder belongs to the whole process, the runtime's threads included, so it is put
  // back only after the task has ended.
  fs::current_path(before);
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(count(std::string(kEndLine) + "2] 已删除? true"), 1u);
}

TEST_F(CallAppTest, ColdStartsTheNamedProgramWithoutWaitingForIt) {
  put_client();
  // The double stays a while: the launch does not wait for it.
  write_file(fs::path(std::getenv("PEXA_STANDIN_ROOT")) / "vuder_peer_app.json",
             R"({"seconds": 30})");
  auto done = start("cold", client().string());
  EXPECT_EQ(step_until_done(done, 500ms), 0);
  EXPECT_EQ(count("INFO][tessel_vuder::caller] [callApp] cold_call 调起应用 >> \"" +
                  client().string() + "\""),
            1u);
  EXPECT_EQ(count("[callApp] cold_call 调起应用 完成 >>>> res >> ExeRunRes {"), 1u);
  ASSERT_TRUE(client_started());
  // One run with an empty argument list: "cold" hands over no arguments, where "reboot" passes
  // two.
  EXPECT_EQ(client_runs(), (std::vector<std::vector<std::string>>{{}}));
  auto running = utils::process_biz::get_process_ids_by_name("PexaCloudDrive.exe");
  // Still alive after call_app() has ended, which shows that the launch did not wait.
  ASSERT_TRUE(running);
  EXPECT_TRUE(utils::process_biz::kill_process_if_found(*running));
}

TEST_F(CallAppTest, ColdWithAMissingProgramPausesTwoSeconds) {
  const std::string missing = (tmp_.root() / "nowhere.exe").string();
  auto done = start("cold", missing);
  const auto start_time = clock_.steady_now();
  EXPECT_EQ(step_until_done(done, 2s), 1);
  EXPECT_EQ(clock_.steady_now() - start_time, 2s);
  EXPECT_EQ(count("WARN][tessel_vuder::caller] 未找到 capp 路径: " + missing), 1u);
  EXPECT_EQ(count("cold_call 调起应用"), 0u);
}

}  // namespace
}  // namespace tessel_vuder::testing
