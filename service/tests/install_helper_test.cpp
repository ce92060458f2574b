/*
 * Drives restart_flag_file through creation, repetition, deletion and two failures, and compares
 * its returned pair of path and outcome with the disk, standard output and captured log. The
 * fixture gives each test its own temporary folder, so the expected path is built by the test
 * itself rather than taken from the call. Log lines collect in the capture until it is cleared.
 */
#include "updater/install_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "log_capture.h"
#include "service_harness.h"
#include "tmpdir_scope.h"

namespace tessel_vuder::updater::install_helper {
namespace {

namespace fs = std::filesystem;

class RestartFlagFileTest : public ::testing::Test {
 protected:
  fs::path flag() const {
    return tmp_.root() / "tessel_vuder_tmp" / "logs" / "dodizezav-app-restart.log";
  }
  testing::TmpdirScope tmp_;
  testing::LogCapture capture_;
};

TEST_F(RestartFlagFileTest, CreateAndDeleteReportWhetherTheyChangedAnything) {
  const struct {
    bool create;
    bool done;
    const char* log_line;  // nullptr: no log line
  } steps[] = {
      {true, true,
       "DEBUG][tessel_vuder::updater::install_helper] 创建 restart_flag_file 成功? true"},
      {true, false, nullptr},
      {false, true,
       "DEBUG][tessel_vuder::updater::install_helper] 删除 restart_flag_file 成功? true"},
      {false, false, nullptr},
  };
  // The steps share one file and depend on their order: the second creation must find the file
  // made by the first, and the second deletion must find it gone.
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.create ? "create" : "delete") +
                 (step.done ? " done" : " not done"));
    // Without clearing, the line logged by an earlier step would be counted again for this one.
    capture_.clear();
    ::testing::internal::CaptureStdout();
    const auto [path, done] = restart_flag_file(step.create);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(path, flag().string());
    EXPECT_EQ(done, step.done);
    const auto lines = capture_.lines();
    if (step.log_line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(step.log_line), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // This holds for the unchanged steps too: a repeated creation leaves the file there, a
    // repeated deletion leaves it absent.
    EXPECT_EQ(fs::exists(flag()), step.create);
    if (step.create) {
      struct stat st {};
      ASSERT_EQ(::stat(flag().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(st.st_size, 0);
    }
  }
}

TEST_F(RestartFlagFileTest, ALinkInThePlaceOfTheFileIsNeitherFollowedNorReplaced) {
  fs::create_directories(flag().parent_path());
  // The link dangles, since nothing creates "target". Opening the path through the link would
  // create that file, which the check below would notice.
  fs::create_symlink(tmp_.root() / "target", flag());
  const auto [path, done] = restart_flag_file(true);
  EXPECT_FALSE(done);
  EXPECT_FALSE(fs::exists(tmp_.root() / "target"));
  EXPECT_TRUE(fs::is_symlink(flag()));
}

TEST_F(RestartFlagFileTest, AFolderThatCannotBeWrittenGivesFalseAndPrintsTheError) {
  // A temporary folder below a regular file: no private folder can be had
  // there, and the flag file has no place at all.
  testing::write_file(tmp_.root() / "plain", "");
  tmp_.set(tmp_.root() / "plain" / "sub");

  ::testing::internal::CaptureStdout();
  const auto [got_path, done] = restart_flag_file(true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // With no folder there is no path to return, and the printed error shows the same empty path.
  EXPECT_EQ(got_path, "");
  EXPECT_FALSE(done);
  EXPECT_EQ(out,
            "create_new_file expect Error!!! No such file or directory (os error 2) path: \"\"\n");
  // The folders' own warnings, then the outcome.
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(lines[i].find("WARN][tessel_vuder::utils::path_biz] [get_tmp_dir] "),
              std::string::npos)
        << lines[i];
    EXPECT_TRUE(lines[i].ends_with("and no private folder can be made")) << lines[i];
  }
  EXPECT_TRUE(lines[2].ends_with("] 创建 restart_flag_file 成功? false")) << lines[2];
}

}  // namespace
}  // namespace tessel_vuder::updater::install_helper
