#pragma once

// The script objects of file-information records, made many at a time: the
// scan's node objects and the watch's event objects with their `fileStat`.
//
// One Node-API call per object and per property would hold the script thread
// for about a second on a batch of 20,000 records. Instead the texts of a
// batch are made as script strings here, one Node-API call each (a text that
// several records share is made once), the numbers and flags go in one
// buffer, and a function compiled once per environment makes every object of
// up to kShapeRecords records in one call, as object literals. The objects
// are the same as ever: plain objects with their shape's keys in order, each
// property writable, enumerable and configurable.
//
// Nothing a script can replace takes part (no built-in method or
// constructor, no global): a host that patched JSON, the string methods or
// the typed arrays, before the module loaded or after, changes no text and no
// object.
//
// The values of a scan batch or of a watch's events can be packed on any
// thread (PackedRecords); the objects are made on the script thread. A failing
// call throws ScriptCallError; ShapeError when the shaping function itself
// threw.

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_info.h"
#include "module/script_call.h"

namespace mardel {

// The values of a batch of records, packed for the shaping function: the
// bytes of their texts in one string (a name or relative path that ends its
// record's path is that path's bytes), and the numbers and flags. Plain data,
// made and moved on any thread; it keeps nothing of the records it was packed
// from.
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
  // A text of a record: bytes of texts_.
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
    bool ascii = true;
  };
  // Per record: its absolute path (the earlier record's when the same path
  // came `back` records before, 0 when not), name and relative path (parts of
  // the path's bytes where they end it, else texts of their own), and its
  // relative folder: a new one (slot -1: the next slot is its) or the slot of
  // an earlier record's same text.
  struct Texts {
    Span path;
    Span name;
    Span relativePath;
    Span folder;
    std::int32_t back = 0;
    std::int32_t folderSlot = -1;
  };

  Span Append(std::string_view text, bool ascii);
  Span PartOf(const Span& whole, std::size_t from, std::size_t length, bool ascii) const;
  std::string_view Bytes(const Span& span) const { return {texts_.data() + span.at, span.length}; }

  std::size_t count_ = 0;
  std::vector<double> numbers_;
  std::vector<std::uint8_t> flags_;
  std::string texts_;
  std::vector<Texts> records_;
  // Per watch event, its name's place in the shaping function's own list of
  // names (whose strings every event shares), or kOtherName with the name in
  // names_.
  std::vector<std::uint8_t> eventNames_;
  std::vector<Span> names_;
  // The relative folders of the latest records with their slots: records of
  // one folder come close together, and their objects share one string of it.
  struct RecentFolder {
    Span text;
    std::int32_t slot = 0;
  };
  std::vector<RecentFolder> recentFolders_;
  std::int32_t nextFolder_ = 0;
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

// The shaping function threw: a failure of script code (a trap of a proxy
// that the host put among the prototypes of arrays, say), which the delivery
// hands to its callback as an error.
class ShapeError : public ScriptCallError {
 public:
  explicit ShapeError(const std::string& message) : ScriptCallError(message, true) {}
};

// The most records whose objects one call of the shaping function makes.
inline constexpr std::size_t kShapeRecords = 1024;

// Makes the environment's shaping function now (it is otherwise made on
// first use). Throws ScriptCallError.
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
