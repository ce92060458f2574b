/*
 * Tests mutexes that processes share by name: a name lasts as long as some handle to it is open,
 * one handle at a time owns it, and a holder from another account can be told apart. The names
 * live as files below a root folder that SetUp passes on through the environment, so helper
 * processes started later see the same mutexes. Helpers and tests signal each other by creating
 * files, which is why the tests poll for a path before they check anything.
 */
#include "pexa/win/named_mutex.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pexa/win/process.h"
#include "pexa/win/state_folder.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

const fs::path kHelper = PEXA_WIN_PROCESS_HELPER;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own state folder; children inherit it.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it can't be a constant string. The mutex
    // root is the subfolder "s", which keeps the ready and output files out of the tree that one
    // test searches.
    char tmpl[] = "/tmp/pexa-mutex-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    ::setenv(kStandinRootEnv, (m_dir / "s").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(kStandinRootEnv);
    fs::remove_all(m_dir);
  }

  // Starts the helper in `mode` ("hold" or "own") on `name` and waits until it
  // holds the mutex.
  ChildProcess StartHolder(const std::string& mode, const std::string& name) {
    // The counter gives each holder its own file; a reused name would already exist and end the
    // wait too early.
    const fs::path ready = m_dir / ("ready-" + std::to_string(m_children++));
    auto child = ChildProcess::Spawn(kHelper, {mode, name, ready.string()});
    EXPECT_TRUE(child);
    while (!fs::exists(ready)) {
      // The 2 ms wait doubles as the polling pause. The outer value says that waiting worked, the
      // inner one that the child has ended, and **early is its exit code. A helper that dies
      // before it is ready therefore fails the test instead of leaving this loop to run forever.
      auto early = child->Wait(std::chrono::milliseconds(2));
      if (early && *early) ADD_FAILURE() << "holder ended with " << **early;
      if (early && *early) break;
    }
    return std::move(*child);
  }

  // Starts the helper with `args` as the account `uid` (needs root).
  static pid_t SpawnAs(uid_t uid, std::vector<std::string> args) {
    // The path goes in first because execv expects it as argv[0], and because an insert after the
    // pointers are taken could move the strings they point to.
    args.insert(args.begin(), kHelper.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The user id goes last: without root the process may no longer change its groups. Exit
      // codes 120 and 121 tell a failed switch from a failed exec.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(120);
      ::execv(argv[0], argv.data());
      ::_exit(121);
    }
    return pid;
  }
  // Gives the exit code, or -1 if the wait fails or a signal ended the process.
  static int WaitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Returns once the child has been waited for. By then the kernel has closed its files, so
  // callers can check at once what became of the mutex.
  static void Kill(ChildProcess& child) {
    auto handle = ProcessHandle::Open(child.pid());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->Terminate());
    ASSERT_TRUE(child.Wait());
  }

  fs::path m_dir;
  int m_children = 0;
};

TEST_F(NamedMutexTest, CreateReportsAnExistingMutexAndItVanishesWithItsLastHandle) {
  auto first = NamedMutex::Create("Global\\PexaCloudDriveAppMutex");
  ASSERT_TRUE(first) << first.error();
  // Create succeeds for a new and for an existing name, so the last error is what tells them apart
  // and has to be read before another call.
  EXPECT_EQ(GetLastError(), error::kSuccess);
  auto second = NamedMutex::Create("Global\\PexaCloudDriveAppMutex");
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), error::kAlreadyExists);
  // The handle is a temporary that closes with the statement; kept, it would hold the name alive
  // past the two Close calls below.
  EXPECT_TRUE(NamedMutex::OpenExisting("Global\\PexaCloudDriveAppMutex"));
  EXPECT_FALSE(NamedMutex::OpenExisting("Global\\pexaclouddriveappmutex")) << "names keep case";

  EXPECT_TRUE(first->Close());
  EXPECT_TRUE(NamedMutex::OpenExisting("Global\\PexaCloudDriveAppMutex"));
  EXPECT_TRUE(second->Close());
  auto gone = NamedMutex::OpenExisting("Global\\PexaCloudDriveAppMutex");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), error::kFileNotFound);

  // Made anew once gone.
  auto again = NamedMutex::Create("Global\\PexaCloudDriveAppMutex");
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), error::kSuccess);
}

TEST_F(NamedMutexTest, AMutexHeldByAnotherProcessEndsWithThatProcess) {
  ChildProcess holder = StartHolder("hold", "Global\\PexaCloudDriveSetupMutex-start");
  EXPECT_TRUE(NamedMutex::OpenExisting("Global\\PexaCloudDriveSetupMutex-start"));
  Kill(holder);
  EXPECT_FALSE(NamedMutex::OpenExisting("Global\\PexaCloudDriveSetupMutex-start"));
}

TEST_F(NamedMutexTest, OneOwnerAtATimeAndReleaseOnlyByTheOwner) {
  auto a = NamedMutex::Create("Global\\m");
  auto b = NamedMutex::OpenExisting("Global\\m");
  ASSERT_TRUE(a && b);
  // Ownership belongs to the handle, not to the process: b has to wait for a although both live
  // here, and neither may release what it doesn't own.
  EXPECT_EQ(a->Release().error(), kNotOwnerError);
  EXPECT_EQ(a->TryAcquire(), WaitResult::kObject0);
  EXPECT_EQ(b->TryAcquire(), WaitResult::kTimeout);
  EXPECT_EQ(b->Release().error(), kNotOwnerError);
  EXPECT_TRUE(a->Release());
  EXPECT_EQ(b->TryAcquire(), WaitResult::kObject0);
  EXPECT_TRUE(b->Release());
}

TEST_F(NamedMutexTest, OwningAfterAnOwnerDiedReportsAbandonment) {
  ChildProcess owner = StartHolder("own", "Global\\PexaCloudDriveAppMutex");
  // Opened before the owner is killed, so that the mutex outlives it and can report the
  // abandonment.
  auto mine = NamedMutex::OpenExisting("Global\\PexaCloudDriveAppMutex");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->TryAcquire(), WaitResult::kTimeout);
  Kill(owner);
  EXPECT_EQ(mine->TryAcquire(), WaitResult::kAbandoned);
  // kAbandoned grants ownership too, or this release would fail. It is reported once; the next
  // acquire is an ordinary one.
  ASSERT_TRUE(mine->Release());
  EXPECT_EQ(mine->TryAcquire(), WaitResult::kObject0);
}

TEST_F(NamedMutexTest, NamesStayInsideTheMutexFolderAndOthersMayOpenThem) {
  // Joined to the folder unchanged, this name would lead to Global/../x, which is x in the root.
  auto mutex = NamedMutex::Create("Global\\../x");
  ASSERT_TRUE(mutex);
  const fs::path root = m_dir / "s";
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists(m_dir / "x"));
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), root / "Global");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // A usual umask of 022 would cut 0666 down to 0644, so the mode has to hold regardless of it.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat((root / "Global").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Whether another account holds a mutex, asked by this account and by the
// other one, while processes of either hold it.
TEST_F(NamedMutexTest, AHandleOfAnotherAccountIsToldApartFromThisAccountsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  const std::string name = "Global\\PexaCloudDriveAppMutex";
  auto mine = NamedMutex::Create(name);
  ASSERT_TRUE(mine);
  // The other account may reach the lock file (0666), but make nothing.
  const fs::path root = m_dir / "s";
  // mkdtemp makes its folder 0700. With 0711 another account can pass through to a known path but
  // can neither list nor create entries.
  for (const auto& dir : {m_dir, root, root / "Global"}) ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  const fs::path out = m_dir / "out";
  fs::create_directory(out);
  ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
  // What this process finds, as the helper writes it.
  auto holder = [](const NamedMutex& mutex) {
    // The outer value is the call's success, the inner one the uid of a foreign holder, if there
    // is one.
    auto found = mutex.OtherAccountHolder();
    if (!found) return "error " + std::to_string(found.error());
    return *found ? std::to_string(**found) : std::string("none");
  };
  int asked = 0;
  // What the other account's process finds.
  auto ask_as_other = [&] {
    const fs::path said = out / ("asked-" + std::to_string(asked++));
    const int status = WaitFor(SpawnAs(kOther, {"account", name, said.string()}));
    EXPECT_EQ(status, 0);
    return ReadAll(said);
  };

  // Held by this account's processes only (this one and a child).
  ChildProcess same = StartHolder("hold", name);
  EXPECT_EQ(holder(*mine), "none");
  EXPECT_EQ(ask_as_other(), "0");  // for the other account, this one holds it

  // A process of the other account holds it too.
  const fs::path ready = out / "ready";
  const pid_t other = SpawnAs(kOther, {"hold", name, ready.string()});
  while (!fs::exists(ready)) {
    int status = 0;
    // With WNOHANG, 0 means still running, so a holder that ends early stops the test instead of
    // the loop spinning on.
    ASSERT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the other account's holder ended";
    ::usleep(500);
  }
  EXPECT_EQ(holder(*mine), "65534");
  auto opened = NamedMutex::OpenExisting(name);
  ASSERT_TRUE(opened);
  // The answer concerns the mutex, so a handle opened later gives the same one.
  EXPECT_EQ(holder(*opened), "65534");
  EXPECT_EQ(ask_as_other(), "0");

  // Its holder gone, only this account holds it again.
  ASSERT_EQ(::kill(other, SIGKILL), 0);
  WaitFor(other);
  EXPECT_EQ(holder(*mine), "none");
  Kill(same);
  ASSERT_TRUE(opened->Close());
  EXPECT_EQ(holder(*mine), "none");
  ASSERT_TRUE(mine->Close());
  // A closed handle must answer with an error, not with "none".
  EXPECT_EQ(holder(*mine), "error " + std::to_string(error::kInvalidHandle));
}

TEST_F(NamedMutexTest, OfProcessesCreatingOneNameAtOnceExactlyOneCreatesIt) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path dir = m_dir / ("r" + std::to_string(round));
    fs::create_directories(dir);
    const std::string name = "Global\\race-" + std::to_string(round);
    std::vector<ChildProcess> children;
    for (int i = 0; i < kProcesses; ++i) {
      // Each child gets the start file, the end file and a file of its own for the answer. The end
      // file appears after all eight have answered: if a creator let go sooner, the name could
      // vanish and a later child would answer "new" as well.
      auto child =
          ChildProcess::Spawn(kHelper, {"race", name, (dir / "go").string(), (dir / "end").string(),
                                        (dir / std::to_string(i)).string()});
      ASSERT_TRUE(child);
      children.push_back(std::move(*child));
    }
    std::ofstream(dir / "go").close();
    int created = 0;
    for (int i = 0; i < kProcesses; ++i) {
      const fs::path out = dir / std::to_string(i);
      while (!fs::exists(out)) ::usleep(500);
      // Read as soon as it exists, so the file has to appear with its text complete.
      const std::string said = ReadAll(out);
      ASSERT_TRUE(said == "new" || said == "exists") << said;
      created += said == "new";
    }
    std::ofstream(dir / "end").close();
    for (auto& child : children) EXPECT_EQ(**child.Wait(), 0);
    EXPECT_EQ(created, 1);
  }
}

}  // namespace
}  // namespace pexa::win
