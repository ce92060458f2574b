#include "utils/path_biz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "log_capture.h"
#include "service_harness.h"
#include "tmpdir_scope.h"

namespace tessel_vuder::utils::path_biz {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class PathBizTest : public ::testing::Test {
 protected:
  testing::TmpdirScope tmp_;
};

TEST_F(PathBizTest, CreatesPrivateFoldersWithTheirMissingParents) {
  const fs::path base = tmp_.root() / "a" / "b";
  tmp_.set(base);
  EXPECT_EQ(get_tmp_dir(), base / "tessel_vuder_tmp");
  EXPECT_EQ(get_log_path("x.log"), base / "tessel_vuder_tmp" / "logs" / "x.log");
  EXPECT_EQ(get_tmp_path("p.exe"), base / "tessel_vuder_tmp" / "p.exe");
  for (const fs::path& dir :
       {tmp_.root() / "a", base, base / "tessel_vuder_tmp", base / "tessel_vuder_tmp" / "logs"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

// What another account, or an earlier mistake, may have left where the shared
// folder belongs; each row says whether the program may still use it.
struct PlantedRow {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& shared)> plant;
  bool usable;
  const char* reason;  // in the warning line when it is refused
};

void chmod_to(const fs::path& p, mode_t mode) {
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

const PlantedRow kPlantedRows[] = {
    {"PrivateFolder", [](auto&, const fs::path& s) { fs::create_directory(s); }, true, ""},
    {"ReadableByOthers",
     [](auto&, const fs::path& s) {
       fs::create_directories(s / "logs");
       chmod_to(s, 0755);
       chmod_to(s / "logs", 0755);
     },
     true, ""},
    {"AFile", [](auto&, const fs::path& s) { testing::write_file(s, ""); }, false, "not a folder"},
    {"ALinkToAFolderOfOurs",
     [](const fs::path& r, const fs::path& s) {
       fs::create_directory(r / "elsewhere");
       chmod_to(r / "elsewhere", 0700);
       fs::create_directory_symlink(r / "elsewhere", s);
     },
     false, "a link"},
    {"WritableByOthers",
     [](auto&, const fs::path& s) {
       fs::create_directory(s);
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
  const fs::path fallback = tmp_.root() / ("tessel_vuder_tmp-" + std::to_string(::geteuid()));
  EXPECT_EQ(fallback_tmp_dir(), fallback);
  for (const auto& row : kPlantedRows) {
    SCOPED_TRACE(row.name);
    const fs::path root = tmp_.root() / row.name;
    fs::create_directory(root);
    tmp_.set(root);
    const fs::path shared = root / "tessel_vuder_tmp";
    const fs::path own = root / ("tessel_vuder_tmp-" + std::to_string(::geteuid()));
    row.plant(root, shared);

    testing::LogCapture capture;
    const fs::path expected = row.usable ? shared : own;
    EXPECT_EQ(get_tmp_dir(), expected);
    EXPECT_EQ(get_log_path("x.log"), expected / "logs" / "x.log");
    EXPECT_EQ(get_tmp_path("p.exe"), expected / "p.exe");
    const auto warnings = capture.matching("[get_tmp_dir] ");
    if (row.usable) {
      EXPECT_TRUE(warnings.empty());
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
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  // A temporary folder that every account may write, as /tmp is.
  chmod_to(tmp_.root(), 01777);
  const fs::path shared = tmp_.root() / "tessel_vuder_tmp";
  fs::create_directories(shared / "logs");
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  EXPECT_EQ(get_tmp_dir(), fallback_tmp_dir());

  // Its own folder given away too: a fresh private folder, never the shared
  // temporary folder itself, whose "logs" another account may have made.
  ASSERT_EQ(::chown(fallback_tmp_dir().c_str(), 65534, 65534), 0);
  fs::create_directory(tmp_.root() / "logs");
  ASSERT_EQ(::chown((tmp_.root() / "logs").c_str(), 65534, 65534), 0);
  testing::LogCapture capture;
  const fs::path fresh = get_tmp_dir();
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh, tmp_.root());
  EXPECT_EQ(fresh.parent_path(), tmp_.root());
  const std::string prefix = "tessel_vuder_tmp-" + std::to_string(::geteuid()) + "-";
  EXPECT_TRUE(fresh.filename().string().starts_with(prefix)) << fresh;
  EXPECT_EQ(fresh.filename().string().size(), prefix.size() + 6) << fresh;
  struct stat st {};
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
  const fs::path next = get_tmp_dir();
  EXPECT_NE(next, fresh);
  EXPECT_EQ(mode_of(next), 0700u);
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
  EXPECT_EQ(capture.matching("and no private folder can be made").size(), 2u);
}

// What a package file on disk may be: only a regular file of this account,
// with one link, that group and others cannot write.
TEST_F(PathBizTest, APackageFileMustBeARegularFileOfThisAccountThatNobodyElseCanWrite) {
  const fs::path dir = tmp_.root();
  struct Row {
    const char* name;
    std::function<fs::path()> make;
    std::optional<std::string> reason;
    bool needs_root;
  };
  const Row rows[] = {
      {"own file",
       [&] {
         testing::write_file(dir / "own", "x");
         chmod_to(dir / "own", 0644);
         return dir / "own";
       },
       std::nullopt, false},
      {"group writable",
       [&] {
         testing::write_file(dir / "gw", "x");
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
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unsafe_file_reason(fd), row.reason);
    ::close(fd);
  }
}

TEST_F(PathBizTest, LogPathKeepsFileNamesThatAreNotValidText) {
  const fs::path base = tmp_.root() / "bad\xff-name";
  tmp_.set(base);
  const fs::path path = get_log_path("x.log");
  EXPECT_EQ(path.native(), base.native() + "/tessel_vuder_tmp/logs/x.log");
  EXPECT_TRUE(fs::is_directory(base / "tessel_vuder_tmp" / "logs"));
}

TEST_F(PathBizTest, RemovesOnlyOldPackagesAndReportsEveryStep) {
  const fs::path dir = get_tmp_dir();
  for (const char* name :
       {"PexaCloudDrive-3.1.0.exe", "PexaCloudDrive-3.2.0.exe", "PexaCloudDrive-3.1.0.EXE",
        "pexaclouddrive-3.1.0.exe", "PexaCloudDrive-3.1.0.exe.tmp", "PexaCloudDrive-3.2.0.exe.tmp",
        "PexaCloudDrive-3.1.0.EXE.tmp", "Other-1.0.exe"}) {
    testing::write_file(dir / name, "package");
  }
  fs::create_directory(dir / "PexaCloudDrive.exe");
  testing::write_file(tmp_.root() / "elsewhere.bin", "package");
  fs::create_symlink(tmp_.root() / "elsewhere.bin", dir / "PexaCloudDrive-link.exe");
  fs::create_symlink(tmp_.root() / "missing.bin", dir / "PexaCloudDrive-dangling.exe");

  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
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
  EXPECT_TRUE(fs::is_symlink(dir / "PexaCloudDrive-dangling.exe"));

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
  EXPECT_EQ(capture.matching("WARN]").size(), 0u);
}

TEST_F(PathBizTest, AnEntryWhoseTypeCannotBeReadIsReportedAndTheCleanUpGoesOn) {
  const fs::path dir = get_tmp_dir();
  // Links that lead round in circles: their type cannot be read. Packages on
  // either side of them in the listing are removed all the same.
  fs::create_symlink(dir / "PexaCloudDrive-loop-b.exe", dir / "PexaCloudDrive-loop-a.exe");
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
  EXPECT_TRUE(fs::is_symlink(dir / "PexaCloudDrive-loop-a.exe"));
}

TEST_F(PathBizTest, SummaryIsLoggedAlsoWhenNothingMatchesOrTheFolderCannotBeListed) {
  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  const RemoveFilesRes empty = remove_files_with_suffix(std::nullopt);
  EXPECT_TRUE(empty.listing_ok);
  EXPECT_TRUE(empty.removed.empty() && empty.failed.empty());
  auto summary = capture.matching("清除旧包完成， used: ");
  ASSERT_EQ(summary.size(), 1u);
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
  EXPECT_EQ(unlisted.failed[0], "read_dir_res is err!! detail: " + detail);
  EXPECT_EQ(capture
                .matching("WARN][tessel_vuder::utils::path_biz] [remove_files_with_suffix] "
                          "read_dir_res is err!! detail: " +
                          detail)
                .size(),
            1u);
  summary = capture.matching("清除旧包完成， used: ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("res: (false, [], [\"read_dir_res is err!! detail: " + detail + "\"])"),
            std::string::npos)
      << summary[0];
}

}  // namespace
}  // namespace tessel_vuder::utils::path_biz
