#pragma once

// The listing of a portable device's photos and videos: a walk of the whole
// object tree, bounded by a time budget after which it stops descending.
// Plain code over the portable-device back end; one worker thread per listing
// (blocking), never the script thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/portable_devices.h"

namespace mardel {

// One photo or video.
struct MtpFileRecord {
  std::u16string objectId;
  std::u16string name;         // the object's name, else its file name, else "DEFAULT"
  std::u16string relativeDir;  // the folders above it, "/" at the top level
  std::u16string format;       // "IMAGE" or "VIDEO" ("FOLDER", "UNKNOW" for the others)
  std::int32_t isFile = 0;
  std::uint64_t size = 0;
  std::uint64_t ctimeMs = 0;  // whole seconds; mtimeMs and birthtimeMs are the same
  std::uint64_t mtimeMs = 0;
  std::uint64_t birthtimeMs = 0;
};

struct MtpFileList {
  std::uint64_t photoNum = 0;
  std::uint64_t videoNum = 0;
  std::uint64_t totalSize = 0;
  std::vector<MtpFileRecord> files;  // in walk order
};

// Lists the device's photos and videos within `budgetMs` (0 or less: only the
// first object of each batch of the top level). Throws std::runtime_error
// "Failed to open device" when the device or its content cannot be had.
MtpFileList ListMtpFiles(std::u16string_view deviceId, std::int32_t budgetMs);

// Appends the photos and videos below `parentId` to `list`, descending while
// the monotonic clock has not passed `deadline` (nanoseconds).
void WalkObjects(std::u16string_view parentId, pexa::win::PortableDeviceContent& content,
                 std::u16string_view relDir, MtpFileList& list, std::int64_t deadline);

// Fills name, format and isFile of the record and, for photos and videos, its
// size and times. An object whose values cannot be read at all has no name
// ("DEFAULT") and is neither photo nor video.
void ReadObjectEntry(std::u16string_view objectId, pexa::win::PortableDeviceContent& content,
                     MtpFileRecord& record);

// The creation date's milliseconds since 1970 in whole seconds; 0 when the
// value is not a date, cannot be converted or lies before 1970.
std::uint64_t CreationDateToUnixMs(const pexa::win::PropVariant& date);

// `relDir` with one more folder: the name reduced to a single path component
// (see SingleComponent), "DEFAULT" when nothing usable is left.
std::u16string JoinRelativeDir(std::u16string_view relDir, std::u16string_view name);

// The text after the last "/" or "\", without NUL characters. A name from a
// device never picks a folder of its own with it.
std::u16string SingleComponent(std::u16string_view name);

// True for "", "." and "..", which name no file of their own.
bool IsUnusableComponent(std::u16string_view component);

}  // namespace mardel
