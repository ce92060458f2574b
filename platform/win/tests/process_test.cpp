/*
 * Starts a small helper program as real child processes and checks how they are listed, waited for
 * and killed. Command-line quoting and processor counting are checked too, without a child. The
 * fixture holds a temporary folder for copies of the helper and its output, and the first argument
 * given to the helper chooses what the child does. ChildProcess::Wait reports an end as one
 * number, either the exit code or 128 plus the signal. A child told to sleep ends only when
 * killed, so a test that starts one must terminate it and wait.
 */
#include "pexa/win/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// The path comes from a macro that must be defined when this file is compiled.
const fs::path kHelper = PEXA_WIN_PROCESS_HELPER;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pexa-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // A copy of the helper under `name` (a copy: a link would resolve to the
  // helper's own name).
  fs::path CopyAs(const std::string& folder, const std::string& name) {
    // The separate folder is what allows two copies with the same file name. copy_file throws if
    // the target exists, so a folder and name pair works once per test.
    fs::create_directories(m_dir / folder);
    fs::path path = m_dir / folder / name;
    fs::copy_file(kHelper, path);
    return path;
  }

  // The match is exact and sensitive to case, and the snapshot's order is kept.
  static std::vector<ProcessEntry> Named(const std::string& name) {
    auto all = SnapshotProcesses();
    EXPECT_TRUE(all);
    std::vector<ProcessEntry> out;
    for (auto& entry : *all) {
      if (entry.image_name == name) out.push_back(entry);
    }
    return out;
  }

  fs::path m_dir;
};

TEST_F(ProcessTest, SnapshotNamesProcessesByTheirWholeExecutableNameInPidOrder) {
  auto all = SnapshotProcesses();
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));

  // Longer than the 15 characters the kernel keeps as a process's short name.
  auto first = ChildProcess::Spawn(CopyAs("a", "PexaCloudDrive.exe"), {"sleep"});
  auto second = ChildProcess::Spawn(CopyAs("b", "PexaCloudDrive.exe"), {"sleep"});
  ASSERT_TRUE(first && second);
  // Pids can wrap around, so the child started second may have the lower one.
  std::vector<std::uint32_t> want = {first->pid(), second->pid()};
  std::sort(want.begin(), want.end());

  std::vector<std::uint32_t> got;
  for (const auto& entry : Named("PexaCloudDrive.exe")) got.push_back(entry.pid);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Named("pexaclouddrive.exe").empty());

  // Each handle is opened before Wait, while the pid still belongs to the child. A SIGKILL gives
  // 128 + 9 = 137.
  for (auto* child : {&*first, &*second}) {
    auto handle = ProcessHandle::Open(child->pid());
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->Terminate());
    auto status = child->Wait();
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, 128 + SIGKILL);
  }
  EXPECT_TRUE(Named("PexaCloudDrive.exe").empty());
}

TEST_F(ProcessTest, WaitGivesExitCodesAndSignalsAsStatus) {
  struct Case {
    std::vector<std::string> args;
    std::int32_t status;
  };
  // An exit code keeps 8 bits, so 255 is the largest a child can give; the crash row expects 128 +
  // 11 = 139.
  const Case cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "1"}, 1},
      {{"exit", "255"}, 255},
      {{"crash"}, 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto child = ChildProcess::Spawn(kHelper, c.args);
    ASSERT_TRUE(child);
    auto status = child->Wait();
    // The outer test is for a failed wait, the inner one for a child that has not ended yet.
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, c.status);
    EXPECT_FALSE(child->Wait()) << "a child is waited for once";
  }
}

TEST_F(ProcessTest, StartFailuresCarryTheirErrno) {
  auto missing = ChildProcess::Spawn(m_dir / "no such program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);

  // A file made by ofstream gets no execute permission, which is what makes the start fail with
  // EACCES.
  const fs::path not_executable = m_dir / "data.exe";
  std::ofstream(not_executable) << "not a program";
  auto refused = ChildProcess::Spawn(not_executable, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), EACCES);
}

TEST_F(ProcessTest, ArgumentsArriveAsTheyAreAndNoDescriptorOfOursLeaks) {
  const fs::path out = m_dir / "args.txt";
  // No argument holds a newline, because the helper writes one argument per line and the lines are
  // compared below.
  const std::vector<std::string> args = {"a b", "say \"hi\"", "back\\slash", "/LOG=x y.log"};
  std::vector<std::string> call = {"args", out.string()};
  call.insert(call.end(), args.begin(), args.end());
  auto child = ChildProcess::Spawn(kHelper, call);
  ASSERT_TRUE(child);
  ASSERT_EQ(**child->Wait(), 0);
  std::ifstream in(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, args);

  // Opened without close-on-exec, as a careless library might.
  const int fd = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, which a child may rightly have open, so they
  // would prove nothing.
  ASSERT_GE(fd, 3);
  auto probe = ChildProcess::Spawn(kHelper, {"isopen", std::to_string(fd)});
  ::close(fd);
  ASSERT_TRUE(probe);
  EXPECT_EQ(**probe->Wait(), 0);
}

TEST_F(ProcessTest, BoundedWaitLeavesARunningChildAndKillNeverReachesAnEndedOne) {
  auto child = ChildProcess::Spawn(kHelper, {"sleep"});
  ASSERT_TRUE(child);
  // When the time runs out, Wait succeeds with an empty optional, which is different from an
  // error.
  auto early = child->Wait(std::chrono::milliseconds(20));
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early) << "still running";

  const std::uint32_t pid = child->pid();
  auto handle = ProcessHandle::Open(pid);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->Terminate());
  // The long limit makes a kill that did not work fail the test instead of hanging it.
  auto status = child->Wait(std::chrono::milliseconds(60000));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, 128 + SIGKILL);

  // The child has been waited for, so its pid no longer names a process and cannot be opened.
  auto gone = ProcessHandle::Open(pid);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), error::kInvalidParameter);
}

TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Backslashes are doubled only in front of a quote. In a\"b the one backslash becomes two and
  // the quote gets its own, giving a\\\"b; a backslash at the end of a quoted argument is doubled
  // because the closing quote follows it, while plain\path stays as it is.
  const Case cases[] = {
      {{}, R"("C:\p.exe")"},
      {{"/VERYSILENT"}, R"("C:\p.exe" /VERYSILENT)"},
      {{""}, R"("C:\p.exe" "")"},
      {{"a b", "tab\there"}, "\"C:\\p.exe\" \"a b\" \"tab\there\""},
      {{R"(say "hi")"}, R"("C:\p.exe" "say \"hi\"")"},
      {{R"(a\"b)"}, R"("C:\p.exe" "a\\\"b")"},
      {{R"(dir with\)"}, R"("C:\p.exe" "dir with\\")"},
      {{R"(plain\path)"}, R"("C:\p.exe" plain\path)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(WindowsCommandLine("C:\\p.exe", c.args), c.line);
  }
}

// A thread limited to some of the processors it may use counts those only,
// not every processor of the machine.
TEST(AvailableProcessorsTest, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(AvailableProcessors(), cpus.size());
  // With 8 processors this tries 1, 2 and 7; with a single one, 2 and 0 are skipped.
  for (std::size_t take : {std::size_t{1}, std::size_t{2}, cpus.size() - 1}) {
    if (take == 0 || take > cpus.size()) continue;
    SCOPED_TRACE(take);
    unsigned counted = 0;
    // On a thread of its own, so this thread keeps its mask.
    std::thread limited([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < take; ++i) CPU_SET(cpus[i], &some);
      // If the mask cannot be set, counted stays 0 and the check after the join fails.
      if (sched_setaffinity(0, sizeof some, &some) == 0) counted = AvailableProcessors();
    });
    limited.join();
    EXPECT_EQ(counted, take);
  }
}

}  // namespace
}  // namespace pexa::win
