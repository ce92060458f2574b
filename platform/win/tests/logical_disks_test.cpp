/*
 * Checks how a mount table and a sysfs tree become a list of drives with type, description and
 * sizes. The fixture lays both out under "drives/" of a fresh state folder, each test that injects
 * a table writes "mountinfo" there, and QueryLogicalDiskInstances then finds them without being
 * given a path. The injected table counts only when "drives/sys" exists beside it, so tests that
 * need no devices still create that folder.
 */
#include "pexa/win/logical_disks.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pexa/win/test_support/scoped_state_folder.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// Replaces an existing file. The stream is a temporary, so the text is flushed and the file closed
// before a query can look for it.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A state folder whose "drives/" holds an injected mount table and sysfs tree
// shaped like the kernel's: devices under devices/, reached through
// class/block/<name> and dev/block/<major:minor> links.
class LogicalDisksTest : public ::testing::Test {
 protected:
  fs::path Drives() const { return m_state.path() / "drives"; }
  fs::path Sys() const { return Drives() / "sys"; }

  // A block device at devices/<disk>[/<part>], with its removable flag on the disk.
  void AddDevice(const std::string& disk, const std::string& part, bool removable,
                 const std::string& number = "") {
    fs::path diskDir = Sys() / "devices" / "pci0" / "block" / disk;
    // The kernel keeps this flag on the whole disk, so for sdb1 it lies in block/sdb/removable,
    // one level above the partition that the links lead to.
    WriteFile(diskDir / "removable", removable ? "1\n" : "0\n");
    fs::path dev = diskDir;
    if (!part.empty()) {
      dev = diskDir / part;
      WriteFile(dev / "partition", "1\n");
    }
    const std::string name = part.empty() ? disk : part;
    fs::create_directories(Sys() / "class" / "block");
    // The folder holding the link has to exist first. The target is relative, as in sysfs, for
    // instance ../../devices/pci0/block/sda/sda1, so the tree resolves within itself.
    fs::create_directory_symlink(fs::relative(dev, Sys() / "class" / "block"),
                                 Sys() / "class" / "block" / name);
    if (!number.empty()) {
      fs::create_directories(Sys() / "dev" / "block");
      fs::create_directory_symlink(fs::relative(dev, Sys() / "dev" / "block"),
                                   Sys() / "dev" / "block" / number);
    }
  }

  test_support::ScopedStateFolder m_state;
};

struct Expected {
  std::string caption;
  std::int32_t type;
  std::string description;
  // Whether size and free space must both be present; set for / and the folder the test makes, the
  // mount points sure to exist.
  bool hasSizes;
};

TEST_F(LogicalDisksTest, InjectedTableListsDrivesInOrderWithTheirTypes) {
  fs::create_directories(m_state.path() / "ram");
  const std::string ramDir = (m_state.path() / "ram").string();
  AddDevice("sda", "sda1", false);
  AddDevice("sdb", "sdb1", true);
  AddDevice("sdc", "", true, "8:32");  // found by device number, source named otherwise
  AddDevice("sr0", "", true);
  // A row holds mount id, parent id, device number, root within the file system, mount point,
  // options, optional fields, a lone dash, then type, source and super options. /data has two
  // optional fields and /proc none, so a parser must look for the dash instead of counting. The
  // /home/x row mounts a subfolder of the device already listed at /data and has to be dropped.
  WriteFile(Drives() / "mountinfo",
            "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
            "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
            "24 28 0:6 / /dev rw - devtmpfs udev rw\n"
            "26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw\n"
            "28 1 0:40 / / rw,relatime shared:1 - overlay overlay rw,lowerdir=/x\n"
            "29 28 8:1 / /data rw shared:2 master:1 - ext4 /dev/sda1 rw\n"
            "30 28 8:1 /home/x /home/x rw - ext4 /dev/sda1 rw\n"
            "31 28 0:50 / /mnt/share rw - nfs4 server:/sdb rw\n"  // not the local sdb
            "32 28 11:0 / /media/no-such-cdrom ro - iso9660 /dev/sr0 ro\n"
            "33 28 0:51 / " +
                ramDir +
                " rw - tmpfs tmpfs rw\n"
                "34 28 0:52 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                "35 28 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                "36 28 8:32 / /media/whole rw - vfat /dev/disk-by-label rw\n"
                "37 28 0:53 / /var/lib/docker/overlay rw - overlay overlay rw\n"
                "38 28 0:54 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                "39 28 0:55 / /mnt/remote rw - fuse.sshfs me@host:/ rw\n"
                "40 28 0:56 / /mnt/cd2 ro - udf /dev/loop9 ro\n"
                "41 28 0:57 / /mnt/odd rw - tmpfs\n"  // malformed: skipped
                "42 28 0:58 / /mnt/disk rw - ramfs ramfs rw\n");

  // Ten of the nineteen rows remain, in table order. /media/whole has a source that names no
  // device here, so its type has to come from 8:32, which leads to sdc and its flag of 1. /dev/sr0
  // is flagged removable too, yet must come out as a CD-ROM. Of the tmpfs rows, /dev/shm and
  // /run/user/1000 are dropped while the created folder stays.
  const std::vector<Expected> expected = {
      {"/", drive_type::kLocalDisk, "Local Fixed Disk", true},
      {"/data", drive_type::kLocalDisk, "Local Fixed Disk", false},
      {"/mnt/share", drive_type::kNetwork, "Network Connection", false},
      {"/media/no-such-cdrom", drive_type::kCompactDisc, "CD-ROM Disc", false},
      {ramDir, drive_type::kRamDisk, "RAM Disk", true},
      {"/media/usb stick", drive_type::kRemovable, "Removable Disk", false},
      {"/media/whole", drive_type::kRemovable, "Removable Disk", false},
      {"/mnt/remote", drive_type::kNetwork, "Network Connection", false},
      {"/mnt/cd2", drive_type::kCompactDisc, "CD-ROM Disc", false},
      {"/mnt/disk", drive_type::kRamDisk, "RAM Disk", false},
  };

  auto got = QueryLogicalDiskInstances();
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].caption);
    const LogicalDisk& disk = (*got)[i];
    EXPECT_EQ(disk.caption, expected[i].caption);
    EXPECT_EQ(disk.driveType, expected[i].type);
    EXPECT_EQ(disk.description, expected[i].description);
    EXPECT_EQ(disk.size.has_value(), expected[i].hasSizes);
    EXPECT_EQ(disk.freeSpace.has_value(), expected[i].hasSizes);
  }
  // Eight of these drives lack sizes, and that must not leave an error behind.
  EXPECT_EQ(GetLastError(), error::kSuccess);
}

TEST_F(LogicalDisksTest, SizesComeFromTheMountedFileSystem) {
  const fs::path dir = m_state.path();
  WriteFile(Drives() / "mountinfo", "50 1 0:60 / " + dir.string() + " rw - tmpfs tmpfs rw\n");
  // Even empty, this folder is what makes the injected table count.
  fs::create_directories(Sys());
  auto got = QueryLogicalDiskInstances();
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
  // One factor is widened to 64 bits before the product, as in 2097152 blocks of 4096 bytes, which
  // make 8 GiB. Free space can change between the two calls, so it is merely held against the
  // size.
  EXPECT_EQ((*got)[0].size, std::uint64_t(st.f_blocks) * st.f_frsize);
  EXPECT_LE(*(*got)[0].freeSpace, *(*got)[0].size);
}

TEST_F(LogicalDisksTest, UnreadableTableIsAnErrorThatNamesTheFile) {
  fs::create_directories(Drives() / "mountinfo");  // a folder cannot be read as a table
  fs::create_directories(Sys());
  auto got = QueryLogicalDiskInstances();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, error::kAccessDenied);
  // Linux can open a folder for reading; the read then fails with EISDIR, whose system text ends
  // the message.
  EXPECT_EQ(got.error().message,
            "cannot read " + (Drives() / "mountinfo").string() + ": Is a directory");
  EXPECT_EQ(GetLastError(), error::kAccessDenied);
}

TEST_F(LogicalDisksTest, WithoutInjectedSysfsTheMachineTableIsRead) {
  WriteFile(Drives() / "mountinfo", "");  // ignored: no drives/sys beside it
  auto got = QueryLogicalDiskInstances();
  ASSERT_TRUE(got) << got.error().message;
  // Had the empty file been used, the list would be empty. A drive at / is all the test asks of
  // whatever machine it runs on.
  ASSERT_FALSE(got->empty());
  bool hasRoot = false;
  for (const LogicalDisk& disk : *got) hasRoot = hasRoot || disk.caption == "/";
  EXPECT_TRUE(hasRoot);
}

TEST(DriveTypeDescriptionTest, EveryTypeHasItsText) {
  // 0, 1 and 7 lie outside the five types with a text of their own and share the fallback.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {{0, "unknown"},
                                                                   {1, "unknown"},
                                                                   {2, "Removable Disk"},
                                                                   {3, "Local Fixed Disk"},
                                                                   {4, "Network Connection"},
                                                                   {5, "CD-ROM Disc"},
                                                                   {6, "RAM Disk"},
                                                                   {7, "unknown"}};
  for (const auto& [type, text] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(DriveTypeDescription(type), text);
  }
}

}  // namespace
}  // namespace pexa::win
