/*
 * Exercises directory enumeration on a real folder tree, and the message of the exception built
 * from a Windows error code. The fixture lays out a file, a subfolder and two symlinks before each
 * of its tests and deletes them afterwards. One test drains the entries and compares kinds and
 * identities; the other makes opening fail, through unsuitable paths or injected errno values.
 */
#include "pexa/win/directory_enumeration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pexa/win/io_faults.h"
#include "pexa/win/system_error.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

class DirectoryEnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from sharing a tree.
    root_ = fs::temp_directory_path() / ("pexa_enum_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "file.txt");
    fs::create_directory_symlink(root_ / "sub", root_ / "to_sub");
    // The target is never created, so this link is expected to list as a non-folder, while to_sub
    // takes the kind of the folder it points to.
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  }
  void TearDown() override {
    ClearIoFaults();
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(DirectoryEnumerationTest, EntriesAndKinds) {
  DirectoryEnumeration e;
  ASSERT_EQ(e.Open(root_.string()), error::kSuccess);
  // A map makes the comparison independent of the order in which entries arrive, but it would also
  // hide a name returned twice.
  std::map<std::string, bool> seen;
  while (auto entry = e.Next()) seen[std::string(entry->name)] = entry->isDirectory;
  const std::map<std::string, bool> expected = {
      {".", true}, {"..", true}, {"sub", true}, {"to_sub", true}, {"file.txt", false},
      {"dangling", false}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(e.Identity(), IdentityOf(root_.c_str()));
  EXPECT_EQ(IdentityOf((root_ / "to_sub").c_str()), IdentityOf((root_ / "sub").c_str()));
}

TEST_F(DirectoryEnumerationTest, OpenFailures) {
  const struct {
    std::string path;
    int injected;
    WinError code;
  } cases[] = {
      {(root_ / "missing").string(), 0, error::kPathNotFound},
      {(root_ / "file.txt").string(), 0, error::kPathNotFound},
      {(root_ / "sub").string(), EACCES, error::kAccessDenied},
      {(root_ / "sub").string(), EPERM, error::kAccessDenied},
      {(root_ / "sub").string(), EMFILE, WinErrorFromErrno(EMFILE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.injected));
    // The count of 1 lets this case's Open use the fault up, so the next case on the same folder
    // meets its own errno.
    if (c.injected != 0) InjectIoFault(IoCall::OpenDir, c.path, 1, c.injected);
    DirectoryEnumeration e;
    EXPECT_EQ(e.Open(c.path), c.code);
    EXPECT_FALSE(e.IsOpen());
    EXPECT_FALSE(e.Next().has_value());
  }
}

TEST(WindowsErrorTest, WhatCarriesTheSystemText) {
  const std::system_error e = WindowsError(error::kGenFailure, "FindFirstFileExW");
  EXPECT_EQ(e.code().value(), 31);
  EXPECT_STREQ(e.what(), "FindFirstFileExW: A device attached to the system is not functioning.");
}

}  // namespace
}  // namespace pexa::win
