#pragma once

// Opening a file or folder for its attributes and reading its basic, standard
// and internal information in one step: the stand-in for CreateFileW with
// FILE_READ_ATTRIBUTES and FILE_FLAG_BACKUP_SEMANTICS followed by
// NtQueryInformationFile. One statx call does both; like the Windows open it
// follows symbolic links. Nothing stays open afterwards.
//
// The hidden and system attributes come from the attribute provider: a name
// that begins with "." is hidden, and the extended attribute
// "user.mardel.attributes" may carry Windows attribute bits as hex text
// ("0x6" is hidden and system).
//
// Reentrant, no state besides the injected faults (io_faults.h); any thread.

#include <cstdint>

#include "pexa/win/last_error.h"

namespace pexa::win {

// Windows attribute bits the provider knows.
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;

// The extended attribute that carries Windows attribute bits.
inline constexpr const char* kAttributesXattr = "user.mardel.attributes";

// File time (100 ns ticks since 1601-01-01 UTC) of 1970-01-01 00:00 UTC.
inline constexpr std::int64_t kUnixEpochFileTime = 116'444'736'000'000'000;

struct FileInformation {
  std::uint32_t attributes = 0;  // kFileAttribute* bits
  std::int64_t endOfFile = 0;    // size in bytes, as the file system reports it
  std::int64_t indexNumber = 0;  // file identifier within its volume
  // File times. A file system that keeps no creation time gives the epoch.
  std::int64_t changeTime = 0;
  std::int64_t lastWriteTime = 0;
  std::int64_t creationTime = 0;
};

// Opens and queries `path` (zero-terminated). kSuccess fills `info`; otherwise
// the code of the failed open (see OpenErrorFromErrno) and `info` is
// untouched.
WinError QueryFileInformation(const char* path, FileInformation& info) noexcept;

// The same for the entry `name` of the folder open as `folder` (a descriptor,
// see FolderHandle in directory_enumeration.h): the stand-in for an open
// relative to a folder handle, which looks up one name instead of the whole
// path. `path` is the entry's full path; injected faults and the error codes
// are those of `path`. A negative `folder` queries `path` as above.
WinError QueryFileInformationAt(int folder, const char* name, const char* path,
                                FileInformation& info) noexcept;

// The Windows code of an open of `path` that failed with `errnum`:
//   ENOENT         2 when the parent folder exists, 3 when it does not;
//   ENOTDIR        3;
//   EACCES, EPERM  5;
//   any other      WinErrorFromErrno.
WinError OpenErrorFromErrno(const char* path, int errnum) noexcept;

// The attribute bits of the provider for `path` (hidden and system only).
std::uint32_t ReadAttributeBits(const char* path) noexcept;

// Whether the query exists on this system (false when the kernel lacks statx).
bool FileInformationAvailable() noexcept;

}  // namespace pexa::win
