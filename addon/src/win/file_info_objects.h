#pragma once

// The script objects of file-information records, made many at a time: the
// scan's node objects and the watch's event objects with their `fileStat`.
//
// One Node-API call per object and per property would hold the script thread
// for about a second on a batch of 20,000 records. Instead the values of a
// whole batch go to script in bulk (the paths as a few JSON texts, the
// numbers and flags in one buffer) and a function compiled once per
// environment makes every object as an object literal. The objects are the same as ever: plain
// objects with their shape's keys in order, each property writable,
// enumerable and configurable; the name, the relative path and the relative
// folder are cut from the absolute path where they are parts of it, and are
// passed whole where they are not.
//
// The values of a scan batch or of a watch's events can be packed on any
// thread (PackedRecords); the objects are made on the script thread. A failing call throws
// ScriptCallError.

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_info.h"

namespace mardel {

// The values of a batch of records, packed for the shaping function: the
// paths in chunks, the numbers, lengths and flags in one buffer, and the texts
// that are not parts of their paths. Plain data, made and moved on any thread;
// it keeps nothing of the records it was packed from.
class PackedRecords {
 public:
  PackedRecords() = default;
  explicit PackedRecords(std::size_t capacity);
  // A record set moved from is empty.
  PackedRecords(PackedRecords&& other) noexcept { *this = std::move(other); }
  PackedRecords& operator=(PackedRecords&& other) noexcept;

  void Add(const FileInfo& record, std::int32_t action = 0);
  // One per record, for watch events: the action's event name.
  void AddEventName(const char* name);
  // Empty again, keeping the room it had, for the next records.
  void Clear();
  std::size_t size() const { return count_; }

  // Script thread: the objects, by the environment's shaping function; watch
  // events when `watch`, else scan nodes with `dirPath`. They go into `into`
  // from index `at` when it is given (and it is returned), else into a new
  // array.
  napi_value Shape(napi_env env, bool watch, const std::string& dirPath, napi_value into = nullptr,
                   std::uint32_t at = 0) const;

 private:
  struct Chunk {
    std::string text;
    bool ascii = true;
  };

  std::size_t count_ = 0;
  std::vector<double> numbers_;
  std::vector<std::int32_t> lengths_;
  std::vector<std::uint8_t> flags_;
  std::vector<Chunk> paths_;  // the first usedChunks_ hold paths, the rest is room
  std::size_t usedChunks_ = 0;
  std::string whole_;
  // Per watch event, its name's place in the shaping function's own list of
  // names (whose strings every event shares), or kOtherName with the name in
  // names_.
  std::vector<std::uint8_t> eventNames_;
  std::string names_;
  // The relative folders of the latest records with their slots in script:
  // records of one folder come close together, and their objects share one
  // string of it.
  struct RecentFolder {
    std::string text;
    std::int32_t slot = 0;
  };
  std::vector<RecentFolder> recentFolders_;
  std::int32_t nextFolder_ = 0;
  // The paths of the latest records, by record number modulo their count
  // (kRecentPaths in the source).
  std::string recentPaths_[8];
};

// One object per packed record, the scan's node objects (`text::kNodeKeys`)
// each with `dirPath` as its dirPath, written into the array `into` from
// index `at`.
void ScanNodesInto(napi_env env, const PackedRecords& records, const std::string& dirPath,
                   napi_value into, std::uint32_t at);

// One object per packed watch event (each added with its action and its
// event name): {fileName, watchEvent, action, fileStat}, fileStat with
// `text::kFileStatKeys`, in a new array.
napi_value WatchEventArray(napi_env env, const PackedRecords& events);

// Makes the environment's shaping function now (it is otherwise made on
// first use): it keeps the built-ins the host's script code had at this
// point. Throws ScriptCallError.
void PrepareShaper(napi_env env);

// The longest time one call above took since the last time this was asked,
// in milliseconds on the clock and of the script thread's CPU (for the
// benchmarks).
struct ObjectBuildTimes {
  double wallMs;
  double cpuMs;
};
ObjectBuildTimes TakeLongestObjectBuilds();

}  // namespace mardel
