/*
 * Lists the mounted file systems that count as drives, with their size, free space, UUID and drive
 * type. The mount table is read whole and taken line by line: each line is parsed, matched to a
 * sysfs device folder, filtered by IsListed and then turned into a LogicalDisk. That device folder
 * serves both the filter and the removable test. A table that cannot be read fails the whole
 * query, while a malformed line or a missing detail affects just its own entry. Both outcomes set
 * the thread's last error.
 */
#include "pexa/win/logical_disks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "pexa/win/state_folder.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kNetworkFileSystems = {"nfs", "nfs4", "cifs", "smb3",
                                                                 "fuse.sshfs"};
constexpr std::array<std::string_view, 2> kOpticalFileSystems = {"iso9660", "udf"};
constexpr std::array<std::string_view, 2> kRamFileSystems = {"tmpfs", "ramfs"};
// Memory file systems in these folders are the system's own, not drives.
constexpr std::array<std::string_view, 4> kSystemFolders = {"/dev", "/run", "/sys", "/proc"};

struct TypeDescription {
  std::int32_t type;
  std::string_view text;
};
constexpr std::array<TypeDescription, 5> kDescriptions = {{
    {drive_type::kRemovable, "Removable Disk"},
    {drive_type::kLocalDisk, "Local Fixed Disk"},
    {drive_type::kNetwork, "Network Connection"},
    {drive_type::kCompactDisc, "CD-ROM Disc"},
    {drive_type::kRamDisk, "RAM Disk"},
}};

template <std::size_t N>
bool OneOf(std::string_view value, const std::array<std::string_view, N>& set) {
  // Whole names are compared, so "nfs" does not cover "nfs4" and each variant needs its own entry.
  for (std::string_view s : set) {
    if (value == s) return true;
  }
  return false;
}

// One line of the mount table.
struct MountEntry {
  std::string device;  // "major:minor"
  // The folder of the file system that is mounted here: "/" for the whole of it, a deeper path
  // when just a part is bound.
  std::string root;
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

// Undoes the mount table's octal escapes ("\040" for a space, "\134" for a
// backslash, ...).
std::string Unescape(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied as it is. The length test comes
    // first, so the digits are never read past the end.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // For "\040" this is 0<<6 | 4<<3 | 0 = 32, a space; for "\134" it is 64 + 24 + 4 = 92, a
      // backslash.
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The fields are views into `line`, which must outlive them. Runs of spaces give no empty fields.
std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

// "id parent major:minor root mount-point options [optional...] - type source
// super-options"; a line of another shape is skipped.
std::optional<MountEntry> ParseLine(std::string_view line) {
  // Split before unescaping: a mount point such as "/mnt/my\040disk" would otherwise break into
  // two fields.
  std::vector<std::string_view> f = SplitSpaces(line);
  // Fields 0 to 5 are fixed and the optional ones vary in number, so the "-" is searched for from
  // 6. In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" it is field 7, which puts the type at
  // 8 and the source at 9.
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // Also catches a line without "-", where the search stops at the end of the fields.
  if (f.size() < 6 || dash + 2 >= f.size()) return std::nullopt;
  return MountEntry{std::string(f[2]), Unescape(f[3]), Unescape(f[4]), Unescape(f[dash + 1]),
                    Unescape(f[dash + 2])};
}

// Reads until end of file rather than asking for the size first, since files under /proc report a
// size of 0.
std::expected<std::string, LogicalDiskError> ReadWholeFile(const fs::path& path) {
  auto fail = [&](int errnum) {
    return std::unexpected(LogicalDiskError{
        WinErrorFromErrno(errnum),
        "cannot read " + path.string() + ": " + std::generic_category().message(errnum)});
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int errnum = errno;
      ::close(fd);
      return fail(errnum);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> ReadFirstLine(const fs::path& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  return text->substr(0, text->find('\n'));
}

// The "/" after the folder's name is required: "/dev/shm" is below "/dev", but "/devices" is not.
bool AtOrBelow(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Failure is reported as an empty path, which callers must test for before use.
fs::path Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? fs::path() : c;
}

// The sysfs folder of a device source ("/dev/..."): by device number, else by
// the source's name. Other sources (a server path, "tmpfs") name no device.
std::optional<fs::path> DeviceFolder(const MountEntry& m, const fs::path& sysRoot) {
  if (!m.source.starts_with("/dev/")) return std::nullopt;
  // The entry, such as "8:1", is a symbolic link. Resolving it gives the real folder, whose parent
  // is the whole disk when the device is a partition; IsRemovable relies on that.
  if (fs::path byNumber = Canonical(sysRoot / "dev" / "block" / m.device); !byNumber.empty()) {
    return byNumber;
  }
  fs::path source = m.source;
  // Links are followed because sysfs knows the kernel's name: a source under /dev/mapper may lead
  // to /dev/dm-0, and "dm-0" is the name to look up.
  if (fs::path real = Canonical(source); !real.empty()) source = real;
  if (source.filename().empty()) return std::nullopt;
  if (fs::path byName = Canonical(sysRoot / "class" / "block" / source.filename());
      !byName.empty()) {
    return byName;
  }
  return std::nullopt;
}

bool IsBlockSource(const MountEntry& m, const std::optional<fs::path>& deviceFolder) {
  if (!m.source.starts_with("/dev/")) return false;
  if (deviceFolder) return true;
  struct stat st {};
  return ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The order matters: the root mount is listed whatever its type, and then binds of a mere
// subfolder are dropped before the type is looked at.
bool IsListed(const MountEntry& m, bool blockSource) {
  if (m.mountPoint == "/") return true;
  if (m.root != "/") return false;
  if (blockSource) return true;
  if (OneOf(m.fsType, kNetworkFileSystems) || OneOf(m.fsType, kOpticalFileSystems)) return true;
  if (OneOf(m.fsType, kRamFileSystems)) {
    for (std::string_view folder : kSystemFolders) {
      // A tmpfs on /dev/shm is left out, while one on /tmp is listed.
      if (AtOrBelow(m.mountPoint, folder)) return false;
    }
    return true;
  }
  return false;
}

bool FlagSet(const fs::path& file) {
  auto line = ReadFirstLine(file);
  return line && *line == "1";
}

// The removable flag lives on the whole disk; a partition answers for its disk.
bool IsRemovable(const std::optional<fs::path>& deviceFolder) {
  if (!deviceFolder) return false;
  if (FlagSet(*deviceFolder / "removable")) return true;
  std::error_code ec;
  // The parent is asked just for a partition; for a whole disk the parent folder is not a disk.
  return fs::exists(*deviceFolder / "partition", ec) &&
         FlagSet(deviceFolder->parent_path() / "removable");
}

// The first match decides, so a removable stick holding an iso9660 image is a removable disk, not
// a compact disc. What fits no group, such as an overlay root, counts as a local disk.
std::int32_t DriveTypeOf(const MountEntry& m, const std::optional<fs::path>& deviceFolder) {
  // Optical drives always carry the removable flag; they count as compact discs.
  const bool opticalDevice = m.source.starts_with("/dev/sr");
  if (!opticalDevice && IsRemovable(deviceFolder)) return drive_type::kRemovable;
  if (opticalDevice || OneOf(m.fsType, kOpticalFileSystems)) return drive_type::kCompactDisc;
  if (OneOf(m.fsType, kNetworkFileSystems)) return drive_type::kNetwork;
  if (OneOf(m.fsType, kRamFileSystems)) return drive_type::kRamDisk;
  return drive_type::kLocalDisk;
}

// A file-system UUID of /dev/disk/by-uuid with the device it names.
struct VolumeUuid {
  fs::path device;  // canonical
  dev_t number;
  std::string uuid;
};

std::vector<VolumeUuid> VolumeUuids() {
  std::vector<VolumeUuid> uuids;
  std::error_code ec;
  // With the error code given, a missing folder yields an empty range instead of an exception, and
  // the disks then have no serial number.
  for (const auto& link : fs::directory_iterator("/dev/disk/by-uuid", ec)) {
    struct stat st {};
    fs::path device = Canonical(link.path());
    if (device.empty() || ::stat(device.c_str(), &st) != 0) continue;
    uuids.push_back({device, st.st_rdev, link.path().filename().string()});
  }
  return uuids;
}

// The UUID of the mount's file system: its device found by path or by number
// (the root mount's source is often a name without a device node).
std::optional<std::string> UuidOf(const MountEntry& m, const std::vector<VolumeUuid>& uuids) {
  const fs::path source = Canonical(m.source);
  unsigned major = 0, minor = 0;
  const bool numbered = std::sscanf(m.device.c_str(), "%u:%u", &major, &minor) == 2;
  for (const VolumeUuid& v : uuids) {
    if ((!source.empty() && v.device == source) ||
        (numbered && major != 0 && v.number == makedev(major, minor))) {
      return v.uuid;
    }
  }
  return std::nullopt;
}

void FillSizes(LogicalDisk& disk) {
  struct statvfs st {};
  if (::statvfs(disk.caption.c_str(), &st) != 0) return;
  // f_blocks and f_bavail count in units of f_frsize; f_bsize stands in when that is 0. With 1000
  // blocks of 4096 bytes the size is 4096000.
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  disk.size = static_cast<std::uint64_t>(st.f_blocks) * unit;
  // f_bavail leaves out blocks reserved for privileged users, so size minus free space can exceed
  // what files occupy.
  disk.freeSpace = static_cast<std::uint64_t>(st.f_bavail) * unit;
}

}  // namespace

std::string_view DriveTypeDescription(std::int32_t driveType) {
  for (const auto& d : kDescriptions) {
    if (d.type == driveType) return d.text;
  }
  return "unknown";
}

std::expected<std::vector<LogicalDisk>, LogicalDiskError> QueryLogicalDiskInstances(
    const fs::path& mountInfo, const fs::path& sysRoot) {
  auto table = ReadWholeFile(mountInfo);
  if (!table) {
    SetLastError(table.error().code);
    return std::unexpected(table.error());
  }
  // Read once for the whole table rather than for each mount.
  const std::vector<VolumeUuid> uuids = VolumeUuids();
  std::vector<LogicalDisk> disks;
  std::string_view rest = *table;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline; `rest` then becomes empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::optional<MountEntry> m = ParseLine(line);
    if (!m) continue;
    std::optional<fs::path> deviceFolder = DeviceFolder(*m, sysRoot);
    if (!IsListed(*m, IsBlockSource(*m, deviceFolder))) continue;
    LogicalDisk disk;
    disk.caption = m->mountPoint;
    FillSizes(disk);
    disk.volumeSerialNumber = UuidOf(*m, uuids);
    disk.driveType = DriveTypeOf(*m, deviceFolder);
    disk.description = std::string(DriveTypeDescription(disk.driveType));
    disks.push_back(std::move(disk));
  }
  SetLastError(error::kSuccess);
  return disks;
}

std::expected<std::vector<LogicalDisk>, LogicalDiskError> QueryLogicalDiskInstances() {
  fs::path mountInfo = "/proc/self/mountinfo";
  fs::path sysRoot = "/sys";
  if (auto root = StandinRoot()) {
    const fs::path drives = *root / "drives";
    std::error_code ec;
    // Both parts must be present or neither is used, so a mount table is not paired with the sysfs
    // tree of another source. symlink_status does not follow links: a dangling "mountinfo" link
    // counts as present, and the query then fails instead of falling back to /proc.
    if (fs::exists(fs::symlink_status(drives / "mountinfo", ec)) &&
        fs::is_directory(drives / "sys", ec)) {
      mountInfo = drives / "mountinfo";
      sysRoot = drives / "sys";
    }
  }
  return QueryLogicalDiskInstances(mountInfo, sysRoot);
}

}  // namespace pexa::win
