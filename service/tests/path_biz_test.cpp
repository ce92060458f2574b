/*
 * Checks where temporary files, logs and packages are kept and how old packages are cleared away.
 * Each test shapes a folder tree below its own temporary root, asks for paths or runs the
 * clean-up, then compares the results with the disk and the log. The expected folder follows a
 * ladder: the shared name, then a name with the user id, then a fresh folder with a six-character
 * ending, and an empty path when the way there is refused. Shared locks on fresh folders separate
 * those of live processes from leftovers. Cases that give files to another account run only as
 * root.
 */
#include "utils/path_biz.h"
#include "utils/path_biz/fresh_folders.h"
#include "utils/path_biz/package_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "link_chain.h"
#include "log_capture.h"
#include "service_harness.h"
#include "tmpdir_scope.h"

namespace tessel_vuder::utils::path_biz {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a path that cannot be read gives mode 0 and fails a comparison with 0700
  // instead of matching by chance.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask keeps the sticky and set-id bits along with the permissions, so 01700 would not pass
  // for 0700.
  return st.st_mode & 07777;
}

class PathBizTest : public ::testing::Test {
 protected:
  testing::TmpdirScope tmp_;
};

TEST_F(PathBizTest, CreatesPrivateFoldersWithTheirMissingParents) {
  const fs::path base = tmp_.root() / "a" / "b";
  // Neither "a" nor "b" exists yet; asking for the folder has to make the whole way.
  tmp_.set(base);
  EXPECT_EQ(get_tmp_dir(), base / "tessel_vuder_tmp");
  EXPECT_EQ(get_log_path("x.log"), base / "tessel_vuder_tmp" / "logs" / "x.log");
  EXPECT_EQ(get_tmp_path("p.exe"), base / "tessel_vuder_tmp" / "p.exe");
  for (const fs::path& dir :
       {tmp_.root() / "a", base, base / "tessel_vuder_tmp", base / "tessel_vuder_tmp" / "logs"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    // The parents made on the way must be private as well, not just the last folder.
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

// What another account, or an earlier mistake, may have left where the shared
// folder belongs; each row says whether the program may still use it.
struct PlantedRow {
  // Also used as the name of the row's root folder, so it must be unique in the table and valid as
  // a file name.
  const char* name;
  // Called when the root exists and is already the temporary folder, but before anything has been
  // asked for, so `shared` is still free to be planted.
  std::function<void(const fs::path& root, const fs::path& shared)> plant;
  // True expects the shared folder itself; false expects the folder with the user id beside it.
  bool usable;
  // Stands in the parentheses of the warning, and begins with "logs" when the log folder inside is
  // the cause. Empty for usable rows.
  const char* reason;  // in the warning line when it is refused
};

// Sets the mode after creation because the umask would strip bits from a mode given at creation.
// The ASSERT only leaves this helper; the calling test carries on with a recorded failure.
void chmod_to(const fs::path& p, mode_t mode) {
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

const PlantedRow kPlantedRows[] = {
    {"PrivateFolder", [](auto&, const fs::path& s) { fs::create_directory(s); }, true, ""},
    {"ReadableByOthers",
     [](auto&, const fs::path& s) {
       // Being readable by others is no ground for refusal in either folder; the rows further down
       // show that being writable is.
       fs::create_directories(s / "logs");
       chmod_to(s, 0755);
       chmod_to(s / "logs", 0755);
     },
     true, ""},
    {"AFile", [](auto&, const fs::path& s) { testing::write_file(s, ""); }, false, "not a folder"},
    {"ALinkToAFolderOfOurs",
     [](const fs::path& r, const fs::path& s) {
       // The target is private and ours, so the link alone is what gets the folder refused.
       fs::create_directory(r / "elsewhere");
       chmod_to(r / "elsewhere", 0700);
       fs::create_directory_symlink(r / "elsewhere", s);
     },
     false, "a link"},
    {"WritableByOthers",
     [](auto&, const fs::path& s) {
       fs::create_directory(s);
       // The sticky bit does not help here. It is accepted on a folder above the program's folder,
       // as a later test shows, but not on the program's folder itself.
       chmod_to(s, 01777);
     },
     false, "writable by group or others"},
    {"WritableByGroup",
     [](auto&, const fs::path& s) {
       fs::create_directory(s);
       chmod_to(s, 0770);
     },
     false, "writable by group or others"},
    {"LogsALink",
     [](const fs::path& r, const fs::path& s) {
       // The shared folder itself is sound in this row; a bad "logs" inside it is enough to refuse
       // the whole folder, packages included.
       fs::create_directory(s);
       fs::create_directory(r / "elsewhere");
       fs::create_directory_symlink(r / "elsewhere", s / "logs");
     },
     false, "logs a link"},
    {"LogsWritableByOthers",
     [](auto&, const fs::path& s) {
       fs::create_directories(s / "logs");
       chmod_to(s / "logs", 0777);
     },
     false, "logs writable by group or others"},
    {"LogsAFile",
     [](auto&, const fs::path& s) {
       fs::create_directory(s);
       testing::write_file(s / "logs", "");
     },
     false, "logs not a folder"},
};

TEST_F(PathBizTest, UsesTheSharedFolderOnlyWhenItIsAPrivateFolderOfOurs) {
  // For user id 1000 the name is tessel_vuder_tmp-1000, in the same temporary folder as the shared
  // one.
  const fs::path fallback = tmp_.root() / ("tessel_vuder_tmp-" + std::to_string(::geteuid()));
  EXPECT_EQ(fallback_tmp_dir(), fallback);
  for (const auto& row : kPlantedRows) {
    SCOPED_TRACE(row.name);
    // A root for each row keeps one row's planted or created folders out of the next row's checks.
    const fs::path root = tmp_.root() / row.name;
    fs::create_directory(root);
    tmp_.set(root);
    const fs::path shared = root / "tessel_vuder_tmp";
    const fs::path own = root / ("tessel_vuder_tmp-" + std::to_string(::geteuid()));
    // Must come before the first request for a path, which would create the shared folder itself.
    row.plant(root, shared);

    testing::LogCapture capture;
    const fs::path expected = row.usable ? shared : own;
    EXPECT_EQ(get_tmp_dir(), expected);
    EXPECT_EQ(get_log_path("x.log"), expected / "logs" / "x.log");
    EXPECT_EQ(get_tmp_path("p.exe"), expected / "p.exe");
    const auto warnings = capture.matching("[get_tmp_dir] ");
    if (row.usable) {
      EXPECT_TRUE(warnings.empty());
      // The second folder is made only when it is needed; a usable shared folder leaves no trace
      // of it.
      EXPECT_FALSE(fs::exists(own));
      continue;
    }
    // One line, however often the folder is asked for.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(
        warnings[0].find("WARN][tessel_vuder::utils::path_biz] [get_tmp_dir] \"" + shared.string() +
                         "\" cannot be used (" + row.reason + "), using \"" + own.string() + "\""),
        std::string::npos)
        << warnings[0];
    EXPECT_EQ(mode_of(own), 0700u);
    EXPECT_EQ(mode_of(own / "logs"), 0700u);
    // Nothing was made through a planted link.
    if (fs::exists(root / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    }
  }
}

TEST_F(PathBizTest, AFolderOfAnotherAccountIsNeverUsed) {
  // Only root may hand files to another user id, and without that there is nothing to test here.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  // A temporary folder that every account may write, as /tmp is.
  chmod_to(tmp_.root(), 01777);
  const fs::path shared = tmp_.root() / "tessel_vuder_tmp";
  // The inner "logs" serves as a witness: it must still be empty at the end, whichever folders
  // were used instead.
  fs::create_directories(shared / "logs");
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  // Besides checking the second choice, this call creates that folder, which has to exist before
  // it can be given away below.
  EXPECT_EQ(get_tmp_dir(), fallback_tmp_dir());

  // Its own folder given away too: a fresh private folder, never the shared
  // temporary folder itself, whose "logs" another account may have made.
  ASSERT_EQ(::chown(fallback_tmp_dir().c_str(), 65534, 65534), 0);
  // Bait in the temporary folder itself: code that dropped back to the bare temporary folder would
  // write its logs here.
  fs::create_directory(tmp_.root() / "logs");
  ASSERT_EQ(::chown((tmp_.root() / "logs").c_str(), 65534, 65534), 0);
  testing::LogCapture capture;
  const fs::path fresh = get_tmp_dir();
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh, tmp_.root());
  EXPECT_EQ(fresh.parent_path(), tmp_.root());
  // For root the name is "tessel_vuder_tmp-0-" plus six characters that vary, hence the checks of
  // prefix and length instead of a full name.
  const std::string prefix = "tessel_vuder_tmp-" + std::to_string(::geteuid()) + "-";
  EXPECT_TRUE(fresh.filename().string().starts_with(prefix)) << fresh;
  EXPECT_EQ(fresh.filename().string().size(), prefix.size() + 6) << fresh;
  struct stat st {};
  // lstat does not follow links, so a link to a proper folder would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The same folder for the rest of the process, with its own log folder.
  EXPECT_EQ(get_tmp_dir(), fresh);
  EXPECT_EQ(get_tmp_path("p.exe"), fresh / "p.exe");
  EXPECT_EQ(get_log_path("x.log"), fresh / "logs" / "x.log");
  EXPECT_EQ(mode_of(fresh / "logs"), 0700u);
  EXPECT_TRUE(fs::is_empty(shared / "logs"));
  EXPECT_TRUE(fs::is_empty(tmp_.root() / "logs"));
  EXPECT_EQ(
      capture
          .matching("[get_tmp_dir] \"" + fallback_tmp_dir().string() +
                    "\" cannot be used (owned by uid 65534), using \"" + fresh.string() + "\"")
          .size(),
      1u);

  // A fresh folder that stops passing the checks is replaced by another.
  chmod_to(fresh, 0777);
  // The folder was accepted a moment ago; refusing it now shows that the checks run again on later
  // calls and that a remembered folder is not simply handed back.
  const fs::path next = get_tmp_dir();
  EXPECT_NE(next, fresh);
  EXPECT_EQ(mode_of(next), 0700u);
}

// Both of the program's names refused: files, where folders belong.
void take_both_names(const fs::path& base) {
  // A plain file at each name rules out the first two choices, so the next request has to find or
  // make a fresh folder.
  testing::write_file(base / "tessel_vuder_tmp", "");
  testing::write_file(base / ("tessel_vuder_tmp-" + std::to_string(::geteuid())), "");
}

// A fresh folder as an earlier process made it, with `files` in it.
fs::path earlier_fresh_folder(const fs::path& base, std::string_view letters,
                              const std::vector<std::string>& files) {
  const fs::path dir =
      base / ("tessel_vuder_tmp-" + std::to_string(::geteuid()) + "-" + std::string(letters));
  fs::create_directory(dir);
  // The mode matters: a folder that the group can write is passed over, as the "dddddd" case below
  // relies on.
  chmod_to(dir, 0700);
  for (const auto& f : files) {
    // A name such as "logs/x.log" needs its subfolder first; for a plain name this is the folder
    // itself and nothing happens.
    fs::create_directories((dir / f).parent_path());
    testing::write_file(dir / f, "old");
  }
  return dir;
}

TEST_F(PathBizTest, EarlierFreshFoldersAreTakenOverOrClearedButNeverThoseOfALiveProcess) {
  const fs::path base = tmp_.root();
  take_both_names(base);
  const std::string old_package = "PexaCloudDrive-3.1.0.exe";
  const std::string current = "PexaCloudDrive-3.2.0.exe";
  // Three of these folders could be taken over: "aaaaaa", "bbbbbb" and "cccccc". The test expects
  // the lowest name, so the answer must not hang on the order in which the directory happens to be
  // listed.
  const fs::path first = earlier_fresh_folder(
      base, "aaaaaa", {old_package, current, current + ".tmp", "logs/tessel_vuder-1.log"});
  const fs::path with_notes = earlier_fresh_folder(base, "bbbbbb", {old_package, "notes.txt"});
  const fs::path only_packages =
      earlier_fresh_folder(base, "cccccc", {old_package, current + ".tmp"});
  const fs::path open_to_group = earlier_fresh_folder(base, "dddddd", {old_package});
  // The name fits but the mode does not, so the folder may be neither used nor emptied.
  chmod_to(open_to_group, 0770);
  // Five letters where the program uses six: the folder does not count as one of the program's and
  // its package must stay.
  const fs::path other_pattern = earlier_fresh_folder(base, "eeeee", {old_package});
  // A live process works here: it holds the folder's shared lock.
  const fs::path live = earlier_fresh_folder(base, "zzzzzz", {old_package, current + ".tmp"});
  // A flock lock belongs to the open file description, not to the process. A separate open here
  // therefore conflicts with the program's own attempts just as another process would.
  const int live_fd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(::flock(live_fd, LOCK_SH | LOCK_NB), 0);

  // The first earlier folder whose process has ended is taken over.
  EXPECT_EQ(get_tmp_dir(), first);
  EXPECT_EQ(get_log_path("x.log"), first / "logs" / "x.log");

  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  // Works on the folder in use and on the earlier folders whose processes have ended. The current
  // name protects the finished package but not its ".tmp".
  const RemoveFilesRes res = remove_files_with_suffix(current);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(res.listing_ok);
  EXPECT_TRUE(res.failed.empty());
  auto removed = res.removed;
  std::sort(removed.begin(), removed.end());
  // The three old packages come from "aaaaaa", "bbbbbb" and "cccccc", the two partial ones from
  // "aaaaaa" and "cccccc". The results are sorted first because listing order is not fixed.
  EXPECT_EQ(removed, (std::vector<std::string>{"\"" + old_package + "\"", "\"" + old_package + "\"",
                                               "\"" + old_package + "\"", "\"" + current + ".tmp\"",
                                               "\"" + current + ".tmp\""}));
  // The folder in use keeps the current package and its logs; the others
  // lose their packages, and go when nothing else is left in them.
  EXPECT_TRUE(fs::exists(first / current));
  EXPECT_FALSE(fs::exists(first / old_package));
  EXPECT_FALSE(fs::exists(first / (current + ".tmp")));
  EXPECT_TRUE(fs::exists(first / "logs" / "tessel_vuder-1.log"));
  EXPECT_FALSE(fs::exists(with_notes / old_package));
  // A file that is not a package keeps its folder alive, and its content is untouched.
  EXPECT_EQ(testing::read_file(with_notes / "notes.txt"), "old");
  EXPECT_FALSE(fs::exists(only_packages));
  EXPECT_EQ(capture
                .matching("[remove_files_with_suffix] earlier folder removed \"" +
                          only_packages.string() + "\"")
                .size(),
            1u);
  // A live process's folder, and folders that are not the program's, are
  // left as they are.
  for (const fs::path& kept : {live / old_package, live / (current + ".tmp"),
                               open_to_group / old_package, other_pattern / old_package}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }

  // At the end of the process its folder stays while it holds logs, and is
  // let go; an empty one goes.
  remove_empty_fresh_folders();
  EXPECT_TRUE(fs::exists(first));
  const int fd = ::open(first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An exclusive lock through a new description succeeds only if no shared lock is left, which
  // shows that the program has let the folder go.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  ::close(live_fd);
  // With the leftovers gone and both fixed names still blocked by files, the next request has
  // nothing to take over and must make a new folder.
  for (const fs::path& dir : {first, with_notes, live, open_to_group, other_pattern})
    fs::remove_all(dir);
  const fs::path made = get_tmp_dir();
  ASSERT_FALSE(made.empty());
  // Creates "logs" inside, so the later removal has to deal with a folder that holds only an empty
  // subfolder.
  EXPECT_EQ(get_log_path("x.log"), made / "logs" / "x.log");
  EXPECT_TRUE(fs::is_directory(made / "logs"));

  // Another process of the account that works there meanwhile keeps the
  // folder, empty as it is, past this one's end; a process that starts while
  // it lives works in the same folder rather than make a second one.
  const int other_fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other_fd, 0);
  // Shared locks do not exclude each other, so this succeeds beside the lock the program holds and
  // plays a second live process.
  ASSERT_EQ(::flock(other_fd, LOCK_SH | LOCK_NB), 0);
  remove_empty_fresh_folders();
  EXPECT_TRUE(fs::is_directory(made / "logs"));
  // The folder was let go by the clean-up just before, and the request finds it again through the
  // same take-over path as at the start.
  EXPECT_EQ(get_tmp_dir(), made);
  ::close(other_fd);
  // Nobody else holds a lock now, so the folder goes together with its empty "logs".
  remove_empty_fresh_folders();
  EXPECT_FALSE(fs::exists(made));
}

// The open-file limit that leaves the process `spare` more descriptors than
// it has open now: new descriptors take the lowest free numbers.
rlim_t limit_leaving(int spare) {
  // The numbers in use need not be contiguous, so adding `spare` to their count would not do; the
  // loop below has to look for gaps.
  std::set<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    open.insert(std::stoi(entry.path().filename().string()));
  int limit = 0;
  // With 0, 1, 2 and 5 open and a spare of 2, the loop counts 3 and 4 as free and stops at limit
  // 5. Descriptor 5 stays open above the limit, since a limit only affects new ones.
  for (int free = 0; free < spare; ++limit) free += open.count(limit) == 0 ? 1 : 0;
  return static_cast<rlim_t>(limit);
}

// Lowers the process's open-file limit while it lives.
class FileLimitScope {
 public:
  explicit FileLimitScope(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // Only the soft limit goes down. Keeping the hard limit lets the destructor raise the soft one
    // again without privileges.
    const rlimit low{limit, old_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~FileLimitScope() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  // A copy would put the old limit back a second time, perhaps while another scope still relies on
  // the lower one.
  FileLimitScope(const FileLimitScope&) = delete;
  FileLimitScope& operator=(const FileLimitScope&) = delete;

 private:
  rlimit old_{};
};

TEST_F(PathBizTest, TheCleanUpClearsMoreEarlierFoldersThanTheProcessMayOpen) {
  const fs::path base = tmp_.root();
  const std::string old_package = "PexaCloudDrive-3.1.0.exe";
  constexpr int kSpare = 16;  // descriptors left to the clean-up
  std::vector<fs::path> earlier;
  // Makes 64 folders against 16 spare descriptors, so a clean-up that kept one descriptor open per
  // folder would run out long before the end.
  for (int i = 0; i < 4 * kSpare; ++i) {
    char letters[7];
    // One letter and five digits give the six characters of a fresh folder's ending, for example
    // "f00063", and the seventh byte holds the terminator.
    std::snprintf(letters, sizeof letters, "f%05d", i);
    earlier.push_back(earlier_fresh_folder(base, letters, {old_package}));
  }
  // The shared name is usable here, so none of the 64 folders is taken over and all of them are
  // left for the clean-up.
  EXPECT_EQ(get_tmp_dir(), base / "tessel_vuder_tmp");
  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  RemoveFilesRes res;
  {
    // The inner block ends the low limit before the checks, which may need descriptors of their
    // own.
    const FileLimitScope limit(limit_leaving(kSpare));
    res = remove_files_with_suffix(std::nullopt);
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(res.listing_ok);
  EXPECT_EQ(res.failed, std::vector<std::string>{});
  // One package per folder, so the two counts must agree; a shortfall would mean that some folders
  // were silently passed over.
  EXPECT_EQ(res.removed.size(), earlier.size());
  std::vector<fs::path> left;
  for (const fs::path& dir : earlier)
    if (fs::exists(dir)) left.push_back(dir);
  EXPECT_EQ(left, std::vector<fs::path>{});
  EXPECT_EQ(capture.matching("[remove_files_with_suffix] earlier folder removed").size(),
            earlier.size());
}

// The folders on the way to the temporary folder: one that another account
// owns, or that group or others may write without the sticky bit, would let
// that account move the checked folder away and put its own in its place.
TEST_F(PathBizTest, NoFolderUnderAFolderThatAnotherAccountCanChange) {
  struct Row {
    const char* name;
    // The returned path need not exist; one row returns a path below a plain file.
    std::function<fs::path(const fs::path& root)> make;  // gives the temporary folder
    const char* refused;                                 // relative to root; "" when usable
    const char* reason;
    // Such a row is passed over alone when not run as root, so the remaining rows still count.
    bool needs_root;
    const char* resolved = nullptr;  // relative to root, when usable through links
  };
  // Parents made on the way keep their default mode; only the last folder gets `mode`, set
  // afterwards so that the umask cannot alter it.
  const auto folder = [](const fs::path& p, mode_t mode) {
    fs::create_directories(p);
    chmod_to(p, mode);
    return p;
  };
  // Folders to hold links: one of ours, one open to all, one open to all but
  // sticky; the folder the links lead to.
  const auto link_folders = [&](const fs::path& r) {
    folder(r / "a", 0755);
    folder(r / "open", 0777);
    folder(r / "sticky", 01777);
    return folder(r / "real", 0700);
  };
  const Row rows[] = {
      {"sticky and open to all", [&](auto& r) { return folder(r / "t", 01777); }, "", "", false},
      {"open to all", [&](auto& r) { return folder(r / "t", 0777); }, "t",
       "writable by group or others without the sticky bit", false},
      {"open to the group", [&](auto& r) { return folder(r / "t", 0770); }, "t",
       "writable by group or others without the sticky bit", false},
      {"a folder further up open to all",
       [&](auto& r) {
         // The temporary folder is private in this row. The one above it is at fault, and it is
         // the one the warning must name.
         folder(r / "up", 0777);
         return folder(r / "up" / "t", 0700);
       },
       "up", "writable by group or others without the sticky bit", false},
      {"a link into a folder open to all",
       [&](auto& r) {
         folder(r / "open", 0777);
         folder(r / "open" / "t", 0700);
         // The link sits in a good place and leads to a private folder, but the target lies inside
         // "open". The way is judged where the link leads, not only where it stands.
         fs::create_directory_symlink(r / "open" / "t", r / "t");
         return r / "t";
       },
       "open", "writable by group or others without the sticky bit", false},
      {"another account's",
       [&](auto& r) {
         // Sticky does not save this one: the owner of a sticky folder may still rename or remove
         // what others keep in it.
         const fs::path t = folder(r / "t", 01777);
         EXPECT_EQ(::chown(t.c_str(), 65534, 65534), 0);
         return t;
       },
       "t", "owned by uid 65534", true},
      // Links on the way count with the folders that hold them: another
      // account could put its own in their place.
      {"a link leading to a link in a folder open to all",
       [&](auto& r) {
         const fs::path real = link_folders(r);
         // The chain is a/l1, then open/l2, then real. Both ends are fine, so a check of the start
         // and the final target alone would miss the middle link.
         fs::create_directory_symlink(real, r / "open" / "l2");
         fs::create_directory_symlink(r / "open" / "l2", r / "a" / "l1");
         return r / "a" / "l1";
       },
       "open", "writable by group or others without the sticky bit", false},
      {"40 links, the 20th in a folder open to all",
       [&](auto& r) {
         const fs::path real = link_folders(r);
         // Linux follows at most 40 links in one lookup, so this chain is the longest that still
         // resolves, with the bad link in its middle. The callback chooses the folder that holds
         // link number i.
         return testing::link_chain(40, real, [&](int i) { return r / (i == 20 ? "open" : "a"); });
       },
       "open", "writable by group or others without the sticky bit", false},
      {"40 links, the 20th another account's in a sticky folder",
       [&](auto& r) {
         const fs::path real = link_folders(r);
         const fs::path first =
             testing::link_chain(40, real, [&](int i) { return r / (i == 20 ? "sticky" : "a"); });
         // lchown changes the link itself, where chown would follow it to the real folder. The
         // sticky folder passes, so the owner of the link is the sole reason for refusal.
         EXPECT_EQ(::lchown((r / "sticky" / "l20").c_str(), 65534, 65534), 0);
         return first;
       },
       "sticky/l20", "a link owned by uid 65534", true},
      // Its owner could put a folder or link in its place.
      {"below another account's file in a sticky folder",
       [&](auto& r) {
         link_folders(r);
         testing::write_file(r / "sticky" / "f", "");
         EXPECT_EQ(::chown((r / "sticky" / "f").c_str(), 65534, 65534), 0);
         // Nothing can exist below a file, yet the refusal must name the file's owner and not just
         // report a path that is no folder.
         return r / "sticky" / "f" / "sub";
       },
       "sticky/f", "owned by uid 65534", true},
      {"40 links that only this account can change",
       [&](auto& r) {
         const fs::path real = link_folders(r);
         // Odd links go into the sticky folder and even ones into "a". All belong to this account,
         // so even the longest chain is accepted and leads to "real".
         return testing::link_chain(40, real, [&](int i) { return r / (i % 2 ? "sticky" : "a"); });
       },
       "", "", false, "real"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && ::geteuid() != 0) continue;
    const fs::path root = tmp_.root() / row.name;
    fs::create_directory(root);
    const fs::path tmpdir = row.make(root);
    tmp_.set(tmpdir);
    testing::LogCapture capture;
    if (*row.refused == '\0') {
      // Every path is made from the folder the links lead to.
      const fs::path used = row.resolved ? root / row.resolved : tmpdir;
      EXPECT_EQ(get_tmp_dir(), used / "tessel_vuder_tmp");
      EXPECT_EQ(get_log_path("x.log"), used / "tessel_vuder_tmp" / "logs" / "x.log");
      EXPECT_TRUE(capture.matching("WARN]").empty());
      continue;
    }
    // The name with the user id is no way out here: it would lie in the same temporary folder and
    // be open to the same change. The answer is therefore an empty path.
    EXPECT_EQ(get_tmp_dir(), fs::path());
    EXPECT_EQ(get_log_path("x.log"), fs::path());
    EXPECT_EQ(get_private_dir("tessel_vuder_logs"), fs::path());
    EXPECT_FALSE(fs::exists(tmpdir / "tessel_vuder_tmp"));
    const std::string line = "\"" + (root / row.refused).string() + "\" cannot be used (" +
                             row.reason + "), and no private folder can be made";
    // Each of the two functions writes its refusal once, under its own tag, although get_log_path
    // met the same refusal in between.
    EXPECT_EQ(capture.matching("[get_tmp_dir] " + line).size(), 1u);
    EXPECT_EQ(capture.matching("[get_private_dir] " + line).size(), 1u);
  }
}

// Everything below `root`, links not followed.
std::set<fs::path> everything_below(const fs::path& root) {
  // A set makes the later comparison independent of listing order.
  std::set<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.insert(entry.path());
  return out;
}

TEST_F(PathBizTest, ARefusedWayLeavesNoneOfTheFoldersTheWalkMade) {
  struct Row {
    const char* name;
    // Gives the temporary folder: missing folders on the way, then a refusal.
    std::function<fs::path(const fs::path& root)> make;
    bool needs_root;
  };
  const auto folder = [](const fs::path& p, mode_t mode) {
    fs::create_directories(p);
    chmod_to(p, mode);
    return p;
  };
  const Row rows[] = {
      {"back up into another account's folder",
       [&](auto& r) {
         const fs::path other = folder(r / "other", 0755);
         EXPECT_EQ(::chown(other.c_str(), 65534, 65534), 0);
         // The walk has to make n1 and n2 before it can step back up through "..", and meets the
         // refusal only afterwards, with two folders of its own to take away again.
         return r / "n1" / "n2" / ".." / ".." / "other" / "t";
       },
       true},
      {"back up into a folder open to all",
       [&](auto& r) {
         folder(r / "open", 0777);
         return r / "n1" / "n2" / ".." / ".." / "open" / "t";
       },
       false},
      {"longer than the path limit",
       [&](auto& r) {
         fs::path way = r;
         // Each part takes 251 bytes with its slash. With a PATH_MAX of 4096 that is 16 + 2 = 18
         // parts, or 4518 bytes, past the limit whatever the root, while each name stays under the
         // usual 255-byte limit.
         for (int i = 0; i < PATH_MAX / 251 + 2; ++i) way /= std::string(250, 'n');
         return way;
       },
       false},
      {"back up to another account's link",
       [&](auto& r) {
         folder(r / "sticky", 01777);
         fs::create_directory_symlink(folder(r / "real", 0700), r / "sticky" / "l");
         // The sticky folder is acceptable in itself; the link's owner causes the refusal, after
         // n1 has already been made.
         EXPECT_EQ(::lchown((r / "sticky" / "l").c_str(), 65534, 65534), 0);
         return r / "n1" / ".." / "sticky" / "l" / "t";
       },
       true},
      {"back up below another account's file",
       [&](auto& r) {
         folder(r / "sticky", 01777);
         testing::write_file(r / "sticky" / "f", "");
         EXPECT_EQ(::chown((r / "sticky" / "f").c_str(), 65534, 65534), 0);
         return r / "n1" / ".." / "sticky" / "f" / "sub";
       },
       true},
      {"back up to 41 links",
       [&](auto& r) {
         const fs::path real = folder(r / "real", 0700);
         const fs::path first =
             testing::link_chain(41, real, [&](int) { return folder(r / "a", 0755); });
         // One link more than Linux follows. The path is made relative first because appending an
         // absolute path with "/" would replace everything before it, and the detour through n1
         // would be lost.
         return r / "n1" / ".." / first.lexically_relative(r) / "t";
       },
       false},
      {"a link to missing folders, then a folder open to all",
       [&](auto& r) {
         folder(r / "open", 0777);
         // A link may be created before its target exists. Here the missing folders are named
         // inside the link, so the walk makes them while resolving it and not while reading the
         // temporary path itself.
         fs::create_directory_symlink(r / "m1" / "m2" / ".." / ".." / "open", r / "l");
         return r / "l" / "t";
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && ::geteuid() != 0) continue;
    const fs::path root = tmp_.root() / row.name;
    fs::create_directory(root);
    tmp_.set(row.make(root));
    // Taken after the row has built its tree, so any difference found later was left by the three
    // requests below.
    const auto before = everything_below(root);
    EXPECT_EQ(get_tmp_dir(), fs::path());
    EXPECT_EQ(get_log_path("x.log"), fs::path());
    EXPECT_EQ(get_private_dir("tessel_vuder_logs"), fs::path());
    // One comparison covers all three requests, so a folder left behind by any of them shows up
    // here.
    EXPECT_EQ(everything_below(root), before);
  }
}

TEST_F(PathBizTest, WithoutAPrivateFolderThereIsNoFolderAtAll) {
  // A temporary folder below a regular file: nothing can be made there, and
  // nothing is used in its place.
  testing::write_file(tmp_.root() / "plain", "");
  tmp_.set(tmp_.root() / "plain" / "sub");
  testing::LogCapture capture;
  EXPECT_EQ(get_tmp_dir(), fs::path());
  EXPECT_EQ(get_tmp_path("p.exe"), fs::path());
  EXPECT_EQ(get_log_path("x.log"), fs::path());
  // Two lines for three requests: the refusal is not logged afresh each time.
  EXPECT_EQ(capture.matching("and no private folder can be made").size(), 2u);
}

// What a package file on disk may be: only a regular file of this account,
// with one link, that group and others cannot write.
TEST_F(PathBizTest, APackageFileMustBeARegularFileOfThisAccountThatNobodyElseCanWrite) {
  const fs::path dir = tmp_.root();
  struct Row {
    const char* name;
    std::function<fs::path()> make;
    // No value means that the file is acceptable; otherwise the text must match exactly.
    std::optional<std::string> reason;
    bool needs_root;
  };
  const Row rows[] = {
      {"own file",
       [&] {
         testing::write_file(dir / "own", "x");
         // Reading by others is allowed; the check concerns who can change the file.
         chmod_to(dir / "own", 0644);
         return dir / "own";
       },
       std::nullopt, false},
      {"group writable",
       [&] {
         testing::write_file(dir / "gw", "x");
         // Write permission alone is enough for refusal: the group cannot even read this file.
         chmod_to(dir / "gw", 0620);
         return dir / "gw";
       },
       "writable by group or others", false},
      {"others writable",
       [&] {
         testing::write_file(dir / "ow", "x");
         chmod_to(dir / "ow", 0602);
         return dir / "ow";
       },
       "writable by group or others", false},
      {"two links",
       [&] {
         testing::write_file(dir / "linked", "x");
         chmod_to(dir / "linked", 0600);
         // The second name refers to the same file, which raises its link count to 2. The mode is
         // private, so the count is the only thing left to object to.
         fs::create_hard_link(dir / "linked", dir / "linked-too");
         return dir / "linked";
       },
       "has 2 links", false},
      {"a folder",
       [&] {
         fs::create_directory(dir / "folder");
         return dir / "folder";
       },
       "a folder", false},
      {"another account's",
       [&] {
         testing::write_file(dir / "theirs", "x");
         chmod_to(dir / "theirs", 0600);
         EXPECT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
         return dir / "theirs";
       },
       "owned by uid 65534", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && ::geteuid() != 0) continue;
    const fs::path p = row.make();
    // The check takes a descriptor, so it judges the file that was opened and not whatever has the
    // name later. A read-only open also works on a folder, which lets that row reach the check.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unsafe_file_reason(fd), row.reason);
    ::close(fd);
  }
}

TEST_F(PathBizTest, LogPathKeepsFileNamesThatAreNotValidText) {
  // The byte 0xFF never occurs in UTF-8, so any detour through checked text would change or reject
  // this name.
  const fs::path base = tmp_.root() / "bad\xff-name";
  tmp_.set(base);
  const fs::path path = get_log_path("x.log");
  // Compares the raw bytes, where a replaced character would show.
  EXPECT_EQ(path.native(), base.native() + "/tessel_vuder_tmp/logs/x.log");
  EXPECT_TRUE(fs::is_directory(base / "tessel_vuder_tmp" / "logs"));
}

TEST_F(PathBizTest, RemovesOnlyOldPackagesAndReportsEveryStep) {
  const fs::path dir = get_tmp_dir();
  // The names differ in one respect at a time: version, case of the ending, case of the prefix,
  // ".tmp" and a foreign prefix. Matching is case-sensitive, so ".EXE" and "pexaclouddrive" stay.
  for (const char* name :
       {"PexaCloudDrive-3.1.0.exe", "PexaCloudDrive-3.2.0.exe", "PexaCloudDrive-3.1.0.EXE",
        "pexaclouddrive-3.1.0.exe", "PexaCloudDrive-3.1.0.exe.tmp", "PexaCloudDrive-3.2.0.exe.tmp",
        "PexaCloudDrive-3.1.0.EXE.tmp", "Other-1.0.exe"}) {
    testing::write_file(dir / name, "package");
  }
  // Prefix and ending fit, but it is a folder, so it must be left alone.
  fs::create_directory(dir / "PexaCloudDrive.exe");
  testing::write_file(tmp_.root() / "elsewhere.bin", "package");
  // A link is judged by what it leads to: this one reaches a regular file and is removed as a
  // package, while the next one leads nowhere and stays.
  fs::create_symlink(tmp_.root() / "elsewhere.bin", dir / "PexaCloudDrive-link.exe");
  fs::create_symlink(tmp_.root() / "missing.bin", dir / "PexaCloudDrive-dangling.exe");

  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  // The name protects one exact file; the ".tmp" of the same release is not covered by it.
  const RemoveFilesRes res = remove_files_with_suffix(std::string("PexaCloudDrive-3.2.0.exe"));
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "准备清除旧包~~~~\n");
  EXPECT_TRUE(res.listing_ok);
  auto removed = res.removed;
  std::sort(removed.begin(), removed.end());
  // Partial downloads are stale by the time of a clean-up, the current
  // release's included: its download starts afresh.
  EXPECT_EQ(removed, (std::vector<std::string>{
                         "\"PexaCloudDrive-3.1.0.exe\"", "\"PexaCloudDrive-3.1.0.exe.tmp\"",
                         "\"PexaCloudDrive-3.2.0.exe.tmp\"", "\"PexaCloudDrive-link.exe\""}));
  // Entries that are passed over do not count as failures.
  EXPECT_TRUE(res.failed.empty());
  for (const char* kept :
       {"PexaCloudDrive-3.2.0.exe", "PexaCloudDrive-3.1.0.EXE", "pexaclouddrive-3.1.0.exe",
        "PexaCloudDrive-3.1.0.EXE.tmp", "Other-1.0.exe", "PexaCloudDrive.exe"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(dir / "PexaCloudDrive-3.1.0.exe"));
  EXPECT_FALSE(fs::exists(dir / "PexaCloudDrive-3.1.0.exe.tmp"));
  EXPECT_FALSE(fs::exists(dir / "PexaCloudDrive-3.2.0.exe.tmp"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "PexaCloudDrive-link.exe")));
  EXPECT_TRUE(fs::exists(tmp_.root() / "elsewhere.bin"));  // the link went, not its target
  // Asks about the link itself; fs::exists would follow it to the missing target and answer false
  // even though the link is still there.
  EXPECT_TRUE(fs::is_symlink(dir / "PexaCloudDrive-dangling.exe"));

  // Holds the opening quote only; each expected line adds its own ending and the closing quote.
  const std::string q = "\"" + dir.string();
  EXPECT_EQ(capture
                .matching("[remove_files_with_suffix] read to read_dir  dir_path: " + q +
                          "\"  suffix exe")
                .size(),
            1u);
  EXPECT_EQ(capture
                .matching("INFO][tessel_vuder::utils::path_biz] 文件移除success! " + q +
                          "/PexaCloudDrive-3.1.0.exe\"")
                .size(),
            1u);
  EXPECT_EQ(capture
                .matching("DEBUG][tessel_vuder::utils::path_biz] 命中目标文件，跳过删除!!!! " + q +
                          "/PexaCloudDrive-3.2.0.exe\"")
                .size(),
            1u);
  EXPECT_EQ(capture
                .matching("] \"Other-1.0.exe\"文件前缀不为PexaCloudDrive，跳过删除!!!! " + q +
                          "/Other-1.0.exe\"")
                .size(),
            1u);
  const auto summary =
      capture.matching("INFO][tessel_vuder::utils::path_biz] 清除旧包完成， used: ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_TRUE(summary[0].ends_with(" 排除文件名 \"PexaCloudDrive-3.2.0.exe\"")) << summary[0];
  // Skipping a file is routine and must not raise a warning.
  EXPECT_EQ(capture.matching("WARN]").size(), 0u);
}

TEST_F(PathBizTest, AnEntryWhoseTypeCannotBeReadIsReportedAndTheCleanUpGoesOn) {
  const fs::path dir = get_tmp_dir();
  // Links that lead round in circles: their type cannot be read. Packages on
  // either side of them in the listing are removed all the same.
  fs::create_symlink(dir / "PexaCloudDrive-loop-b.exe", dir / "PexaCloudDrive-loop-a.exe");
  // Closes the circle: a leads to b and b back to a, so asking for the type of either one fails
  // with ELOOP, error 40 on Linux.
  fs::create_symlink(dir / "PexaCloudDrive-loop-a.exe", dir / "PexaCloudDrive-loop-b.exe");
  for (int i = 0; i < 6; ++i) {
    testing::write_file(dir / ("PexaCloudDrive-3.0." + std::to_string(i) + ".exe"), "old");
  }
  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  const RemoveFilesRes res = remove_files_with_suffix(std::nullopt);
  ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(res.listing_ok);
  EXPECT_EQ(res.removed.size(), 6u);
  const std::string reason = "Too many levels of symbolic links (os error 40)";
  // One entry for each link. The text carries no file name, so both are equal and their order does
  // not matter.
  EXPECT_EQ(res.failed, (std::vector<std::string>(2, "entry_fail: " + reason)));
  EXPECT_EQ(capture
                .matching("WARN][tessel_vuder::utils::path_biz] [remove_files_with_suffix] "
                          "entry_res err!!! reason: " +
                          reason)
                .size(),
            2u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(fs::exists(dir / ("PexaCloudDrive-3.0." + std::to_string(i) + ".exe"))) << i;
  }
  // An entry whose type is unknown is reported but not removed.
  EXPECT_TRUE(fs::is_symlink(dir / "PexaCloudDrive-loop-a.exe"));
}

TEST_F(PathBizTest, SummaryIsLoggedAlsoWhenNothingMatchesOrTheFolderCannotBeListed) {
  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  // No name to spare, which the summary shows as None. An empty folder is a success with two empty
  // lists.
  const RemoveFilesRes empty = remove_files_with_suffix(std::nullopt);
  EXPECT_TRUE(empty.listing_ok);
  EXPECT_TRUE(empty.removed.empty() && empty.failed.empty());
  auto summary = capture.matching("清除旧包完成， used: ");
  ASSERT_EQ(summary.size(), 1u);
  // The tuple holds listing_ok, removed and failed in that order.
  EXPECT_TRUE(summary[0].ends_with("ms, res: (true, [], []) 排除文件名 None")) << summary[0];

  // A temporary folder below a regular file cannot be listed.
  capture.clear();
  testing::write_file(tmp_.root() / "plain", "");
  tmp_.set(tmp_.root() / "plain" / "sub");
  const RemoveFilesRes unlisted = remove_files_with_suffix(std::nullopt);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(unlisted.listing_ok);
  EXPECT_TRUE(unlisted.removed.empty());
  ASSERT_EQ(unlisted.failed.size(), 1u);
  // (No private folder can be had there: the folder is none at all.)
  const std::string detail = "No such file or directory (os error 2)";
  // The detail is error 2, not the "not a directory" error that the path below the plain file
  // would give: the program has an empty path here, and opening that fails with "no such file".
  EXPECT_EQ(unlisted.failed[0], "read_dir_res is err!! detail: " + detail);
  EXPECT_EQ(capture
                .matching("WARN][tessel_vuder::utils::path_biz] [remove_files_with_suffix] "
                          "read_dir_res is err!! detail: " +
                          detail)
                .size(),
            1u);
  summary = capture.matching("清除旧包完成， used: ");
  // The early failure must still end in one summary line, counted afresh since the capture was
  // cleared.
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("res: (false, [], [\"read_dir_res is err!! detail: " + detail + "\"])"),
            std::string::npos)
      << summary[0];
}

}  // namespace
}  // namespace tessel_vuder::utils::path_biz
