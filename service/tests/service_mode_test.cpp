// The service mode of a started tessel_vuder: the console run, and the service
// under the driver that plays the service control manager (scm_driver).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "env_scope.h"
#include "pexa/win/named_mutex.h"
#include "service_harness.h"

namespace tessel_vuder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search resumes one character after the previous hit, so overlapping matches count too: "aa"
// is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The full status line, so a change in one field fails the match. State 4 is running, and the
// accepted control 1 is stop, which is why the tests expect a pause to be turned down.
constexpr const char* kRunning =
    "[scm] status service_type=0x10 current_state=4 controls_accepted=1 win32_exit_code=0 "
    "service_specific_exit_code=0 check_point=0 wait_hint=0";
// State 1 is stopped. A stopped service accepts no controls, and both exit codes are 0, which
// tells an ordinary stop from the failed ones further down.
constexpr const char* kStopped =
    "[scm] status service_type=0x10 current_state=1 controls_accepted=0 win32_exit_code=0 "
    "service_specific_exit_code=0 check_point=0 wait_hint=0";

// Gives a test its own sandbox and a way to start the service under the driver. Hooks are written
// to the sandbox before a child starts, so a test that needs faster time replaces the default ones
// first.
class ServiceModeTest : public ::testing::Test {
 protected:
  // A scale of 1.0 keeps real time. Tests that wait for ticks or for the console run to end write
  // other hooks over this.
  void SetUp() override { box_.write_hooks({{"time_scale", 1.0}}); }

  // The driver, starting a testable build with `args` as the service.
  StartedChild start_service(std::vector<std::string> args,
                             std::vector<std::string> start_args = {}) const {
    // Builds the driver's command line: its own options first, then the program, then the
    // program's arguments. With args {"--mode", "service"} and start_args {"start-1"} it reads
    // --arg start-1 --argv0 /opt/pexa/tessel_vuder, the program's path, --mode service.
    RunOptions options;
    options.program = SCM_DRIVER;
    for (const auto& a : start_args) options.args.insert(options.args.end(), {"--arg", a});
    options.args.insert(options.args.end(), {"--argv0", "/opt/pexa/tessel_vuder",
                                             program_path(Build::Testable).string()});
    options.args.insert(options.args.end(), args.begin(), args.end());
    // The tests send the driver its commands, such as stop or term, as lines on this pipe.
    options.pipe_input = true;
    options.deadline = 60s;
    return box_.start(options);
  }

  Sandbox box_;
};

TEST_F(ServiceModeTest, OnlyALeadingDebugArgumentRunsTheServiceTaskInTheConsole) {
  box_.write_hooks({{"time_scale", 0.01}});  // the console run's 60 s
  struct Case {
    std::vector<std::string> args;
    enum { Console, Dispatcher, Normal } runs;
  };
  // A --debug that comes later and the short -d both lead to the dispatcher, and a leading --debug
  // gives way to an explicit --mode normal.
  const Case cases[] = {
      {{"--debug"}, Case::Console},
      {{"--mode", "service", "--debug"}, Case::Dispatcher},
      {{"-d"}, Case::Dispatcher},
      {{"--debug", "--mode", "normal", "-a", "nothing"}, Case::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " ...");
    RunOptions options;
    options.args = c.args;
    options.deadline = 30s;
    const RunResult r = box_.run(options);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "process really over")) << r.out;
    EXPECT_FALSE(has(r.out, "hello service, thread is running"));
    EXPECT_FALSE(has(r.out, "ready-to-run-uact"));
    EXPECT_EQ(has(r.out, "main argc=["), c.runs == Case::Console);
    EXPECT_EQ(has(r.out, "[main] start run \"nothing\" by mode! done!!"), c.runs == Case::Normal);
    // Without a driver the dispatcher case has no service to run, yet it still ends with status 0.
    // Neither it nor the normal run may reach the update loop.
    if (c.runs != Case::Console) {
      EXPECT_FALSE(has(r.out, "interval ticked"));
      continue;
    }
    EXPECT_TRUE(has(r.out, "main argc=[\"/opt/pexa/tessel_vuder\", \"--debug\"]"));
    EXPECT_TRUE(contains_in_order(
        r.out, {"interval ticked =0, interval=3600", "interval ticked = 0 ,no run update",
                "update service run count=0", "all task done", "process really over"}))
        << r.out;
    // The task ends on whichever it notices first, the loop's end or the stop, and logs one line
    // for it. The sum accepts either but not both.
    EXPECT_EQ(count(r.out, "run_task watch handle done") +
                  count(r.out, "run_task receiver changed err or stop event"),
              1u);
    // 60 s at a scale of 0.01 is 600 ms, so a console run that gave up early would fail here.
    EXPECT_GE(r.elapsed, 600ms);
  }
}

TEST_F(ServiceModeTest, UnderTheDriverTheServiceReportsItsStatesAndAnswersItsControls) {
  // The start argument start-1 is passed on by the driver and must show up in the service main's
  // argument list, after the service's name.
  StartedChild driver = start_service({"--mode", "service", "-a", "update"}, {"start-1"});
  ASSERT_TRUE(driver.wait_for_output(kRunning, 30s)) << driver.out();
  ASSERT_TRUE(driver.wait_for_output("hello service, thread is running", 10s)) << driver.out();
  EXPECT_TRUE(has(driver.out(), "my_service_main start >> arguments [\"aatest\", \"start-1\"]"));
  EXPECT_TRUE(
      contains_in_order(driver.out(), {"start run service", "hello service, thread is running"}));

  // Controls are sent one at a time, each after the previous answer, so the ids 1, 2 and 3 match
  // the order of the commands.
  driver.write_input("interrogate\n");
  ASSERT_TRUE(driver.wait_for_output("[scm] result id=1 control=4 result=0", 10s));
  EXPECT_TRUE(has(driver.out(), "Got service control event: Interrogate"));
  // The handler is called and logs the event, but answers 120, the Windows code for a call that is
  // not implemented.
  driver.write_input("pause\n");
  ASSERT_TRUE(driver.wait_for_output("[scm] result id=2 control=2 result=120", 10s));
  driver.write_input("control 200\n");  // a code nobody can name
  ASSERT_TRUE(driver.wait_for_output("[scm] result id=3 control=200 result=120", 10s));
  driver.write_input("stop\n");

  const RunResult r = driver.wait(30s);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(contains_in_order(
      r.out, {"Got service control event: Stop", "Stopping service...", "all task done",
              "service is over", "process really over", "[scm] exited status=0"}))
      << r.out;
  // The control's result and the final status go out from two threads (the
  // handler's and the service's own), so either may come first.
  EXPECT_TRUE(has(r.out, "[scm] result id=4 control=1 result=0")) << r.out;
  EXPECT_TRUE(has(r.out, kStopped)) << r.out;
  // Interrogate, pause and stop make the three.
  EXPECT_EQ(count(r.out, "Got service control event: "), 3u);  // not for the code 200
}

TEST_F(ServiceModeTest, SigtermStopsTheServiceAsAStopControlDoes) {
  StartedChild driver = start_service({"--mode", "service", "-a", "update"});
  ASSERT_TRUE(driver.wait_for_output(kRunning, 30s)) << driver.out();
  // The driver's commands are numbered from 1, so id 0 marks a stop that came from the signal and
  // not from a numbered command. Control 1 in the result shows that it went through the handler as
  // a stop.
  driver.write_input("term\n");
  const RunResult r = driver.wait(30s);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(
      contains_in_order(r.out, {"Stopping service...", "[scm] result id=0 control=1 result=0"}))
      << r.out;
  // Checked apart from the lines above because the control's result and the stopped status come
  // from different threads and have no fixed order between them.
  EXPECT_TRUE(contains_in_order(r.out, {kStopped, "process really over", "[scm] exited status=0"}))
      << r.out;
}

TEST_F(ServiceModeTest, AProcessThatTheDriverDidNotStartIsRefusedAndEndsAtOnce) {
  RunOptions idle;
  idle.program = SCM_DRIVER;
  // The driver is given an idle peer as its service, so a manager is present but the process
  // started below is not the one it launched.
  idle.args = {VUDER_PEER, "idle", "30"};
  idle.pipe_input = true;
  idle.deadline = 60s;
  StartedChild driver = box_.start(idle);
  // The driver has to be up before the second process starts, or nobody would be there to refuse
  // it.
  ASSERT_TRUE(driver.wait_for_output("[scm] started pid=", 10s));

  RunOptions options;
  options.args = {"--mode", "service", "-a", "update"};
  const RunResult r = box_.run(options);
  // Being refused is not a failure of the process: it ends with 0, and the service main is not
  // entered.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "process really over"));
  EXPECT_FALSE(has(r.out, "my_service_main"));
  EXPECT_TRUE(driver.wait_for_output("[scm] refused pid=", 10s)) << driver.out();

  driver.write_input("term\n");  // ends the idle peer, and with it the driver
  // 143, the usual exit status for a process ended by SIGTERM, which is signal 15.
  EXPECT_EQ(driver.wait(30s).exit_status, 128 + 15);
}

TEST_F(ServiceModeTest, AProcessStartedByHandAtTheSameTimeLeavesTheServiceToTheManagersOwn) {
  // A control socket that takes the hello of a process started by hand and
  // never answers it: that process sits in its dispatcher call, as it does
  // for the moment of a race, while the manager starts the service.
  const fs::path services = box_.state_dir() / "services";
  fs::create_directories(services);
  // create_directories leaves the mode to the umask, so owner-only access is set explicitly.
  fs::permissions(services, fs::perms::owner_all);
  const fs::path control = services / "control";
  // A sequenced packet socket keeps message boundaries, so the single recv below takes one whole
  // message.
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating zero that strcpy writes.
  ASSERT_LT(control.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, control.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  RunOptions options;
  options.args = {"--mode", "service", "-a", "update"};
  options.deadline = 60s;
  // Started once the socket listens, so that its connection finds the test's socket and not a
  // missing path.
  StartedChild by_hand = box_.start(options);
  // accept4 alone would block for good if the process never connected; the poll limits the wait to
  // 20 s.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << by_hand.out();
  const int held = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(held, 0);
  char hello[512];
  // Once the hello has arrived, the process is known to be inside its dispatcher call, and the
  // manager may start its own.
  ASSERT_GT(::recv(held, hello, sizeof hello, 0), 0);
  ::close(listener);
  ::unlink(control.c_str());

  // The path is free again for the driver, while the connection in held stays open and keeps the
  // first process waiting.
  StartedChild driver = start_service({"--mode", "service", "-a", "update"});
  ASSERT_TRUE(driver.wait_for_output(kRunning, 30s)) << driver.out();
  ASSERT_TRUE(driver.wait_for_output("hello service, thread is running", 10s)) << driver.out();
  // The instance is claimed inside the service main, not before the dispatcher call. A process
  // that claimed it earlier would block the manager's own service while it sat waiting.
  EXPECT_TRUE(
      contains_in_order(driver.out(), {"my_service_main start >> arguments",
                                       "app call request_singleton over", "start run service"}))
      << driver.out();

  // The process started by hand is refused and ends, having claimed nothing.
  ::close(held);
  // Closing the held connection ends the wait in the dispatcher call. The missing
  // request_singleton line shows that this process left the instance alone.
  const RunResult hand = by_hand.wait(30s);
  EXPECT_EQ(hand.exit_status, 0) << hand.out << hand.err;
  EXPECT_TRUE(has(hand.out, "process really over"));
  EXPECT_FALSE(has(hand.out, "request_singleton"));
  EXPECT_FALSE(has(hand.out, "sorn ok ddd"));

  driver.write_input("stop\n");
  const RunResult r = driver.wait(30s);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, kStopped)) << r.out;
}

TEST_F(ServiceModeTest, AServiceWhoseInstanceIsHeldSaysSoToTheManager) {
  // A normal update run holds the instance of the action update.
  EnvVarScope standin("PEXA_STANDIN_ROOT", box_.state_dir().string());
  // The variable above is set first, so that the mutex is created under the sandbox's state
  // folder, where the service looks for it. The name ends in the action, and held keeps it until
  // the test returns.
  auto held = pexa::win::NamedMutex::Create("Global\\tessel_vuder-update");
  ASSERT_TRUE(held);
  StartedChild driver = start_service({"--mode", "service", "-a", "update"});
  const RunResult r = driver.wait(30s);
  EXPECT_FALSE(has(r.out, "hello service, thread is running")) << r.out;
  // 1056 is the Windows code for a service that is already running. The match ends after this
  // field, so the rest of the status line is left open.
  EXPECT_TRUE(has(r.out,
                  "[scm] status service_type=0x10 current_state=1 controls_accepted=0 "
                  "win32_exit_code=1056 "))
      << r.out;
  EXPECT_TRUE(has(r.out, "app:second-instance not support curr-action:\"update\"")) << r.out;
}

TEST_F(ServiceModeTest, AFailedRunLeavesTheLoopTickingAndAFailedLoopStopsTheServiceAsFailed) {
  // The first tick's run fails, then the loop itself, as memory runs out.
  box_.write_hooks({{"time_scale", 1.0},
                    {"update_interval_ms", 200},
                    {"fail_tick_run", 1},
                    {"fail_tick_loop", 2}});
  // The log lines that both runs below must show in this order. Tick 1 is still counted although
  // its run failed, and tick 2 ends the loop. The text keeps interval=3600 even though the hook
  // sets the ticks 200 ms apart.
  const std::vector<std::string> ticking = {
      "interval ticked =1, interval=3600",
      "WARN][tessel_vuder::service::update] update run of tick 1 ended abnormally: std::bad_alloc",
      "update service run count=1",
      "interval ticked =2, interval=3600",
      "run_task watch handle done",
      "all task done",
      "ERROR][tessel_vuder::service::manager::manager_win] service task ended abnormally, the "
      "service stops: std::bad_alloc"};
  {
    SCOPED_TRACE("under the driver");
    StartedChild driver = start_service({"--mode", "service", "-a", "update"});
    // No stop is sent: the service has to end by itself when its loop fails.
    const RunResult r = driver.wait(30s);
    std::vector<std::string> in_order = {kRunning};
    in_order.insert(in_order.end(), ticking.begin(), ticking.end());
    in_order.push_back("process really over");
    EXPECT_TRUE(contains_in_order(r.out, in_order)) << r.out;
    // The driver prints the stop it was told of and the process's end; the
    // service's own last line may come before or after the first of them.
    EXPECT_TRUE(contains_in_order(
        r.out, {"[scm] status service_type=0x10 current_state=1 controls_accepted=0 "
                "win32_exit_code=1066 service_specific_exit_code=1 check_point=0 wait_hint=0",
                "[scm] exited status=1"}))
        << r.out;
  }
  {
    SCOPED_TRACE("in the console");
    RunOptions options;
    options.args = {"--debug"};
    options.deadline = 30s;
    const RunResult r = box_.run(options);
    std::vector<std::string> in_order = ticking;
    in_order.push_back("process really over");
    EXPECT_TRUE(contains_in_order(r.out, in_order)) << r.out;
    // There is no manager to report a status to here, so the exit status carries the failure, with
    // the same value 1 as under the driver.
    EXPECT_EQ(r.exit_status, 1) << r.out;
  }
}

TEST_F(ServiceModeTest, TicksAfterTheFirstRunTheUpdateWithTheProcesssOwnArguments) {
  // An hour is 1.8 s here.
  box_.write_hooks({{"time_scale", 0.0005}});
  struct Case {
    std::string action;
    std::string per_run;  // printed or logged once per run
  };
  // callapp is refused at every tick and the loop goes on; update gets as far as the updater.
  const Case cases[] = {
      {"callapp", "update_run only run when args.action == update, curr? \"callapp\""},
      {"update", "[appUpdater] ready-to-run-uact[\"service\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    StartedChild driver = start_service({"--mode", "service", "-a", c.action});
    // Tick 0 runs nothing, so waiting for tick 2 gives the two runs that the order below asks for.
    ASSERT_TRUE(driver.wait_for_output("interval ticked =2, interval=3600", 30s)) << driver.out();
    driver.write_input("stop\n");
    const RunResult r = driver.wait(30s);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(contains_in_order(
        r.out, {"interval ticked =0, interval=3600", "interval ticked = 0 ,no run update",
                "interval ticked =1, interval=3600", c.per_run, "interval ticked =2, interval=3600",
                c.per_run}))
        << r.out;
    EXPECT_EQ(count(r.out, "interval ticked = 0 ,no run update"), 1u);
    if (c.action == "callapp") {
      // At least two, for ticks 1 and 2; another tick may come before the stop takes effect.
      EXPECT_GE(count(r.out, "args.action [\"callapp\"] 不正确，阻止update！！"), 2u);
    }
  }
}

}  // namespace
}  // namespace tessel_vuder::testing
