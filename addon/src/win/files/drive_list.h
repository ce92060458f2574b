#pragma once

// The drive list: GetDriveList resolves with one object per logical disk,
// queried on a worker and built on the script thread.

#include <napi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mardel {

// One logical disk as script code sees it.
struct DriveRecord {
  std::string filesystem;  // the drive type's description, or "unknown"
  std::uint64_t blocks = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  std::string capacity;  // always empty
  std::string mounted;   // the mount point
  std::int32_t drivetype = 0;
};

// Brackets a disk query. The platform needs no per-thread set-up for it; the
// guard only counts the queries under way.
class ComScope {
 public:
  ComScope() { live_.fetch_add(1); }
  ~ComScope() { live_.fetch_sub(1); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  static std::int32_t Live() { return live_.load(); }

 private:
  static inline std::atomic<std::int32_t> live_{0};
};

// Lists the logical disks, writing each disk's facts to standard output.
// Throws std::runtime_error when the mount table cannot be read. Any thread
// (blocking).
std::vector<DriveRecord> QueryLogicalDisks();

void DefineGetDriveList(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
