#include "files/file_info_objects.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "scan/scan_text.h"
#include "watch/watch_text.h"

namespace mardel {

namespace {

// Per record in the values buffer: six doubles (size, ino, the three times,
// the action), after all of them one byte of flags per record, and for watch
// events after those one byte per record naming its event.
constexpr std::size_t kNumbers = 6;
// The same path within the last kRecentPaths records of a batch (a file's add
// and its change, say) is made once, and its records share its string.
constexpr std::size_t kRecentPaths = 8;
// How many relative folders a batch remembers for sharing.
constexpr std::size_t kRecentFolders = 8;
constexpr std::uint8_t kIsFile = 1, kHidden = 2, kIsSystem = 4, kReadable = 8;

// The watch's event names, written into the shaping function as literals: the
// engine keeps one string of each, which every event object shares (a name
// made per event would cost its own string in every event a script keeps).
constexpr const char* kEventNames[] = {
    "add",       "addDir",       "unlink", "unlinkDir", "change",  "changeDir",
    "renameOld", "renameOldDir", "rename", "renameDir", "unknown",
};
constexpr std::uint8_t kOtherName = 255;

// The script expression of each key's value inside the shaping loop.
std::string ValueOf(std::string_view key) {
  static const std::map<std::string_view, std::string_view> kValues = {
      {"absolutePath", "a"},
      {"name", "nm"},
      {"relativePath", "rp"},
      {"relativeDir", "rd"},
      {"dirPath", "dirPath"},
      {"isFile", "(f & 1) !== 0"},
      {"hidden", "(f & 2) !== 0"},
      {"isSystem", "(f & 4) !== 0"},
      {"size", "num[j]"},
      {"ino", "num[j + 1]"},
      {"ctimeMs", "num[j + 2]"},
      {"mtimeMs", "num[j + 3]"},
      {"birthtimeMs", "num[j + 4]"},
      {"readable", "(f & 8) !== 0"},
  };
  const auto it = kValues.find(key);
  if (it == kValues.end()) throw std::logic_error("no value for the key " + std::string(key));
  return std::string(it->second);
}

template <std::size_t N>
std::string Literal(const char* const (&keys)[N]) {
  std::string literal = "{ ";
  for (const char* key : keys) literal.append(key).append(": ").append(ValueOf(key)).append(", ");
  literal.append("}");
  return literal;
}

// The statements of a constructor that sets the scan node's keys in order
// from the shaping loop's values.
std::string ConstructorBody() {
  std::string body;
  for (const char* key : text::kNodeKeys) {
    body.append("this.").append(key).append(" = ").append(ValueOf(key)).append("; ");
  }
  return body;
}

std::string EventNameList() {
  std::string list;
  for (const char* name : kEventNames) list.append("'").append(name).append("', ");
  return list;
}

std::string KeyList() {
  std::string list;
  for (const char* key : text::kNodeKeys) list.append("'").append(key).append("', ");
  return list;
}

// The shaping function's maker: (objectPrototype) -> the shaping function
// (watch, num, flags, named, n, dirPath, out, start, ...texts), which writes
// the objects of n records into out from out[start] on. `num` and `flags`
// (and `named` for watch events) are typed arrays over the record values,
// made natively; `texts` holds four strings per record (its absolute path,
// name, relative path and relative folder) and, after them, the name of a
// watch event that is not in eventNames.
//
// The host's script code may have replaced any built-in, before the module
// loaded or after, so the function uses none: only literals, operators,
// indexing of its own arrays and of typed arrays, and the Object.prototype
// that the module reads natively.
//
// Scan nodes are made by a constructor whose prototype is Object.prototype
// and whose name is "Object": the objects are plain objects like literals,
// but they start in the young generation like any other new objects, where
// literals made in bulk soon go straight to the old one (slower to fill, and
// only freed by a full collection). A constructor assigns its properties, so
// it is used only while Object.prototype has none of the keys (a setter there
// would take the value); otherwise the nodes are made as literals.
//
// An element is assigned only while no prototype of `out` holds it (a setter
// there would take the value). From the first one that does, the objects go
// into a holder without a prototype, returned as [index of the first, holder],
// and are defined natively.
std::string ShaperSource() {
  std::string event = "{ ";
  event.append(text::kFileName).append(": a, ");
  event.append(text::kWatchEvent)
      .append(": en < eventNames.length ? eventNames[en] : s[4 * n + x++], ");
  event.append(text::kAction).append(": num[j + 5], ");
  event.append(text::kFileStat).append(": ").append(Literal(text::kFileStatKeys)).append(" }");
  return "(function (objectPrototype) {\n"
         "  'use strict';\n"
         "  const keys = [" +
         KeyList() +
         "];\n"
         "  const eventNames = [" +
         EventNameList() +
         "];\n"
         "  const Node = function Object(a, nm, rd, rp, dirPath, f, num, j) { " +
         ConstructorBody() +
         "};\n"
         "  Node.prototype = objectPrototype;\n"
         "  return function (watch, num, flags, named, n, dirPath, out, start, ...s) {\n"
         "    let plain = !watch;\n"
         "    for (let q = 0; q < keys.length; q++) {\n"
         "      if (keys[q] in objectPrototype) plain = false;\n"
         "    }\n"
         "    let x = 0;\n"
         "    let held = null;\n"
         "    for (let i = 0; i < n; i++) {\n"
         "      const j = i * 6, f = flags[i], t = i * 4;\n"
         "      const a = s[t], nm = s[t + 1], rp = s[t + 2], rd = s[t + 3];\n"
         "      const en = watch ? named[i] : 0;\n"
         "      const o = watch ? " +
         event + "\n        : plain ? new Node(a, nm, rd, rp, dirPath, f, num, j)\n        : " +
         Literal(text::kNodeKeys) +
         ";\n"
         "      const k = start + i;\n"
         "      if (held === null && k in out) held = [k, { __proto__: null }];\n"
         "      if (held === null) { out[k] = o; } else { held[1][k] = o; }\n"
         "    }\n"
         "    return held;\n"
         "  };\n"
         "})";
}

// The shaping function of each environment, made on first use and released
// when the environment is torn down.
std::mutex g_shapersMutex;
std::map<napi_env, napi_ref> g_shapers;  // guarded

void ReleaseShaper(void* arg) {
  auto env = static_cast<napi_env>(arg);
  napi_ref ref = nullptr;
  {
    std::lock_guard lock(g_shapersMutex);
    const auto it = g_shapers.find(env);
    if (it == g_shapers.end()) return;
    ref = it->second;
    g_shapers.erase(it);
  }
  napi_delete_reference(env, ref);
}

napi_value Shaper(napi_env env) {
  napi_value fn = nullptr;
  {
    std::lock_guard lock(g_shapersMutex);
    const auto it = g_shapers.find(env);
    if (it != g_shapers.end()) {
      CheckCall(env, napi_get_reference_value(env, it->second, &fn));
      return fn;
    }
  }
  static const std::string source = ShaperSource();
  napi_value script;
  CheckCall(env, napi_create_string_utf8(env, source.data(), source.size(), &script));
  napi_value maker;
  CheckCall(env, napi_run_script(env, script, &maker));
  // Object.prototype as the engine has it: the prototype of a new object.
  napi_value object;
  CheckCall(env, napi_create_object(env, &object));
  napi_value objectPrototype;
  CheckCall(env, napi_get_prototype(env, object, &objectPrototype));
  napi_value undefined;
  CheckCall(env, napi_get_undefined(env, &undefined));
  CheckCall(env, napi_call_function(env, undefined, maker, 1, &objectPrototype, &fn));
  napi_ref ref;
  CheckCall(env, napi_create_reference(env, fn, 1, &ref));
  {
    std::lock_guard lock(g_shapersMutex);
    g_shapers[env] = ref;
  }
  CheckCall(env, napi_add_env_cleanup_hook(env, &ReleaseShaper, env));
  return fn;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

napi_value TypedArray(napi_env env, napi_typedarray_type type, std::size_t length,
                      napi_value buffer, std::size_t byteOffset) {
  napi_value array;
  CheckCall(env, napi_create_typedarray(env, type, length, buffer, byteOffset, &array));
  return array;
}

// The objects that the shaping function left in its holder (`held`: null, or
// [the first one's index, holder]) become the elements of `into` from that
// index up to `end`, defined as a literal's would be.
void DefineHeld(napi_env env, napi_value into, napi_value held, std::uint32_t end) {
  napi_valuetype type;
  CheckCall(env, napi_typeof(env, held, &type));
  if (type != napi_object) return;
  napi_value firstValue;
  CheckCall(env, napi_get_element(env, held, 0, &firstValue));
  std::uint32_t first = 0;
  CheckCall(env, napi_get_value_uint32(env, firstValue, &first));
  napi_value holder;
  CheckCall(env, napi_get_element(env, held, 1, &holder));
  for (std::uint32_t k = first; k < end; ++k) {
    napi_value object;
    CheckCall(env, napi_get_element(env, holder, k, &object));
    DefineDataElement(env, into, k, object);
  }
}

std::atomic<std::int64_t> g_longestBuildNs{0};
std::atomic<std::int64_t> g_longestBuildCpuNs{0};

std::int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void KeepLongest(std::atomic<std::int64_t>& longest, std::int64_t ns) {
  std::int64_t seen = longest.load();
  while (ns > seen && !longest.compare_exchange_weak(seen, ns)) {
  }
}

// Notes how long the call that holds it took, on the clock and in the
// thread's own CPU time (which a loaded machine does not stretch).
class BuildTimer {
 public:
  ~BuildTimer() {
    KeepLongest(g_longestBuildNs, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - start_)
                                      .count());
    KeepLongest(g_longestBuildCpuNs, ThreadCpuNs() - cpuStart_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::int64_t cpuStart_ = ThreadCpuNs();
};

}  // namespace

void PrepareShaper(napi_env env) {
  Shaper(env);
}

ObjectBuildTimes TakeLongestObjectBuilds() {
  return {static_cast<double>(g_longestBuildNs.exchange(0)) / 1e6,
          static_cast<double>(g_longestBuildCpuNs.exchange(0)) / 1e6};
}

PackedRecords::PackedRecords(std::size_t capacity) {
  numbers_.reserve(capacity * kNumbers);
  flags_.reserve(capacity);
  records_.reserve(capacity);
}

PackedRecords::Span PackedRecords::Append(std::string_view text, bool ascii) {
  const Span span{static_cast<std::uint32_t>(texts_.size()),
                  static_cast<std::uint32_t>(text.size()), ascii};
  texts_.append(text);
  return span;
}

PackedRecords::Span PackedRecords::PartOf(const Span& whole, std::size_t from, std::size_t length,
                                          bool ascii) const {
  return Span{whole.at + static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(length),
              ascii};
}

void PackedRecords::Add(const FileInfo& r, std::int32_t action) {
  numbers_.insert(numbers_.end(),
                  {static_cast<double>(r.size), static_cast<double>(r.ino), r.ctimeMs, r.mtimeMs,
                   r.birthtimeMs, static_cast<double>(action)});
  flags_.push_back(static_cast<std::uint8_t>((r.isFile ? kIsFile : 0) | (r.hidden ? kHidden : 0) |
                                             (r.isSystem ? kIsSystem : 0) |
                                             (r.readable ? kReadable : 0)));
  Texts texts;
  // The same path as a recent record's: made once, for the first of them.
  for (std::size_t d = 1; d <= kRecentPaths && d <= count_; ++d) {
    const Span& earlier = records_[count_ - d].path;
    if (Bytes(earlier) == r.absolutePath) {
      texts.back = static_cast<std::int32_t>(d);
      texts.path = earlier;
      break;
    }
  }
  if (texts.back == 0) texts.path = Append(r.absolutePath, IsAscii(r.absolutePath));
  // The name and the relative path: the path's own bytes where they end it.
  const auto tail = [&](const std::string& value) {
    const bool ascii = texts.path.ascii || IsAscii(value);
    if (EndsWith(r.absolutePath, value)) {
      return PartOf(texts.path, r.absolutePath.size() - value.size(), value.size(), ascii);
    }
    return Append(value, ascii);
  };
  texts.name = tail(r.name);
  texts.relativePath = tail(r.relativePath);
  // The relative folder: the slot of an earlier record's, when the same.
  for (const RecentFolder& recent : recentFolders_) {
    if (Bytes(recent.text) == r.relativeDir) {
      texts.folderSlot = recent.slot;
      texts.folder = recent.text;
      break;
    }
  }
  if (texts.folderSlot < 0) {
    const bool ascii = texts.relativePath.ascii || IsAscii(r.relativeDir);
    texts.folder = r.relativePath.starts_with(r.relativeDir)
                       ? PartOf(texts.relativePath, 0, r.relativeDir.size(), ascii)
                       : Append(r.relativeDir, ascii);
    if (recentFolders_.size() == kRecentFolders) recentFolders_.pop_back();
    recentFolders_.insert(recentFolders_.begin(), {texts.folder, nextFolder_++});
  }
  records_.push_back(texts);
  ++count_;
}

PackedRecords& PackedRecords::operator=(PackedRecords&& other) noexcept {
  if (this == &other) return *this;
  count_ = std::exchange(other.count_, 0);
  numbers_ = std::move(other.numbers_);
  flags_ = std::move(other.flags_);
  texts_ = std::move(other.texts_);
  records_ = std::move(other.records_);
  eventNames_ = std::move(other.eventNames_);
  names_ = std::move(other.names_);
  recentFolders_ = std::move(other.recentFolders_);
  nextFolder_ = std::exchange(other.nextFolder_, 0);
  other.Clear();
  return *this;
}

void PackedRecords::Clear() {
  count_ = 0;
  numbers_.clear();
  flags_.clear();
  texts_.clear();
  records_.clear();
  eventNames_.clear();
  names_.clear();
  recentFolders_.clear();
  nextFolder_ = 0;
}

void PackedRecords::AddEventName(const char* name) {
  for (std::size_t i = 0; i < std::size(kEventNames); ++i) {
    if (std::strcmp(kEventNames[i], name) == 0) {
      eventNames_.push_back(static_cast<std::uint8_t>(i));
      return;
    }
  }
  eventNames_.push_back(kOtherName);
  names_.push_back(Append(name, IsAscii(name)));
}

napi_value PackedRecords::Shape(napi_env env, bool watch, const std::string& dirPath,
                                napi_value into, std::uint32_t at) const {
  if (watch && eventNames_.size() != count_) throw std::logic_error("a watch event without a name");
  if (into == nullptr) {
    CheckCall(env, napi_create_array_with_length(env, count_, &into));
    at = 0;
  }
  const std::size_t named = watch ? count_ : 0;
  void* data = nullptr;
  napi_value values;
  CheckCall(env, napi_create_arraybuffer(env, count_ * (kNumbers * 8 + 1) + named, &data, &values));
  auto* bytes = static_cast<std::byte*>(data);
  std::memcpy(bytes, numbers_.data(), numbers_.size() * sizeof(double));
  const std::size_t flagsAt = count_ * kNumbers * 8;
  std::memcpy(bytes + flagsAt, flags_.data(), flags_.size());
  const std::size_t namedAt = flagsAt + count_;
  if (named != 0) std::memcpy(bytes + namedAt, eventNames_.data(), named);

  const auto string = [&](const Span& span) {
    napi_value text;
    const char* chars = texts_.data() + span.at;
    // ASCII needs no decoding.
    CheckCall(env, span.ascii ? napi_create_string_latin1(env, chars, span.length, &text)
                              : napi_create_string_utf8(env, chars, span.length, &text));
    return text;
  };
  napi_value watchValue;
  CheckCall(env, napi_get_boolean(env, watch, &watchValue));
  const napi_value dirPathValue = Utf8Value(env, dirPath);
  napi_value nullValue;
  CheckCall(env, napi_get_null(env, &nullValue));
  const napi_value shaper = Shaper(env);
  // Strings that records share, made once: each record's path and each slot's
  // folder.
  std::vector<napi_value> paths(count_);
  std::vector<napi_value> folders(static_cast<std::size_t>(nextFolder_));
  std::int32_t nextSlot = 0;
  std::size_t nextName = 0;
  std::vector<napi_value> args;
  args.reserve(8 + 5 * std::min(kShapeRecords, count_));
  for (std::size_t first = 0; first < count_; first += kShapeRecords) {
    const std::size_t n = std::min(kShapeRecords, count_ - first);
    args.assign(8, nullptr);
    args[0] = watchValue;
    args[1] = TypedArray(env, napi_float64_array, n * kNumbers, values, first * kNumbers * 8);
    args[2] = TypedArray(env, napi_uint8_array, n, values, flagsAt + first);
    args[3] = watch ? TypedArray(env, napi_uint8_array, n, values, namedAt + first) : nullValue;
    napi_value count;
    CheckCall(env, napi_create_uint32(env, static_cast<std::uint32_t>(n), &count));
    args[4] = count;
    args[5] = dirPathValue;
    args[6] = into;
    napi_value start;
    CheckCall(env, napi_create_uint32(env, at + static_cast<std::uint32_t>(first), &start));
    args[7] = start;
    for (std::size_t i = first; i < first + n; ++i) {
      const Texts& t = records_[i];
      paths[i] = t.back > 0 ? paths[i - t.back] : string(t.path);
      args.push_back(paths[i]);
      args.push_back(string(t.name));
      args.push_back(string(t.relativePath));
      if (t.folderSlot < 0) {
        folders[nextSlot] = string(t.folder);
        args.push_back(folders[nextSlot++]);
      } else {
        args.push_back(folders[t.folderSlot]);
      }
    }
    if (watch) {
      for (std::size_t i = first; i < first + n; ++i) {
        if (eventNames_[i] == kOtherName) args.push_back(string(names_[nextName++]));
      }
    }
    napi_value held;
    const napi_status status =
        napi_call_function(env, nullValue, shaper, args.size(), args.data(), &held);
    if (status != napi_ok) {
      try {
        CheckCall(env, status);
      } catch (const ScriptCallError& e) {
        if (e.Thrown()) throw ShapeError(e.what());
        throw;
      }
    }
    DefineHeld(env, into, held, at + static_cast<std::uint32_t>(first + n));
  }
  return into;
}

void ScanNodesInto(napi_env env, const PackedRecords& records, const std::string& dirPath,
                   napi_value into, std::uint32_t at) {
  BuildTimer timer;
  records.Shape(env, false, dirPath, into, at);
}

napi_value WatchEventArray(napi_env env, const PackedRecords& events) {
  BuildTimer timer;
  return events.Shape(env, true, {});
}

}  // namespace mardel
