/*
 * Turns each reporting call into a JSON line appended to a local file. An entry point locks the
 * shared state, starts a line with Call, adds its arguments, and passes the line to Record. The
 * log functions also keep objects between calls: a handle is the address of a JsonLog, and LiveLog
 * checks it against the live table before anything reads through it. Destroying a log moves its
 * address to a second table, so later use is refused with its old number.
 */
#include "pexa/reporting/hobar_dunla_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

// C linkage keeps the names unmangled, so a lookup by plain name finds them, and default
// visibility exports them even in a build that hides symbols.
#define PEXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Line = nlohmann::ordered_json;
using pexa::reporting::kRedacted;

// One log handed out by JSONLog_Create.
struct JsonLog {
  // Stands for the log in the recorded lines, where an address would differ between runs and could
  // be reused.
  std::uint64_t id = 0;
  std::string logType;
  // Putting a key again replaces its value but keeps its first position, since ordered_json holds
  // insertion order.
  Line fields = Line::object();
};

// Process-wide library state; every call takes the mutex, so lines reach the
// file in call order and handles change under it only.
struct State {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  // Keyed by the object's own address, which stays put when the map rehashes because the map holds
  // only the owning pointer.
  std::unordered_map<const void*, std::unique_ptr<JsonLog>> live;
  // Handles already destroyed, to tell them from unknown pointers.
  std::unordered_map<const void*, std::uint64_t> destroyed;
};

State& TheState() {
  static State* state = new State;  // never destroyed: calls may come during exit
  return *state;
}

// A null text becomes JSON null, so the log tells it apart from an empty string. It also keeps a
// null pointer from reaching the string constructor.
Line Text(const char* text) {
  return text ? Line(text) : Line(nullptr);
}

// Appends the line to the log file with one write, so lines of several
// processes never interleave.
void Record(const Line& line) {
  // Read on every call, so a changed path takes effect without reloading the library. Unset or
  // empty turns off recording only; handles and return values work as before.
  const char* file = std::getenv(pexa::reporting::kLogEnv);
  if (!file || !*file) return;
  // Invalid UTF-8 is replaced instead of making dump throw, which would send an exception out
  // through the C entry points. With indent -1 and newlines in texts escaped, each record stays on
  // one line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A short write advances by the bytes taken and an interrupted one is retried. Any other
    // failure ends the loop, and the caller is not told.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

Line Call(const char* name) {
  Line line = Line::object();
  line["call"] = name;
  return line;
}

// The live log behind a handle, or null after recording the refusal.
JsonLog* LiveLog(State& state, Line& line, const void* handle) {
  // The handle serves only as a lookup key here, so a stale or foreign pointer is compared but not
  // dereferenced.
  if (auto it = state.live.find(handle); it != state.live.end()) {
    line["handle"] = it->second->id;
    return it->second.get();
  }
  auto old = state.destroyed.find(handle);
  if (old != state.destroyed.end()) {
    line["handle"] = old->second;
    line["refused"] = "destroyed handle";
  } else {
    line["handle"] = nullptr;
    line["refused"] = "unknown handle";
  }
  // The refusal is recorded here, so a caller that gets null must just return; recording again
  // would give two lines for one call. On success the caller adds its fields and records the line
  // itself.
  Record(line);
  return nullptr;
}

std::int32_t InitStatus() {
  const char* text = std::getenv(pexa::reporting::kInitStatusEnv);
  // Text that does not start with a number gives 0, the same as an unset variable.
  return text ? static_cast<std::int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

}  // namespace

PEXA_EXPORT std::int32_t DunlaReporterInit3(const char* appId, const char* appSecret,
                                            const char* uid, const char* version, std::uint8_t intl,
                                            std::uint8_t debug, std::uint8_t isVorna) {
  (void)appSecret;
  std::lock_guard lock(TheState().mutex);
  Line line = Call("DunlaReporterInit3");
  line["appId"] = Text(appId);
  // Written whatever was passed, so even a null secret shows as redacted.
  line["appSecret"] = kRedacted;
  line["uid"] = Text(uid);
  line["version"] = Text(version);
  line["intl"] = intl;
  line["debug"] = debug;
  line["isVorna"] = isVorna;
  Record(line);
  return 0;
}

PEXA_EXPORT std::int32_t DunlaReporterSend(const char* logType, const char* const* items,
                                           std::uint32_t count) {
  std::lock_guard lock(TheState().mutex);
  Line line = Call("DunlaReporterSend");
  line["logType"] = Text(logType);
  // A null array is recorded as null whatever the count, and is not read. Otherwise exactly
  // `count` texts are read: two key and value pairs need a count of 4.
  if (items) {
    line["items"] = Line::array();
    for (std::uint32_t i = 0; i < count; ++i) line["items"].push_back(Text(items[i]));
  } else {
    line["items"] = nullptr;
  }
  line["count"] = count;
  Record(line);
  return 0;
}

PEXA_EXPORT std::int32_t DunlaReporter_Init(const char* appId, const char* initKey,
                                            const char* deviceId, const char* logFolder,
                                            std::int32_t number, std::uint8_t flag) {
  (void)initKey;
  std::lock_guard lock(TheState().mutex);
  std::int32_t status = InitStatus();
  Line line = Call("DunlaReporter_Init");
  line["appId"] = Text(appId);
  line["initKey"] = kRedacted;
  line["deviceId"] = Text(deviceId);
  line["logFolder"] = Text(logFolder);
  line["number"] = number;
  line["flag"] = flag;
  line["status"] = status;
  Record(line);
  return status;
}

PEXA_EXPORT void DunlaReporter_AddGlobalInfo(const char* key, const char* value) {
  std::lock_guard lock(TheState().mutex);
  Line line = Call("DunlaReporter_AddGlobalInfo");
  line["key"] = Text(key);
  line["value"] = Text(value);
  Record(line);
}

PEXA_EXPORT void* JSONLog_Create(const char* logType) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  auto log = std::make_unique<JsonLog>();
  log->id = state.nextId++;
  log->logType = logType ? logType : "";
  // Taken before the move below, which leaves `log` empty.
  void* handle = log.get();
  state.destroyed.erase(handle);  // the address now names a new log
  Line line = Call("JSONLog_Create");
  line["logType"] = Text(logType);
  line["handle"] = log->id;
  state.live.emplace(handle, std::move(log));
  Record(line);
  return handle;
}

PEXA_EXPORT void JSONLog_Put(void* handle, const char* key, const char* value) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  Line line = Call("JSONLog_Put");
  JsonLog* log = LiveLog(state, line, handle);
  if (!log) return;
  line["key"] = Text(key);
  line["value"] = Text(value);
  // A null key is recorded in this call's line but stores no field.
  if (key) log->fields[key] = Text(value);
  Record(line);
}

PEXA_EXPORT void JSONLog_SendRightNow(void* handle) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  Line line = Call("JSONLog_SendRightNow");
  JsonLog* log = LiveLog(state, line, handle);
  if (!log) return;
  line["logType"] = log->logType;
  // The fields are copied and stay in the log, so a second send repeats them along with anything
  // put since.
  line["fields"] = log->fields;
  Record(line);
}

PEXA_EXPORT void JSONLog_Destroy(void* handle) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  Line line = Call("JSONLog_Destroy");
  JsonLog* log = LiveLog(state, line, handle);
  if (!log) return;
  // Must come before the erase, which frees the log and its id. emplace would keep an older entry
  // for the same address, so this relies on JSONLog_Create having removed it.
  state.destroyed.emplace(handle, log->id);
  state.live.erase(handle);
  Record(line);
}
