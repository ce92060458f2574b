#pragma once

// The machine's logical disks, as the system's logical-disk management query
// answers them: one instance per listed mount, in mount-table order, with the
// caption, sizes, volume serial number, description and drive type of each.
//
// The mount table is /proc/self/mountinfo and device facts come from the sysfs
// root (/sys). When the stand-in state folder holds "drives/mountinfo" and the
// folder "drives/sys/", those are read instead; tests inject optical, network
// and removable drives that way.
//
// Listed mounts, rules checked in this order:
//   1. the root mount "/", whatever its type;
//   2. not listed: any other mount whose mount-table root field is not "/" (bind
//      mounts of files and sub-folders);
//   3. mounts whose source is a block device;
//   4. network file systems (nfs, nfs4, cifs, smb3, fuse.sshfs);
//   5. iso9660 and udf;
//   6. tmpfs and ramfs, except at or below /dev, /run, /sys and /proc;
//   anything else (proc, sysfs, cgroup, overlay away from "/", ...) is not listed.
//
// Any thread; blocking (statvfs on a network mount may wait on the network).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/last_error.h"

namespace pexa::win {

// Drive types as the logical-disk query numbers them.
namespace drive_type {
inline constexpr std::int32_t kUnknown = 0;
inline constexpr std::int32_t kNoRootDirectory = 1;
inline constexpr std::int32_t kRemovable = 2;
inline constexpr std::int32_t kLocalDisk = 3;
inline constexpr std::int32_t kNetwork = 4;
inline constexpr std::int32_t kCompactDisc = 5;
inline constexpr std::int32_t kRamDisk = 6;
}  // namespace drive_type

// One logical-disk instance. Sizes are absent when the file system could not be
// asked (no medium, a stale network mount); the serial number is absent when the
// file system has no UUID the system knows.
struct LogicalDisk {
  std::string caption;  // the mount point
  std::optional<std::uint64_t> freeSpace;
  std::optional<std::uint64_t> size;
  std::optional<std::string> volumeSerialNumber;
  std::string description;
  std::int32_t driveType = drive_type::kUnknown;
};

struct LogicalDiskError {
  WinError code;
  std::string message;  // says what could not be read, and why
};

// The description of a drive type ("Local Fixed Disk", ...), "unknown" for
// types without one.
std::string_view DriveTypeDescription(std::int32_t driveType);

// Lists the logical disks. Fails only when the mount table cannot be read.
// Sets the last error.
std::expected<std::vector<LogicalDisk>, LogicalDiskError> QueryLogicalDiskInstances();

// The same over a given mount table and sysfs root (what the query uses after
// choosing its sources).
std::expected<std::vector<LogicalDisk>, LogicalDiskError> QueryLogicalDiskInstances(
    const std::filesystem::path& mountInfo, const std::filesystem::path& sysRoot);

}  // namespace pexa::win
