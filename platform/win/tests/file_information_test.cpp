#include "pexa/win/file_information.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileInformation info;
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
  const std::string bits = "0x6";
  if (::setxattr(P("file.txt").c_str(), kAttributesXattr, bits.data(), bits.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << errno;
  }
  EXPECT_EQ(ReadAttributeBits(P("file.txt").c_str()), kFileAttributeHidden | kFileAttributeSystem);
}

TEST_F(FileInformationTest, InjectedFaultsAreUsedUpInOrder) {
  InjectIoFault(IoCall::Stat, "file.txt", 2, EACCES);
  InjectIoFault(IoCall::OpenDir, "file.txt", 5, EMFILE);  // another kind of call
  FileInformation info;
  EXPECT_EQ(QueryFileInformation(P("dir").c_str(), info), error::kSuccess);  // no match
  EXPECT_EQ(QueryFileInformation(P("file.txt").c_str(), info), error::kAccessDenied);
  EXPECT_EQ(QueryFileInformation(P("file.txt").c_str(), info), error::kAccessDenied);
  EXPECT_EQ(QueryFileInformation(P("file.txt").c_str(), info), error::kSuccess);
}

}  // namespace
}  // namespace pexa::win
