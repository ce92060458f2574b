#include "utils/path_biz.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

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
  EXPECT_EQ(get_log_path("x.log"), (base / "tessel_vuder_tmp" / "logs" / "x.log").string());
  EXPECT_EQ(get_tmp_path("p.exe"), base / "tessel_vuder_tmp" / "p.exe");
  for (const fs::path& dir :
       {tmp_.root() / "a", base, base / "tessel_vuder_tmp", base / "tessel_vuder_tmp" / "logs"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

TEST_F(PathBizTest, ExistingPathsAreTakenAsTheyAreAndFailuresFallBack) {
  // A file named like the folder is given anyway; the log folder below it
  // cannot be made, so log files fall back to it.
  testing::write_file(tmp_.root() / "tessel_vuder_tmp", "");
  EXPECT_EQ(get_tmp_dir(), tmp_.root() / "tessel_vuder_tmp");
  EXPECT_EQ(get_log_path("x.log"), (tmp_.root() / "tessel_vuder_tmp" / "x.log").string());

  // A temporary folder below a regular file: nothing can be made there.
  testing::write_file(tmp_.root() / "plain", "");
  tmp_.set(tmp_.root() / "plain" / "sub");
  EXPECT_EQ(get_tmp_dir(), tmp_.root() / "plain" / "sub");
  EXPECT_EQ(get_log_path("x.log"), (tmp_.root() / "plain" / "sub" / "x.log").string());
}

TEST_F(PathBizTest, RemovesOnlyOldPackagesAndReportsEveryStep) {
  const fs::path dir = get_tmp_dir();
  for (const char* name :
       {"PexaCloudDrive-3.1.0.exe", "PexaCloudDrive-3.2.0.exe", "PexaCloudDrive-3.1.0.EXE",
        "pexaclouddrive-3.1.0.exe", "PexaCloudDrive-3.1.0.exe.tmp", "Other-1.0.exe"}) {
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
  EXPECT_EQ(removed, (std::vector<std::string>{"\"PexaCloudDrive-3.1.0.exe\"",
                                               "\"PexaCloudDrive-link.exe\""}));
  EXPECT_TRUE(res.failed.empty());
  for (const char* kept :
       {"PexaCloudDrive-3.2.0.exe", "PexaCloudDrive-3.1.0.EXE", "pexaclouddrive-3.1.0.exe",
        "PexaCloudDrive-3.1.0.exe.tmp", "Other-1.0.exe", "PexaCloudDrive.exe"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(dir / "PexaCloudDrive-3.1.0.exe"));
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

TEST_F(PathBizTest, SummaryIsLoggedAlsoWhenNothingMatchesOrTheFolderCannotBeListed) {
  testing::LogCapture capture;
  ::testing::internal::CaptureStdout();
  const RemoveFilesRes empty = remove_files_with_suffix(std::nullopt);
  EXPECT_TRUE(empty.listing_ok);
  EXPECT_TRUE(empty.removed.empty() && empty.failed.empty());
  auto summary = capture.matching("清除旧包完成， used: ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_TRUE(summary[0].ends_with("ms, res: (true, [], []) 排除文件名 None")) << summary[0];

  // A file in the folder's place cannot be listed.
  capture.clear();
  fs::remove_all(tmp_.root() / "tessel_vuder_tmp");
  testing::write_file(tmp_.root() / "tessel_vuder_tmp", "");
  const RemoveFilesRes unlisted = remove_files_with_suffix(std::nullopt);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(unlisted.listing_ok);
  EXPECT_TRUE(unlisted.removed.empty());
  ASSERT_EQ(unlisted.failed.size(), 1u);
  EXPECT_EQ(unlisted.failed[0], "read_dir_res is err!! detail: Not a directory (os error 20)");
  EXPECT_EQ(capture
                .matching("WARN][tessel_vuder::utils::path_biz] [remove_files_with_suffix] "
                          "read_dir_res is err!! detail: Not a directory (os error 20)")
                .size(),
            1u);
  summary = capture.matching("清除旧包完成， used: ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(
      summary[0].find(
          "res: (false, [], [\"read_dir_res is err!! detail: Not a directory (os error 20)\"])"),
      std::string::npos)
      << summary[0];
}

}  // namespace
}  // namespace tessel_vuder::utils::path_biz
