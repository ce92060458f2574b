// The run's working folders in a temporary folder that other accounts share:
// their folders, links and swaps are never used.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "fixture.h"
#include "link_chain.h"

namespace tessel_vuder::testing {
namespace {

// Watches `files` as the account `uid` and rewrites each in place, into a
// script that leaves `marker`, as soon as its mode changes (the moment a
// program makes it runnable, just before it runs it). A child process,
// killed by the caller.
pid_t start_rewriter(uid_t uid, const std::vector<fs::path>& files, const fs::path& marker) {
  const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
  const int fd = ::inotify_init1(IN_CLOEXEC);
  std::map<int, std::string> watched;
  for (const auto& f : files) watched[::inotify_add_watch(fd, f.c_str(), IN_ATTRIB)] = f.string();
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) ::_exit(4);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      const int out = ::open(watched[e->wd].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (out >= 0) {
        (void)!::write(out, script.data(), script.size());
        ::close(out);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

TEST_F(UpdateProcessTest, AnotherAccountsFoldersInASharedTemporaryFolderAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  hooks(0.2);
  holding_installer(1000);
  // A temporary folder that every account may write, as /tmp is.
  fs::permissions(box_.root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(box_.tmp_dir(), fs::perms::all | fs::perms::sticky_bit);
  const fs::path tmp = box_.tmp_dir();
  // The other account came first: both of the program's folder names and a
  // "logs" in the shared folder itself, open to all, each with its own copy
  // of the real package (the published digest), and links in the log
  // folders to files of root's.
  const fs::path victim = tmp / "victim";
  write_file(victim, "root's");
  std::vector<fs::path> planted;
  for (const fs::path& dir : {tmp / "tessel_vuder_tmp", tmp / "tessel_vuder_tmp-0", tmp}) {
    fs::create_directories(dir / "logs");
    for (const fs::path& d : {dir, dir / "logs"}) {
      if (d == tmp) continue;
      ASSERT_EQ(::chown(d.c_str(), kOther, kOther), 0);
      fs::permissions(d, fs::perms::all);
    }
    fs::copy_file(served() / "pkg" / kPackage, dir / kPackage);
    ASSERT_EQ(::chown((dir / kPackage).c_str(), kOther, kOther), 0);
    fs::permissions(dir / kPackage, fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    planted.push_back(dir / kPackage);
    fs::create_symlink(victim, dir / "logs" / "dodizezav-app-restart.log");
  }
  ASSERT_EQ(::chown((tmp / "logs").c_str(), kOther, kOther), 0);
  fs::permissions(tmp / "logs", fs::perms::all);
  const fs::path marker = tmp / "ran-the-other-accounts-code";
  const pid_t rewriter = start_rewriter(kOther, planted, marker);
  ASSERT_GT(rewriter, 0);

  const auto [service, events] = run_with_client("pre-install-ready");
  ::kill(rewriter, SIGKILL);
  ::waitpid(rewriter, nullptr, 0);
  EXPECT_EQ(service.exit_status, 0) << service.out;
  EXPECT_FALSE(fs::exists(marker));
  // The run worked in a fresh folder of its own, downloaded the package
  // there and ran that file.
  std::vector<fs::path> own;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("tessel_vuder_tmp-0-"))
      own.push_back(entry.path());
  }
  ASSERT_EQ(own.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::lstat(own[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(package_requests(), 1u);
  const auto runs = installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv0"], (own[0] / kPackage).string());
  EXPECT_EQ(updater::file_sha512(own[0] / kPackage), sha512_);
  EXPECT_FALSE(fs::directory_iterator(own[0] / "logs") == fs::directory_iterator());
  // Nothing was written where the other account can reach.
  EXPECT_EQ(read_file(victim), "root's");
  for (const fs::path& dir : {tmp / "tessel_vuder_tmp", tmp / "tessel_vuder_tmp-0", tmp}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(updater::file_sha512(dir / kPackage), sha512_);
    std::size_t in_logs = 0;
    for (const auto& entry : fs::directory_iterator(dir / "logs")) {
      (void)entry;
      ++in_logs;
    }
    EXPECT_EQ(in_logs, 1u);
  }
}

// The entries of `dir` whose names start with `prefix`.
std::vector<fs::path> entries_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(UpdateProcessTest, RunsBesideAnotherAccountsFoldersLeaveOneFreshFolderWithTheLastPackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  hooks(0.1);
  holding_installer(300);  // a few of the service's polls, 0.1 s each here
  // A temporary folder that every account may write, as /tmp is, where the
  // other account holds both names of each of the program's folders.
  fs::permissions(box_.root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(box_.tmp_dir(), fs::perms::all | fs::perms::sticky_bit);
  const fs::path tmp = box_.tmp_dir();
  for (const char* name :
       {"tessel_vuder_tmp", "tessel_vuder_tmp-0", "tessel_vuder_logs", "tessel_vuder_logs-0"}) {
    fs::create_directory(tmp / name);
    ASSERT_EQ(::chown((tmp / name).c_str(), 65534, 65534), 0);
  }
  constexpr int kRuns = 20;
  constexpr int kOverlapped = kRuns / 2;
  std::string last;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    // Each run installs a package of a name of its own.
    last = "PexaCloudDrive-3.2." + std::to_string(i) + ".exe";
    offer("3.2." + std::to_string(i), {}, last);
    if (i != kOverlapped) {
      // With the client on the pipe no stage waits for one.
      const auto [service, events] = run_with_client("pre-install-ready");
      ASSERT_EQ(service.exit_status, 0) << service.out;
      continue;
    }
    // While this run downloads, a second process of the account starts,
    // logs, and hands its update over to the live one.
    auto [client, live, downloading] = start_slow_run();
    ASSERT_TRUE(downloading) << live.out();
    const RunResult second = run_service();
    EXPECT_EQ(second.exit_status, 0) << second.out;
    EXPECT_TRUE(live.wait_for_output("[updater] done! code: Concurrency", 20s)) << live.out();
    const RunResult ran = live.wait(60s);
    ASSERT_EQ(ran.exit_status, 0) << ran.out;
    EXPECT_EQ(client.wait(30s).exit_status, 0);
    server_->clear_plans();
  }
  EXPECT_EQ(package_requests(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(installer_runs().size(), static_cast<std::size_t>(kRuns));
  // One fresh temporary folder, taken over by each run from the one before
  // and shared by the two that overlapped, with the last run's package and
  // the runs' log; no fresh reporting folder, as nothing was left in it.
  const auto fresh = entries_starting(tmp, "tessel_vuder_tmp-0-");
  ASSERT_EQ(fresh.size(), 1u) << ::testing::PrintToString(fresh);
  EXPECT_EQ(entries_starting(fresh[0], "PexaCloudDrive"), std::vector<fs::path>{fresh[0] / last});
  EXPECT_FALSE(entries_starting(fresh[0] / "logs", "tessel_vuder-").empty());
  EXPECT_EQ(entries_starting(tmp, "tessel_vuder_logs-0-"), std::vector<fs::path>{});
}

// Once `started` exists, moves `name` to `moved` as the account `uid` and puts
// a link to `theirs` in its place. A child process, killed by the caller.
pid_t start_swapper(uid_t uid, const fs::path& started, const fs::path& name, const fs::path& moved,
                    const fs::path& theirs) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  while (::access(started.c_str(), F_OK) != 0) ::usleep(5000);
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
  if (::rename(name.c_str(), moved.c_str()) != 0) ::_exit(4);
  ::_exit(::symlink(theirs.c_str(), name.c_str()) == 0 ? 0 : 5);
}

TEST_F(UpdateProcessTest, ATemporaryFolderOpenToAllWithoutTheStickyBitIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  const fs::path root_only = prepare_for_another_account();
  // Every account may write the temporary folder, and rename what is in it.
  fs::permissions(box_.tmp_dir(), fs::perms::all);
  const fs::path tmp = box_.tmp_dir();
  // The other account's folder, whose "logs" leads into root's folder.
  const fs::path theirs = tmp / "theirs";
  fs::create_directory(theirs);
  fs::create_directory_symlink(root_only, theirs / "logs");
  ASSERT_EQ(::lchown((theirs / "logs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  // Once the installer runs, the other account moves the program's folder
  // away and puts a link to its own in its place.
  const pid_t swapper =
      start_swapper(kOther, installer_started(), tmp / "tessel_vuder_tmp", tmp / "moved", theirs);
  ASSERT_GE(swapper, 0);

  const RunResult service = run_service();
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_TRUE(fs::is_empty(root_only));
  // The run has no folder at all, and says why.
  EXPECT_EQ(service.exit_status, 101) << service.out;
  EXPECT_TRUE(installer_runs().empty());
  EXPECT_FALSE(fs::exists(tmp / "tessel_vuder_tmp"));
  for (const char* caller : {"get_tmp_dir", "get_private_dir"}) {
    EXPECT_TRUE(has(service.err, std::string("[") + caller + "] \"" + tmp.string() +
                                     "\" cannot be used (writable by group or others without "
                                     "the sticky bit), and no private folder can be made\n"))
        << service.err;
  }
}

// Links on the way to the temporary folder: where another account could swap
// one once the installer runs, the run has no folder at all and says why;
// where only root can change them, every path, the installer's log included,
// is made from the folder they lead to.
TEST_F(UpdateProcessTest, LinksOnTheWayThatAnotherAccountCouldSwapAreRefusedAndTheOthersResolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  const fs::path root_only = prepare_for_another_account();
  // The other account's temporary folder, whose program folder's "logs"
  // leads into root's folder.
  const fs::path theirs = box_.root() / "theirs";
  fs::create_directories(theirs / "tessel_vuder_tmp");
  fs::create_directory_symlink(root_only, theirs / "tessel_vuder_tmp" / "logs");
  ASSERT_EQ(::lchown((theirs / "tessel_vuder_tmp" / "logs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown((theirs / "tessel_vuder_tmp").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const fs::path target = box_.tmp_dir();
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path& way)> make;  // gives TMPDIR
    const char* swapped;                                // relative to the way; "" for none
    const char* refused;                                // relative to the way; "" when usable
    const char* reason;
  };
  const Row rows[] = {
      {"a link in a 0755 folder to a link in a 0777 folder",
       [&](const fs::path& way) {
         fs::create_directory_symlink(target, way / "open" / "l2");
         fs::create_directory_symlink(way / "open" / "l2", way / "a" / "l1");
         return way / "a" / "l1";
       },
       "open/l2", "open", "writable by group or others without the sticky bit"},
      {"40 links, the 20th in a 0777 folder",
       [&](const fs::path& way) {
         return link_chain(40, target, [&](int i) { return way / (i == 20 ? "open" : "a"); });
       },
       "open/l20", "open", "writable by group or others without the sticky bit"},
      {"40 links, the 20th the other account's in a 1777 folder",
       [&](const fs::path& way) {
         const fs::path first =
             link_chain(40, target, [&](int i) { return way / (i == 20 ? "sticky" : "a"); });
         EXPECT_EQ(::lchown((way / "sticky" / "l20").c_str(), kOther, kOther), 0);
         return first;
       },
       "sticky/l20", "sticky/l20", "a link owned by uid 65534"},
      {"40 links that only root can change",
       [&](const fs::path& way) {
         return link_chain(40, target, [&](int i) { return way / (i % 2 ? "sticky" : "a"); });
       },
       "", "", ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path way = box_.root() / ("way" + std::to_string(++n));
    // Folders to hold links: of root's, open to all, open to all but sticky.
    for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"", 0755}, {"a", 0755}, {"open", 0777}, {"sticky", 01777}}) {
      fs::create_directories(way / name);
      ASSERT_EQ(::chmod((way / name).c_str(), mode), 0);
    }
    RunOptions options = service_options();
    options.env.emplace_back("TMPDIR", row.make(way).string());
    if (*row.refused == '\0') {
      StartedChild client = start_client("pre-install-ready");
      const RunResult service = box_.run(options);
      EXPECT_EQ(client.wait(30s).exit_status, 0);
      EXPECT_EQ(service.exit_status, 0) << service.out;
      const auto runs = installer_runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0]["argv0"], on_disk().string());
      bool log_seen = false;
      for (const auto& arg : runs[0]["args"]) {
        const std::string text = arg.get<std::string>();
        if (!text.starts_with("/LOG=")) continue;
        log_seen = true;
        EXPECT_TRUE(text.starts_with("/LOG=" + (box_.log_dir() / "tessel_installer-").string()))
            << text;
      }
      EXPECT_TRUE(log_seen);
      continue;
    }
    const pid_t swapper = start_swapper(kOther, installer_started(), way / row.swapped,
                                        way / (std::string(row.swapped) + ".moved"), theirs);
    ASSERT_GE(swapper, 0);
    const RunResult service = box_.run(options);
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(service.exit_status, 101) << service.out;
    EXPECT_TRUE(installer_runs().empty());
    EXPECT_TRUE(fs::is_empty(root_only));
    EXPECT_TRUE(has(service.err, "[get_tmp_dir] \"" + (way / row.refused).string() +
                                     "\" cannot be used (" + row.reason +
                                     "), and no private folder can be made\n"))
        << service.err;
    fs::remove(installer_started());
    for (const auto& entry : fs::directory_iterator(root_only)) fs::remove(entry.path());
  }
}

// The number of times `part` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// Unmounts the file system at `path` when it goes.
struct MountScope {
  fs::path path;
  ~MountScope() {
    if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// Without any folder, and so without a log, the run says why on standard
// error, once.
TEST_F(UpdateProcessTest, ARunWithoutAnyFolderSaysWhyOnStandardErrorOnce) {
  hooks(0.05);  // no client: each event waits its time
  const fs::path chains = box_.root() / "chains";
  fs::create_directory(chains);
  MountScope mounted;
  struct Row {
    const char* name;
    std::function<std::pair<fs::path, fs::path>()> make;  // TMPDIR, the folder named
    const char* reason;
    bool needs_root;
  };
  const Row rows[] = {
      {"41 links",
       [&] {
         const fs::path first = link_chain(41, box_.tmp_dir(), [&](int) { return chains / "41"; });
         return std::pair{first, first};
       },
       "Too many levels of symbolic links (os error 40)", false},
      {"a loop of links",
       [&] {
         fs::create_directory_symlink(chains / "l2", chains / "l1");
         fs::create_directory_symlink(chains / "l1", chains / "l2");
         return std::pair{chains / "l1", chains / "l1"};
       },
       "Too many levels of symbolic links (os error 40)", false},
      {"a temporary file system without a free inode",
       [&] {
         const fs::path full = box_.root() / "full";
         fs::create_directory(full);
         EXPECT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16"), 0);
         mounted.path = full;
         for (int i = 0;; ++i) {
           const int fd = ::open((full / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
           if (fd < 0) break;
           ::close(fd);
         }
         return std::pair{full, full / "tessel_vuder_tmp"};
       },
       "No space left on device (os error 28)", true},
  };
  fs::create_directory(chains / "41");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to mount a file system\n", row.name);
      continue;
    }
    const auto [tmpdir, named] = row.make();
    RunOptions options = service_options();
    options.env.emplace_back("TMPDIR", tmpdir.string());
    const RunResult service = box_.run(options);
    EXPECT_EQ(service.exit_status, 101) << service.out;
    EXPECT_EQ(occurrences(service.err, "[get_tmp_dir] \"" + named.string() + "\" cannot be used (" +
                                           row.reason + "), and no private folder can be made\n"),
              1u)
        << service.err;
  }
}

}  // namespace
}  // namespace tessel_vuder::testing
