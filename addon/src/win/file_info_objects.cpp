#include "file_info_objects.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "scan_text.h"
#include "script_call.h"
#include "watch_text.h"

namespace mardel {

namespace {

// Per record in the values buffer: six doubles (size, ino, the three times,
// the action), four 32-bit values (the lengths of the name, the relative path
// and the relative folder in UTF-16 units, -1 when passed whole; and how many
// records before this one the same path came, 0 when it did not within
// kRecentPaths) and one byte of flags.
constexpr std::size_t kNumbers = 6;
constexpr std::size_t kLengths = 4;
constexpr std::size_t kBytesPerRecord = kNumbers * 8 + kLengths * 4 + 1;
constexpr std::size_t kChunkBytes = 4 * 1024;
// A path that one of the last kRecentPaths records of a batch had (a file's
// add and its change, say) is passed once, and its records share its string.
constexpr std::size_t kRecentPaths = 8;
// The shaping function's offsets and its ring of recent paths are written
// for these sizes.
static_assert(kNumbers * 8 == 48 && kLengths * 4 == 16 && kBytesPerRecord == 65);
static_assert(kRecentPaths == 8);
constexpr std::uint8_t kIsFile = 1, kHidden = 2, kIsSystem = 4, kReadable = 8;

// The watch's event names, written into the shaping function as literals: the
// engine keeps one string of each, which every event object shares (a name
// made per event would cost its own string in every event a script keeps).
// A watch batch has one more byte per record after the flags: the place of
// its name here, or kOtherName.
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

// The shaping function: (watch, paths, whole, names, values, n, dirPath,
// out, start) -> out, the objects written from out[start] on (a new array
// when out is null). `paths` is an array of JSON texts of arrays of paths,
// `whole` a string of "\0"-terminated texts, `names` a string of the
// "\0"-terminated event names of a watch batch that are not in eventNames. A
// record whose path one of the 8 records before it had takes that string
// from `recent`.
// A relative folder's length below -1 names the slot of the same text made
// for an earlier record.
//
// Scan nodes are made by a constructor whose prototype is Object.prototype
// and whose name is "Object": the objects are plain objects like literals,
// but they start in the young generation like any other new objects, where
// literals made in bulk soon go straight to the old one (slower to fill, and
// only freed by a full collection). A constructor assigns its properties, so
// it is used only while Object.prototype has none of the keys (a setter there
// would take the value); otherwise the nodes are made as literals.
//
// The host's script code may replace built-ins at any time: the string
// methods, JSON.parse and the typed-array and array constructors used here
// are the ones there were when the function was made, called through
// bindings of their own, and no loop goes through an iterator or `push`.
// Array elements are assigned only while no prototype of an array holds an
// element (a setter there would take the value); otherwise they are defined.
std::string ShaperSource() {
  std::string event = "{ ";
  event.append(text::kFileName).append(": a, ");
  event.append(text::kWatchEvent)
      .append(": en < eventNames.length ? eventNames[en] : names[x++], ");
  event.append(text::kAction).append(": num[j + 5], ");
  event.append(text::kFileStat).append(": ").append(Literal(text::kFileStatKeys)).append(" }");
  return "(function () {\n"
         "  const objectPrototype = Object.prototype;\n"
         "  const arrayPrototype = Array.prototype;\n"
         "  const call = Function.prototype.call;\n"
         "  const slice = call.bind(String.prototype.slice);\n"
         "  const split = call.bind(String.prototype.split);\n"
         "  const parse = JSON.parse;\n"
         "  const ownNames = Object.getOwnPropertyNames;\n"
         "  const define = Object.defineProperty;\n"
         "  const F64 = Float64Array, I32 = Int32Array, U8 = Uint8Array, List = Array;\n"
         "  const cell = { __proto__: null, value: undefined, writable: true, enumerable: true,\n"
         "    configurable: true };\n"
         "  const hasElement = (o) => {\n"
         "    const names = ownNames(o);\n"
         "    for (let i = 0; i < names.length; i++) {\n"
         "      const c = names[i][0];\n"
         "      if (c >= '0' && c <= '9') return true;\n"
         "    }\n"
         "    return false;\n"
         "  };\n"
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
         "  return function (watch, paths, whole, names, values, n, dirPath, out, start) {\n"
         "    const num = new F64(values, 0, n * 6);\n"
         "    const len = new I32(values, n * 48, n * 4);\n"
         "    const flags = new U8(values, n * 64, n);\n"
         "    const recent = ['', '', '', '', '', '', '', ''];\n"
         "    const rest = whole.length === 0 ? [] : split(whole, '\\0');\n"
         "    const named = watch ? new U8(values, n * 65, n) : null;\n"
         "    if (watch && names.length > 0) names = split(names, '\\0');\n"
         "    let x = 0;\n"
         "    let plain = !watch;\n"
         "    for (let q = 0; q < keys.length; q++) {\n"
         "      if (keys[q] in objectPrototype) plain = false;\n"
         "    }\n"
         "    const assign = !hasElement(arrayPrototype) && !hasElement(objectPrototype);\n"
         "    const folders = [];\n"
         "    let nf = 0;\n"
         "    if (out === null) out = new List(n);\n"
         "    let w = 0, c = 0, chunk = n > 0 ? parse(paths[0]) : [], at = 0;\n"
         "    for (let i = 0; i < n; i++) {\n"
         "      const k = i * 4, j = i * 6, f = flags[i], back = len[k + 3];\n"
         "      let a;\n"
         "      if (back > 0) {\n"
         "        a = recent[(i - back) & 7];\n"
         "      } else {\n"
         "        if (at === chunk.length) { chunk = parse(paths[++c]); at = 0; }\n"
         "        a = chunk[at++];\n"
         "      }\n"
         "      recent[i & 7] = a;\n"
         "      const en = watch ? named[i] : 0;\n"
         "      const nm = len[k] < 0 ? rest[w++] : slice(a, a.length - len[k]);\n"
         "      const rp = len[k + 1] < 0 ? rest[w++] : slice(a, a.length - len[k + 1]);\n"
         "      const l = len[k + 2];\n"
         "      let rd;\n"
         "      if (l < -1) {\n"
         "        rd = folders[-2 - l];\n"
         "      } else {\n"
         "        rd = l < 0 ? rest[w++] : slice(rp, 0, l);\n"
         "        if (assign) { folders[nf++] = rd; }\n"
         "        else { cell.value = rd; define(folders, nf++, cell); }\n"
         "      }\n"
         "      const o = watch ? " +
         event + "\n        : plain ? new Node(a, nm, rd, rp, dirPath, f, num, j)\n        : " +
         Literal(text::kNodeKeys) +
         ";\n"
         "      if (assign) { out[start + i] = o; }\n"
         "      else { cell.value = o; define(out, start + i, cell); }\n"
         "    }\n"
         "    cell.value = undefined;\n"
         "    return out;\n"
         "  };\n"
         "})()";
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
  CheckCall(env, napi_run_script(env, script, &fn));
  napi_ref ref;
  CheckCall(env, napi_create_reference(env, fn, 1, &ref));
  {
    std::lock_guard lock(g_shapersMutex);
    g_shapers[env] = ref;
  }
  CheckCall(env, napi_add_env_cleanup_hook(env, &ReleaseShaper, env));
  return fn;
}

// The UTF-16 length of `s`, or -1 when it is not valid UTF-8 (script would
// then replace bytes, and lengths of parts would not add up).
std::int32_t Utf16Length(std::string_view s) {
  std::int32_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      ++units;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return -1;
    }
    if (end - p <= extra) return -1;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    units += cp >= 0x10000 ? 2 : 1;
    p += extra + 1;
  }
  return units;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Appends `s` to the JSON array text `json` (which always ends with its
// closing bracket, or is empty) as one more string element. Bytes from 0x80
// are left as they are: the text is made a script string as UTF-8.
void AppendJsonString(std::string& json, std::string_view s) {
  if (json.empty()) {
    json.push_back('[');
  } else {
    json.back() = ',';
  }
  json.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    json.append(s.substr(plain, i - plain));
    if (c == '"' || c == '\\') {
      json.push_back('\\');
      json.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      json.append("\\u00").push_back(kHex[c >> 4]);
      json.push_back(kHex[c & 0xF]);
    }
    plain = i + 1;
  }
  json.append(s.substr(plain));
  json.append("\"]");
}

// How many relative folders a batch remembers for sharing.
constexpr std::size_t kRecentFolders = 8;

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
  lengths_.reserve(capacity * kLengths);
  flags_.reserve(capacity);
}

void PackedRecords::Add(const FileInfo& r, std::int32_t action) {
  ++count_;
  numbers_.insert(numbers_.end(),
                  {static_cast<double>(r.size), static_cast<double>(r.ino), r.ctimeMs, r.mtimeMs,
                   r.birthtimeMs, static_cast<double>(action)});
  // The same path as a recent record's: passed as the distance back to it.
  std::int32_t back = 0;
  for (std::size_t d = 1; d <= kRecentPaths && d < count_; ++d) {
    if (recentPaths_[(count_ - 1 - d) % kRecentPaths] == r.absolutePath) {
      back = static_cast<std::int32_t>(d);
      break;
    }
  }
  recentPaths_[(count_ - 1) % kRecentPaths] = r.absolutePath;
  const bool ascii = IsAscii(r.absolutePath);
  if (back == 0) {
    // In chunks small enough for the young generation: one text of a whole
    // batch would be a large object, in fresh pages every time. Each chunk
    // is the JSON text of an array of its paths, which script parses into
    // strings of their own: a script that keeps a path keeps just its
    // characters, not a view of a chunk with all of the chunk alive behind
    // it.
    if (usedChunks_ == 0 ||
        paths_[usedChunks_ - 1].text.size() + r.absolutePath.size() >= kChunkBytes) {
      if (usedChunks_ == paths_.size()) {
        paths_.emplace_back().text.reserve(kChunkBytes);
      } else {
        paths_[usedChunks_] = Chunk{std::move(paths_[usedChunks_].text), true};
        paths_[usedChunks_].text.clear();
      }
      ++usedChunks_;
    }
    Chunk& chunk = paths_[usedChunks_ - 1];
    AppendJsonString(chunk.text, r.absolutePath);
    chunk.ascii = chunk.ascii && ascii;
  }
  // Parts of the absolute path are cut from it in script, the relative
  // folder from the relative path; other texts go whole. Parts of an ASCII
  // path are as long in UTF-16 units as in bytes.
  const auto part = [&](bool isPart, const std::string& value, bool isAscii) -> std::int32_t {
    if (isPart) {
      const std::int32_t units =
          isAscii ? static_cast<std::int32_t>(value.size()) : Utf16Length(value);
      if (units >= 0) return units;
    }
    whole_.append(value).push_back('\0');
    return -1;
  };
  const bool valid = ascii || Utf16Length(r.absolutePath) >= 0;
  const std::int32_t name = part(valid && EndsWith(r.absolutePath, r.name), r.name, ascii);
  const bool relativeIsPart = valid && EndsWith(r.absolutePath, r.relativePath);
  const std::int32_t relative = part(relativeIsPart, r.relativePath, ascii);
  // The relative folder: the slot of an earlier record's, when the same.
  std::int32_t folder = -1;
  for (const RecentFolder& recent : recentFolders_) {
    if (recent.text == r.relativeDir) {
      folder = -2 - recent.slot;
      break;
    }
  }
  if (folder == -1) {
    const bool relativeAscii = relativeIsPart ? ascii : IsAscii(r.relativePath);
    const bool relativeValid = relativeAscii || Utf16Length(r.relativePath) >= 0;
    folder = part(relativeValid && r.relativePath.starts_with(r.relativeDir), r.relativeDir,
                  relativeAscii);
    if (recentFolders_.size() == kRecentFolders) recentFolders_.pop_back();
    recentFolders_.insert(recentFolders_.begin(), {r.relativeDir, nextFolder_++});
  }
  lengths_.insert(lengths_.end(), {name, relative, folder, back});
  flags_.push_back(static_cast<std::uint8_t>((r.isFile ? kIsFile : 0) | (r.hidden ? kHidden : 0) |
                                             (r.isSystem ? kIsSystem : 0) |
                                             (r.readable ? kReadable : 0)));
}

PackedRecords& PackedRecords::operator=(PackedRecords&& other) noexcept {
  if (this == &other) return *this;
  count_ = std::exchange(other.count_, 0);
  numbers_ = std::move(other.numbers_);
  lengths_ = std::move(other.lengths_);
  flags_ = std::move(other.flags_);
  paths_ = std::move(other.paths_);
  usedChunks_ = std::exchange(other.usedChunks_, 0);
  whole_ = std::move(other.whole_);
  eventNames_ = std::move(other.eventNames_);
  names_ = std::move(other.names_);
  recentFolders_ = std::move(other.recentFolders_);
  nextFolder_ = std::exchange(other.nextFolder_, 0);
  for (std::size_t i = 0; i < kRecentPaths; ++i) recentPaths_[i] = std::move(other.recentPaths_[i]);
  other.Clear();
  return *this;
}

void PackedRecords::Clear() {
  count_ = 0;
  numbers_.clear();
  lengths_.clear();
  flags_.clear();
  usedChunks_ = 0;
  whole_.clear();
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
  names_.append(name).push_back('\0');
}

napi_value PackedRecords::Shape(napi_env env, bool watch, const std::string& dirPath,
                                napi_value into, std::uint32_t at) const {
  void* data = nullptr;
  napi_value values;
  if (watch && eventNames_.size() != count_) throw std::logic_error("a watch event without a name");
  const std::size_t named = watch ? count_ : 0;
  CheckCall(env, napi_create_arraybuffer(env, count_ * kBytesPerRecord + named, &data, &values));
  auto* bytes = static_cast<std::byte*>(data);
  std::memcpy(bytes, numbers_.data(), numbers_.size() * sizeof(double));
  std::memcpy(bytes + count_ * kNumbers * 8, lengths_.data(),
              lengths_.size() * sizeof(std::int32_t));
  std::memcpy(bytes + count_ * (kNumbers * 8 + kLengths * 4), flags_.data(), flags_.size());
  if (named != 0) std::memcpy(bytes + count_ * kBytesPerRecord, eventNames_.data(), named);

  napi_value global;
  CheckCall(env, napi_get_global(env, &global));
  napi_value watchValue;
  CheckCall(env, napi_get_boolean(env, watch, &watchValue));
  napi_value count;
  CheckCall(env, napi_create_uint32(env, static_cast<std::uint32_t>(count_), &count));
  napi_value chunks;
  CheckCall(env, napi_create_array_with_length(env, usedChunks_, &chunks));
  for (std::size_t i = 0; i < usedChunks_; ++i) {
    const Chunk& chunk = paths_[i];
    napi_value text;
    // ASCII needs no decoding.
    CheckCall(env, chunk.ascii
                       ? napi_create_string_latin1(env, chunk.text.data(), chunk.text.size(), &text)
                       : napi_create_string_utf8(env, chunk.text.data(), chunk.text.size(), &text));
    DefineDataElement(env, chunks, static_cast<std::uint32_t>(i), text);
  }
  if (into == nullptr) CheckCall(env, napi_get_null(env, &into));
  napi_value start;
  CheckCall(env, napi_create_uint32(env, at, &start));
  const napi_value args[] = {watchValue, chunks, Utf8Value(env, whole_),  Utf8Value(env, names_),
                             values,     count,  Utf8Value(env, dirPath), into,
                             start};
  napi_value result;
  CheckCall(env, napi_call_function(env, global, Shaper(env), std::size(args), args, &result));
  return result;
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
