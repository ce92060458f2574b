/*
 * Checks how processes are found by image name, killed and started, how a command is shown in the
 * log, and how the client's command and UTF-16 names are read. Real children are used: copies of
 * the peer double under chosen names, and small shell commands whose exit codes are known. Most
 * tests share a fixture with its own state folder, temporary folder and log capture, and compare
 * the log lines as closely as the results. A test that leaves a child running on purpose finds it
 * by name and kills it before it ends.
 */
#include "utils/process_biz.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log_capture.h"
#include "peer_process.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/wide_text.h"
#include "service_harness.h"
#include "tmpdir_scope.h"

namespace tessel_vuder::utils::process_biz {
namespace {

namespace fs = std::filesystem;
using testing::PeerProcess;

const fs::path kPeer = VUDER_PEER;

class ProcessBizTest : public ::testing::Test {
 protected:
  // The image name is fixed and the folder varies, so two copies can run side by side under the
  // same name.
  fs::path client_copy(const std::string& folder) {
    return testing::copy_peer(kPeer, tmp_.root() / folder, std::string(kClientImageName));
  }

  pexa::win::test_support::ScopedStateFolder state_;
  testing::TmpdirScope tmp_;
  testing::LogCapture log_;
};

TEST_F(ProcessBizTest, FindsTheFirstProcessWithExactlyTheImageName) {
  EXPECT_FALSE(get_process_ids_by_name(kClientImageName));
  EXPECT_FALSE(get_main_app_pids());

  PeerProcess first(client_copy("a"), {});
  PeerProcess second(client_copy("b"), {});
  // Pids can wrap around, so the process started first need not have the lower one. The lookup is
  // expected to give the lowest pid, whatever the order of the starts.
  const std::uint32_t lower = std::min(first.pid(), second.pid());
  auto found = get_process_ids_by_name(kClientImageName);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (FoundProcess{std::string(kClientImageName), lower}));
  EXPECT_TRUE(get_main_app_pids());
  // The match is on the whole name and its case: lower case, upper case and a name without ".exe"
  // all find nothing while both copies run.
  EXPECT_FALSE(get_process_ids_by_name("pexaclouddrive.exe"));
  EXPECT_FALSE(get_process_ids_by_name("PEXACLOUDDRIVE.EXE"));
  EXPECT_FALSE(get_process_ids_by_name("PexaCloudDrive"));

  // The wait after each signal collects the child. Without it the killed process could remain in
  // the process table as a zombie during the lookup below.
  first.signal(SIGKILL);
  first.wait();
  second.signal(SIGKILL);
  second.wait();
  // Cleared here so that the last check covers just this lookup: finding nothing is a normal
  // answer and leaves no log line.
  log_.clear();
  EXPECT_FALSE(get_process_ids_by_name(kClientImageName));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProcessBizTest, TheProgramSeesARunningClientAtStartUp) {
  // The client runs on the program's machine: with the sandbox's state folder.
  testing::Sandbox box;
  testing::RunOptions client;
  client.program = client_copy("a");
  client.deadline = std::chrono::seconds(30);
  testing::StartedChild running = box.start(client);
  // The program looks for the client once it starts, so the client must be up by then; its "app
  // ready" output marks that moment.
  ASSERT_TRUE(running.wait_for_output("app ready", std::chrono::seconds(10)));
  box.write_hooks({{"elevated", false}, {"admin", false}});
  const testing::RunResult r = box.run({"--mode", "normal", "-a", "other"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("}, is_elevated=false app_running=true\n"), std::string::npos) << r.out;
}

// The first kill must succeed and log its three steps. The second uses the same pid after the
// process was collected, so opening it fails and the log stops after the first line.
TEST_F(ProcessBizTest, KillTerminatesAFoundProcessAndReportsOneThatEnded) {
  PeerProcess client(client_copy("a"), {});
  const FoundProcess found{std::string(kClientImageName), client.pid()};
  ASSERT_TRUE(kill_process_if_found(found));
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(client.wait(), 128 + SIGKILL);
  const std::string pid = std::to_string(found.pid);
  EXPECT_EQ(log_.matching("Kill process if found: " + pid + ", PexaCloudDrive.exe").size(), 1u);
  EXPECT_EQ(
      log_.matching("Found PexaCloudDrive.exe running, pid " + pid + ", attempting to kill...")
          .size(),
      1u);
  EXPECT_EQ(log_.matching("Successfully killed PexaCloudDrive.exe, pid " + pid).size(), 1u);

  log_.clear();
  auto again = kill_process_if_found(found);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Failed to open process!!");
  EXPECT_EQ(log_.lines().size(), 1u) << "only the first line";
}

// Each case runs one command and compares the result, the log lines and the text on stdout. The
// closing timing line is expected for a run that succeeded or was not waited for, and not for one
// that ended with an error text.
TEST_F(ProcessBizTest, RunsReportStartFailuresExitCodesAndSignals) {
  struct Case {
    const char* name;
    Command command;
    bool wait;
    // Filled in the order error text, exit status, spawn_succ, exec_succ, status_succ. An empty
    // exit status means that none was collected: the start failed or nobody waited. The segfault
    // case expects 128 + 11 = 139.
    ExeRunRes want;  // err_text checked by prefix
    bool timing_line;
  };
  const Case cases[] = {
      {"missing",
       {tmp_.root() / "no such.exe", {}},
       true,
       {"执行 spawn 异常,err:", std::nullopt, false, false, false},
       false},
      {"exit 0", {"/bin/sh", {"-c", "exit 0"}}, true, {std::nullopt, 0, false, true, true}, true},
      {"exit 1",
       {"/bin/sh", {"-c", "exit 1"}},
       true,
       {"异常退出，状态码[1]", 1, false, true, false},
       false},
      {"no wait",
       {"/bin/sh", {"-c", "exit 1"}},
       false,
       {std::nullopt, std::nullopt, false, true, false},
       true},
      {"segfault",
       {"/bin/sh", {"-c", "kill -SEGV $$"}},
       true,
       {"异常退出，状态码[139]", 139, false, true, false},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ::testing::internal::CaptureStdout();
    const ExeRunRes res = wrap_exe_run(c.command, c.wait);
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(res.err_text.has_value(), c.want.err_text.has_value());
    // Compared by its start because a failed spawn appends the system's own error text.
    if (res.err_text) {
      EXPECT_TRUE(res.err_text->starts_with(*c.want.err_text)) << *res.err_text;
    }
    EXPECT_EQ(res.exit_status, c.want.exit_status);
    // spawn_succ is false in all five cases, also where the process did start. exec_succ is the
    // field that tells a started command from the missing one.
    EXPECT_FALSE(res.spawn_succ);
    EXPECT_EQ(res.exec_succ, c.want.exec_succ);
    EXPECT_EQ(res.status_succ, c.want.status_succ);

    const auto lines = log_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("INFO][tessel_vuder::utils::process_biz] [wrap_exe_run] args>> "),
              std::string::npos);
    EXPECT_EQ(lines.size(), c.timing_line ? 2u : 1u);
    if (c.timing_line) {
      EXPECT_NE(lines[1].find("DEBUG][tessel_vuder::utils::process_biz] [wrap_exe_run] used: "),
                std::string::npos);
      EXPECT_NE(lines[1].find(std::string("ms, wait_complete=") + (c.wait ? "true" : "false") +
                              "  args "),
                std::string::npos);
      EXPECT_NE(lines[1].find("  res >> ExeRunRes {\n"), std::string::npos);
    }
    // The stdout note belongs to a collected, non-zero exit status. The missing program and the
    // unwaited run have no status and print nothing, although the unwaited shell exits with 1.
    if (c.want.exit_status && *c.want.exit_status != 0) {
      EXPECT_EQ(out, "[wrap_exe_run] 异常码退出 [" + std::to_string(*c.want.exit_status) + "]\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(ProcessBizTest, TheArgsLineShowsTheWindowsCommandLine) {
  // The shell takes the two extra arguments as $0 and $1, so they change the logged line and not
  // the run. The line quotes the program and the arguments with spaces, and puts a backslash
  // before inner quotes.
  wrap_exe_run({"/bin/sh", {"-c", "exit 0", "say \"hi\"", "plain"}}, true);
  EXPECT_EQ(
      log_.matching(R"([wrap_exe_run] args>> "/bin/sh" -c "exit 0" "say \"hi\"" plain)").size(),
      1u);
}

TEST_F(ProcessBizTest, TheArgsLineEscapesControlCharacters) {
  // Covers line breaks, escape, tab and delete, plus U+0085 and U+009B, which are control
  // characters beyond ASCII. Unescaped, a line break in a file name would make one log entry look
  // like two.
  const Command command{"/tmp/PexaCloudDrive-\n[forged].exe",
                        {"/LOG=a\rb", "\x1b[2J", "tab\there", std::string("del\x7f"),
                         "PexaCloudDrive\u0085forged line.exe", "\u009b2J-3.2.0.exe"}};
  const std::string shown = debug(command);
  EXPECT_EQ(shown.find_first_of("\n\r\t\x1b\x7f"), std::string::npos) << shown;
  // These characters are two bytes each in UTF-8, so they are searched for as pairs. Adding them
  // to the set above would match the byte C2 alone, which also begins harmless characters.
  EXPECT_EQ(shown.find("\xC2\x85"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PexaCloudDrive-\\n[forged].exe"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/LOG=a\\rb \\u{1b}[2J"), std::string::npos) << shown;
  EXPECT_NE(shown.find("del\\u{7f}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"PexaCloudDrive\\u{85}forged line.exe\" \\u{9b}2J-3.2.0.exe"),
            std::string::npos)
      << shown;
  // Both lines of a run show the same text: the first, and the closing one
  // of a run that started.
  for (const std::filesystem::path& program :
       {command.program, std::filesystem::path("/bin/true")}) {
    // The first program does not exist, so its run logs the opening line alone. /bin/true ignores
    // its arguments and succeeds, which adds the closing line.
    SCOPED_TRACE(program.string());
    log_.clear();
    const Command run{program, command.args};
    (void)wrap_exe_run(run, true);
    const auto found = log_.matching("[wrap_exe_run] args>> ");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(debug(run)), std::string::npos) << found[0];
    const auto closing = log_.matching("[wrap_exe_run] used: ");
    ASSERT_EQ(closing.size(), program == "/bin/true" ? 1u : 0u);
    for (const auto& line : closing) {
      EXPECT_NE(line.find("  args " + debug(run) + "  res >> "), std::string::npos) << line;
      EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    }
  }
}

TEST_F(ProcessBizTest, AnUnwaitedRunReturnsWhileTheChildRuns) {
  // The copy gets a name of its own so that the lookup below finds this child and no other double.
  const fs::path program = testing::copy_peer(kPeer, tmp_.root(), "long-run.exe");
  const ExeRunRes res = wrap_exe_run({program, {"idle", "600"}}, false);
  EXPECT_TRUE(res.exec_succ);
  EXPECT_FALSE(res.exit_status);
  auto running = get_process_ids_by_name("long-run.exe");
  ASSERT_TRUE(running);
  ASSERT_TRUE(kill_process_if_found(*running));
}

TEST_F(ProcessBizTest, ABoundedWaitLeavesALongRunAndSaysSo) {
  const fs::path program = testing::copy_peer(kPeer, tmp_.root(), "setup.exe");
  ExeRunRes res;
  {
    // With the manual clock running, the bound of 24 hours (86400 s) is reached long before the
    // child's 600 real seconds are over.
    testing::RunningManualClock running;
    res = wrap_exe_run({program, {"idle", "600"}}, true,
                       WaitBound{std::chrono::hours(24), "installer"});
  }
  EXPECT_EQ(res.err_text, "installer still running after 86400 s");
  // Giving up is not a failed start: exec_succ stays true, while the exit status is empty because
  // the child has not ended.
  EXPECT_TRUE(res.exec_succ);
  EXPECT_FALSE(res.status_succ);
  EXPECT_FALSE(res.exit_status);
  auto still = get_process_ids_by_name("setup.exe");
  ASSERT_TRUE(still);
  ASSERT_TRUE(kill_process_if_found(*still));
}

TEST_F(ProcessBizTest, TheClientCommandNeedsTheExecutableInTheInstallFolder) {
  const fs::path folder = tmp_.root() / "Pexa Cloud";
  fs::create_directories(folder);
  auto key = pexa::win::RegKey::Create(pexa::win::RegRoot::CurrentUser,
                                       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                       u"{7c3e91d0-5a6f-4e12-9b8d-2f0a6c4e1b57}_is1");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetString(u"Inno Setup: App Path", pexa::win::ToUtf16Lenient(folder.string())),
            0u);
  ASSERT_EQ(key->SetString(u"DisplayVersion", u"1.0.0"), 0u);

  // The registry names the install folder but the executable is not there yet, so no command is
  // given and the missing path is logged as a warning.
  EXPECT_FALSE(get_main_app_cmd());
  EXPECT_EQ(log_.matching("WARN][tessel_vuder::utils::process_biz] get_main_app_cmd app_path not "
                          "exists!! \"" +
                          (folder / "PexaCloudDrive.exe").string() + "\"")
                .size(),
            1u);

  // An empty file is enough, so the command depends on the file being there and not on its content
  // or its execute permission.
  std::ofstream(folder / "PexaCloudDrive.exe") << "";
  auto command = get_main_app_cmd();
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, (Command{folder / "PexaCloudDrive.exe", {}}));
}

TEST(Utf16ToStringTest, StopsAtTheFirstNulAndRefusesBrokenText) {
  const char16_t with_nul[] = u"PexaCloudDrive.exe\0junk";
  // std::size counts the literal's own terminator, and the 1 taken off leaves 23 units: 18 of the
  // name, the inner NUL and "junk". The result has to end at the inner NUL, not at the given
  // length.
  EXPECT_EQ(utf16_to_string(with_nul, std::size(with_nul) - 1), "PexaCloudDrive.exe");
  const char16_t full[] = {u'a', u'b', u'c'};
  EXPECT_EQ(utf16_to_string(full, 3), "abc") << "no NUL: the whole capacity";
  // D800 is the first half of a surrogate pair and "b" cannot be its second half. The whole text
  // is refused; the valid "a" before it is not returned.
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
  EXPECT_EQ(utf16_to_string(lone, 4), std::unexpected(std::string("Could not convert from utf16")));
  const char16_t after_nul[] = {u'a', 0, char16_t(0xD800)};
  EXPECT_EQ(utf16_to_string(after_nul, 3), "a") << "units after the NUL are not read";
}

}  // namespace
}  // namespace tessel_vuder::utils::process_biz
