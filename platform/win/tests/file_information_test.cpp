/*
 * Tests file metadata queries by path and relative to an open folder handle, using real files in a
 * temporary tree. They cover the error codes for missing paths, the attribute bits derived from
 * names and extended attributes, and the way injected faults are consumed. The last test ties the
 * two kinds of query together by comparing their results field by field.
 */
#include "pexa/win/file_information.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "pexa/win/directory_enumeration.h"
#include "pexa/win/io_faults.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

class FileInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pexa_fileinfo_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "dir");
    std::ofstream(root_ / "file.txt") << "12345";
  }
  void TearDown() override {
    ClearIoFaults();
    fs::remove_all(root_);
  }
  // The string is returned by value, so P(...).c_str() is valid only until the end of the full
  // expression that uses it. Keep the string in a variable when the pointer is needed longer.
  std::string P(const char* rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(FileInformationTest, OpenErrorCodes) {
  const struct {
    const char* path;
    WinError code;
  } cases[] = {
      {"missing.txt", error::kFileNotFound},
      {"missing_dir/x.txt", error::kPathNotFound},
      {"file.txt/x", error::kPathNotFound},  // a path through a file
  };
  // A missing last component gives kFileNotFound; a parent that is missing, or is a file, gives
  // kPathNotFound.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileInformation info;
    // 77 is an arbitrary marker: if it survives the call, a failed query has not written to the
    // caller's structure.
    info.endOfFile = 77;
    EXPECT_EQ(QueryFileInformation(P(c.path).c_str(), info), c.code);
    EXPECT_EQ(info.endOfFile, 77);  // untouched
  }
}

TEST_F(FileInformationTest, FileAndFolder) {
  FileInformation file;
  ASSERT_EQ(QueryFileInformation(P("file.txt").c_str(), file), error::kSuccess);
  EXPECT_EQ(file.attributes & kFileAttributeDirectory, 0u);
  EXPECT_EQ(file.endOfFile, 5);
  struct stat st {};
  ASSERT_EQ(::stat(P("file.txt").c_str(), &st), 0);
  EXPECT_EQ(file.indexNumber, static_cast<std::int64_t>(st.st_ino));

  FileInformation dir;
  ASSERT_EQ(QueryFileInformation(P("dir").c_str(), dir), error::kSuccess);
  EXPECT_NE(dir.attributes & kFileAttributeDirectory, 0u);
}

TEST_F(FileInformationTest, AttributeProvider) {
  std::ofstream(root_ / ".hidden");
  EXPECT_EQ(ReadAttributeBits(P(".hidden").c_str()), kFileAttributeHidden);
  EXPECT_EQ(ReadAttributeBits(P("file.txt").c_str()), 0u);
  // The attribute holds the bits as hexadecimal text, written without a terminating null. 0x6 is
  // 0x2 for hidden plus 0x4 for system.
  const std::string bits = "0x6";
  // Some filesystems refuse user extended attributes, so the rest is skipped there; the checks on
  // the dot name and the plain file have already run.
  if (::setxattr(P("file.txt").c_str(), kAttributesXattr, bits.data(), bits.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << errno;
  }
  EXPECT_EQ(ReadAttributeBits(P("file.txt").c_str()), kFileAttributeHidden | kFileAttributeSystem);
}

TEST_F(FileInformationTest, InjectedFaultsAreUsedUpInOrder) {
  // The bare name matches the full path being queried. With a count of 2, the query on dir uses up
  // nothing, the next two on file.txt are denied, and the third succeeds. The OpenDir fault stays
  // out of the way because these queries count as Stat calls.
  InjectIoFault(IoCall::Stat, "file.txt", 2, EACCES);
  InjectIoFault(IoCall::OpenDir, "file.txt", 5, EMFILE);  // another kind of call
  FileInformation info;
  EXPECT_EQ(QueryFileInformation(P("dir").c_str(), info), error::kSuccess);  // no match
  EXPECT_EQ(QueryFileInformation(P("file.txt").c_str(), info), error::kAccessDenied);
  EXPECT_EQ(QueryFileInformation(P("file.txt").c_str(), info), error::kAccessDenied);
  EXPECT_EQ(QueryFileInformation(P("file.txt").c_str(), info), error::kSuccess);
}

// A query relative to a shared folder handle gives what the query by path
// gives, codes and injected faults included, after the enumeration is gone.
TEST_F(FileInformationTest, QueryRelativeToAFolderAgreesWithThePath) {
  std::ofstream(root_ / ".hidden") << "1";
  std::ofstream(root_ / "marked.txt") << "22";
  const std::string bits = "0x4";
  // A refusal is remembered instead of skipping the test, so the other cases still run and
  // marked.txt is then expected to have no attribute bits.
  const bool xattrs =
      ::setxattr(P("marked.txt").c_str(), kAttributesXattr, bits.data(), bits.size(), 0) == 0;
  FolderHandle folder;
  {
    // The inner scope destroys the enumeration before the handle is used, so the shared handle
    // must keep the folder open by itself.
    DirectoryEnumeration enumeration;
    ASSERT_EQ(enumeration.Open(root_.string()), error::kSuccess);
    folder = enumeration.ShareFolder();
  }
  ASSERT_TRUE(folder);
  const FolderHandle reopened = folder.Reopen();
  ASSERT_TRUE(reopened);
  // Reopening has to yield a separate handle, not another reference to the same one; the loop then
  // checks that both reach the same files.
  EXPECT_NE(reopened.Get(), folder.Get());
  // The single fault is spent by the first relative query on this name. That case then leaves the
  // loop body early, so the reopened and by-path queries never run for it.
  InjectIoFault(IoCall::Stat, "faulty", 1, EACCES);
  std::ofstream(root_ / "faulty") << "";
  const struct {
    const char* name;
    WinError code;
    std::uint32_t attributes;
  } cases[] = {
      {"file.txt", error::kSuccess, 0},
      {"dir", error::kSuccess, kFileAttributeDirectory},
      {".hidden", error::kSuccess, kFileAttributeHidden},
      {"marked.txt", error::kSuccess, xattrs ? kFileAttributeSystem : 0u},
      {"missing.txt", error::kFileNotFound, 0},
      {"faulty", error::kAccessDenied, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P(c.name);
    FileInformation relative;
    relative.endOfFile = 77;
    ASSERT_EQ(QueryFileInformationAt(folder.Get(), c.name, path.c_str(), relative), c.code);
    // Failing cases end here because the comparisons below need a filled structure.
    if (c.code != error::kSuccess) {
      EXPECT_EQ(relative.endOfFile, 77);  // untouched
      continue;
    }
    FileInformation throughReopened;
    ASSERT_EQ(QueryFileInformationAt(reopened.Get(), c.name, path.c_str(), throughReopened),
              error::kSuccess);
    EXPECT_EQ(throughReopened.attributes, relative.attributes);
    EXPECT_EQ(throughReopened.indexNumber, relative.indexNumber);
    FileInformation byPath;
    ASSERT_EQ(QueryFileInformation(path.c_str(), byPath), error::kSuccess);
    EXPECT_EQ(relative.attributes, c.attributes);
    EXPECT_EQ(relative.attributes, byPath.attributes);
    EXPECT_EQ(relative.endOfFile, byPath.endOfFile);
    // Equal index numbers show that both routes reached the same file, not merely one with
    // matching size and times.
    EXPECT_EQ(relative.indexNumber, byPath.indexNumber);
    EXPECT_EQ(relative.lastWriteTime, byPath.lastWriteTime);
    EXPECT_EQ(relative.creationTime, byPath.creationTime);
  }
  // With no folder behind them, sharing and reopening both return an empty handle that tests
  // false.
  EXPECT_FALSE(DirectoryEnumeration().ShareFolder());  // nothing open
  EXPECT_FALSE(FolderHandle().Reopen());
}

}  // namespace
}  // namespace pexa::win
