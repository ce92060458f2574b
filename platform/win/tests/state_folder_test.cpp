/*
 * Checks where the state folder is placed, which permissions it gets and how a blocked path is
 * reported. Each test steers the lookup through process-wide environment variables, pointing them
 * into a temporary folder that the fixture creates beforehand and deletes afterwards. The calls
 * return either a path or an error code, and the last-error value is checked beside them.
 */
#include "pexa/win/state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// If stat fails, the zeroed struct yields mode 0, so a comparison with 0700 fails as well.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Points the state variables at a fresh temporary folder for each test.
class StateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/pexa-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_base = tmpl;
  }
  void TearDown() override {
    ::unsetenv(kStandinRootEnv);
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(m_base);
  }
  fs::path m_base;
};

TEST_F(StateFolderTest, VariableMovesStateAndNewFoldersArePrivate) {
  fs::path root = m_base / "a" / "b";
  ::setenv(kStandinRootEnv, root.c_str(), 1);
  auto got = StandinSubfolder("registry");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, root / "registry");
  EXPECT_EQ(ModeOf(m_base / "a"), 0700u);
  EXPECT_EQ(ModeOf(root), 0700u);
  EXPECT_EQ(ModeOf(*got), 0700u);
  EXPECT_EQ(GetLastError(), error::kSuccess);
}

TEST_F(StateFolderTest, DefaultLivesUnderRuntimeFolderAndIsNarrowed) {
  ::unsetenv(kStandinRootEnv);
  ::setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
  fs::path expected = m_base / "pexa-standin";
  // Made beforehand and opened to 0755, so the test covers narrowing an existing folder, not
  // creating one.
  fs::create_directory(expected);
  ::chmod(expected.c_str(), 0755);
  auto got = StandinRoot();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(ModeOf(expected), 0700u);
}

TEST_F(StateFolderTest, FileInTheWayIsAnError) {
  fs::path root = m_base / "file";
  std::fclose(std::fopen(root.c_str(), "w"));
  ::setenv(kStandinRootEnv, root.c_str(), 1);
  auto got = StandinRoot();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), error::kPathNotFound);
  EXPECT_EQ(GetLastError(), error::kPathNotFound);
}

}  // namespace
}  // namespace pexa::win
