// The player library of the media SDK stand-in: the five entry points, and
// players that load real media files (through the decoding library) or follow
// a script given in their address.
//
// Every player has a thread of its own that sends its notifications, never
// while a lock of the library is held, so any entry may be called from any
// thread, also from inside a notification. `release` returns once no further
// notification can start; called from inside one of the player's own
// notifications it lets the thread end when that notification returns.
//
// Scripted addresses: "standin:?key=value&..." (values percent-encoded):
//   prepare_ms=N        prepared notification N ms after prepareAsync (default 0)
//   duration_ms=N       the media's duration; without it getDuration fails
//   prepare_error=N     error notification (100, extra2 N) instead of prepared
//   never_prepare=1     prepareAsync sends nothing
//   fail_entry=E:N      entry E answers N and does nothing (repeatable)
//   notify_after_fail=1 a failing prepareAsync still sends its notification
//   release_error=N     the first release answers N and keeps the player
//   info=C[/X][:k=v,...] information notification 200 with extra1 C, extra2 X
//                       and, with ":", a payload (pairs percent-encoded), sent
//                       right after the prepared notification (repeatable)
//   buffering=N         N buffering updates (3) after start, ...
//   buffering_ms=N      ... N ms apart (default 0)
//   pause_inline=1      pause sends its paused notification itself, from inside
//                       the call on the calling thread, before it returns (as
//                       an SDK may that calls back on any thread)
// A player's call lines say whether the call came from inside one of its own
// notifications ("own_thread").
//
// Global options for tests: "standin.live_players" (get) answers the number of
// players created and not yet released; "standin.fail_create" = "1" makes
// createMediaPlayerC answer none. When the stand-in state folder holds
// "media_sdk/", every call is appended to "media_sdk/calls.jsonl" as one JSON
// line.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "caspen/caspen_abi.h"
#include "media_probe.h"
#include "pexa/win/state_folder.h"

// Implements the SDK's C entry points and the player behind a CaspenObject pointer. Calls arrive
// through function tables, are written to the call log, and then change the player's state under
// its mutex. Notifications wait as timed items in a queue that the player's own thread empties;
// that thread also does the loading, and it drops the lock before it calls the listener. A caller
// sets a data source, calls prepareAsync and waits for notification 1 before start, pause or
// seekTo will succeed. Release ends the thread and frees the player, so the pointer is dead
// afterwards.
#define CASPEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using nlohmann::ordered_json;

constexpr const char* kVersion = "caspen-standin 3.1.0";
constexpr std::int32_t kInvalidOperation = -38;
constexpr std::int32_t kUnknownError = 1;                // extra1 of an error notification
constexpr std::int32_t kProtocolNotFound = -1330794744;  // the decoding library's code

// --- the call log ------------------------------------------------------------

std::mutex logMutex;

// Takes only logMutex, and callers in this file call it before they lock globalMutex or a player's
// mutex, so file access never happens under those locks.
void LogCall(ordered_json line) {
  auto root = pexa::win::StandinRoot();
  if (!root) return;
  const auto folder = *root / "media_sdk";
  // With the error_code overload a missing folder or a failed lookup just means no logging, where
  // the other overload could throw through a C entry point.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  // The replace handler substitutes invalid UTF-8 in caller-supplied strings; the default handler
  // would throw. Indent -1 keeps the object on one line.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Players log from several threads, and the lock keeps each line whole.
  std::lock_guard lock(logMutex);
  std::ofstream out(folder / "calls.jsonl", std::ios::app | std::ios::binary);
  out << text;
}

// Player 0 marks a call that belongs to no player, since ids are handed out from 1. The ordered
// JSON type keeps the keys in the order they are set here.
ordered_json CallLine(const char* entry, std::uint64_t player) {
  ordered_json line;
  line["entry"] = entry;
  line["player"] = player;
  line["args"] = ordered_json::array();
  return line;
}

// --- global state ---------------------------------------------------------------

std::mutex globalMutex;
// Guarded by globalMutex, unlike the two counters below, which are atomic.
std::map<std::string, std::string> globalOptions;
std::atomic<int> livePlayers{0};
std::atomic<std::uint64_t> nextPlayerId{1};
CaspenObject* logListener = nullptr;

// An unset key and a key set to empty text look the same here. getCaspenGlobalOptionC does its own
// lookup because it must tell them apart.
std::string GlobalOption(const std::string& key) {
  std::lock_guard lock(globalMutex);
  auto it = globalOptions.find(key);
  return it == globalOptions.end() ? std::string() : it->second;
}

// --- objects the stand-in hands out ---------------------------------------------

CaspenTableHeader Header(std::uint32_t kind) {
  // Spelled as single characters because the four-byte tag has no room for the terminating zero of
  // a C++ string literal.
  return CaspenTableHeader{{'c', 's', 'v', 't'}, kind, 0};
}

// A text receiver of the SDK's own, for the media source's address.
struct TextReceiver {
  // Must stay the first member: the struct is passed as a CaspenObject, whose first word is read
  // as the table pointer. The same holds for PairReceiver and Payload.
  const CaspenTextReceiverTable* table;
  std::string value;
};
const CaspenTextReceiverTable kTextReceiverTable = {
    Header(CASPEN_KIND_TEXT_RECEIVER),
    [](CaspenObject* self) { return reinterpret_cast<TextReceiver*>(self)->value.c_str(); },
    [](CaspenObject* self, const char* text) -> std::int32_t {
      auto* receiver = reinterpret_cast<TextReceiver*>(self);
      // Null is stored as empty text and so answers -1. The pointer that get returned earlier may
      // no longer be valid after this assignment.
      receiver->value = text == nullptr ? "" : text;
      return receiver->value.empty() ? -1 : 0;
    },
};

// Collects the pairs of a media source visit, noting the order they came in.
struct PairReceiver {
  const CaspenPairReceiverTable* table;
  // Borrowed from the caller of the visit, which must keep the vector alive until the visit
  // returns.
  Pairs* pairs;
};
const CaspenPairReceiverTable kPairReceiverTable = {
    Header(CASPEN_KIND_PAIR_RECEIVER),
    [](CaspenObject* self, const char* key, const char* value) {
      reinterpret_cast<PairReceiver*>(self)->pairs->emplace_back(key ? key : "",
                                                                 value ? value : "");
    },
};

// Goes through the receiver's table because the receiver may be the module's object, not a
// TextReceiver. A null receiver is skipped, so callers may leave out a value they don't need, and
// the status from set is dropped.
void SetText(CaspenObject* receiver, const std::string& text) {
  if (receiver == nullptr) return;
  reinterpret_cast<const CaspenTextReceiverTable*>(receiver->table)->set(receiver, text.c_str());
}

// The payload of one notification; lives for the notification call.
struct Payload {
  const CaspenPayloadTable* table;
  // Owns the strings that find returns, so those pointers end with the notification; a listener
  // that needs them later must copy them.
  Pairs pairs;
};
const CaspenPayloadTable kPayloadTable = {
    Header(CASPEN_KIND_PAYLOAD),
    [](CaspenObject* self) {
      return static_cast<std::int32_t>(reinterpret_cast<Payload*>(self)->pairs.size());
    },
    [](CaspenObject* self, const char* key) -> const char* {
      // Linear search in list order, so the first of several equal keys wins. A null key matches
      // nothing and gives null.
      for (const auto& [k, v] : reinterpret_cast<Payload*>(self)->pairs) {
        if (key != nullptr && k == key) return v.c_str();
      }
      return nullptr;
    },
    [](CaspenObject* self, std::int32_t index, CaspenObject* key,
       CaspenObject* value) -> std::int32_t {
      const auto& pairs = reinterpret_cast<Payload*>(self)->pairs;
      // The sign is tested before the cast, since a negative index would turn into a huge unsigned
      // number. With two pairs, 0 and 1 answer 1 while -1 and 2 answer 0.
      if (index < 0 || static_cast<std::size_t>(index) >= pairs.size()) return 0;
      SetText(key, pairs[index].first);
      SetText(value, pairs[index].second);
      return 1;
    },
};

// --- scripted media -------------------------------------------------------------

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only a complete escape: "a%2Cb" becomes "a,b", while "%4" at the end or "%zz" stays
    // as it is. A plus sign is not turned into a space. The unsigned char casts matter because
    // isxdigit is undefined for negative char values.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Yields at least one part and keeps empty ones: "a,,b" gives "a", "" and "b", and empty text
// gives one empty part, which is why callers test for empty text first. The parts are views into
// the input and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::int32_t ToInt(std::string_view text, std::int32_t fallback = 0) {
  try {
    // stol stops at the first character that is no digit, so "12x" gives 12. Text without a
    // leading number, or one beyond the range of long, throws and gives the fallback.
    return static_cast<std::int32_t>(std::stol(std::string(text)));
  } catch (...) {
    return fallback;
  }
}

struct Info {
  std::int32_t code = 0;
  std::int32_t extra2 = 0;
  // Absent means the listener gets a null payload; present but empty means it gets an object whose
  // count is 0.
  std::optional<Pairs> payload;
};

struct Script {
  int prepareMs = 0;
  std::optional<std::int32_t> durationMs;
  std::optional<std::int32_t> prepareError;
  bool neverPrepare = false;
  bool notifyAfterFail = false;
  // Keyed by the entry names the player passes to Enter, such as "start" or "entry9", with the
  // status to answer.
  std::map<std::string, std::int32_t> failEntry;
  std::optional<std::int32_t> releaseError;
  std::vector<Info> infos;
  int buffering = 0;
  int bufferingMs = 0;
  bool pauseInline = false;
};

// Takes the text still percent-encoded and splits before decoding, so an encoded comma or equals
// sign can be part of a key or value. "7/2:a=1,b" gives code 7, extra2 2 and the pairs a=1 and b
// with an empty value.
Info ParseInfo(std::string_view text) {
  Info info;
  auto colon = text.find(':');
  auto head = text.substr(0, colon);
  auto slash = head.find('/');
  info.code = ToInt(head.substr(0, slash));
  if (slash != std::string_view::npos) info.extra2 = ToInt(head.substr(slash + 1));
  if (colon != std::string_view::npos) {
    info.payload.emplace();
    auto body = text.substr(colon + 1);
    if (!body.empty()) {
      for (auto pair : Split(body, ',')) {
        auto eq = pair.find('=');
        info.payload->emplace_back(
            PercentDecode(pair.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1)));
      }
    }
  }
  return info;
}

// Unknown keys are ignored. A repeated key overwrites the earlier value, except that info items
// add up and fail_entry keeps one status per entry name.
Script ParseScript(std::string_view query) {
  Script script;
  if (query.empty()) return script;
  for (auto item : Split(query, '&')) {
    auto eq = item.find('=');
    auto key = item.substr(0, eq);
    auto raw = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    // Handled before the decoding below, because ParseInfo needs the raw text to find its own
    // separators.
    if (key == "info") {
      script.infos.push_back(ParseInfo(raw));
      continue;
    }
    const std::string value = PercentDecode(raw);
    if (key == "prepare_ms") {
      script.prepareMs = ToInt(value);
    } else if (key == "duration_ms") {
      script.durationMs = ToInt(value);
    } else if (key == "prepare_error") {
      script.prepareError = ToInt(value);
    } else if (key == "never_prepare") {
      script.neverPrepare = value == "1";
    } else if (key == "notify_after_fail") {
      script.notifyAfterFail = value == "1";
    } else if (key == "fail_entry") {
      // "start:5" makes start answer 5. Without a colon, or with no number after it, the status is
      // -1, so the entry still fails.
      auto colon = value.find(':');
      script.failEntry[value.substr(0, colon)] =
          colon == std::string::npos ? -1 : ToInt(value.substr(colon + 1), -1);
    } else if (key == "release_error") {
      script.releaseError = ToInt(value, -1);
    } else if (key == "buffering") {
      script.buffering = ToInt(value);
    } else if (key == "buffering_ms") {
      script.bufferingMs = ToInt(value);
    } else if (key == "pause_inline") {
      script.pauseInline = value == "1";
    }
  }
  return script;
}

constexpr std::string_view kScriptScheme = "standin:";

// Steady clock time, not the time of day: the values mean something only relative to each other.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// --- the player -------------------------------------------------------------------

extern const CaspenPlayerTable kPlayerTable;

class Player {
 public:
  explicit Player(CaspenObject* listener)
      : m_table(&kPlayerTable), m_listener(listener), m_id(nextPlayerId.fetch_add(1)) {
    livePlayers.fetch_add(1);
    // Run begins by taking this mutex, so the new thread waits until m_thread and m_threadId are
    // both set. Release and the own_thread test depend on them.
    std::lock_guard lock(m_mutex);
    m_thread = std::thread([this] { Run(); });
    m_threadId = m_thread.get_id();
  }

  std::uint64_t Id() const { return m_id; }

  // Fails the entry when the script says so; logs the call either way.
  std::optional<std::int32_t> Enter(const char* entry, ordered_json args = ordered_json::array()) {
    // Takes m_mutex itself further down, and the mutex is not recursive, so entries call this
    // before locking. An empty result means the entry goes ahead; otherwise it is the status to
    // answer.
    ordered_json line = CallLine(entry, m_id);
    line["args"] = std::move(args);
    line["own_thread"] = std::this_thread::get_id() == m_threadId;
    LogCall(std::move(line));
    std::lock_guard lock(m_mutex);
    auto it = m_script.failEntry.find(entry);
    if (it == m_script.failEntry.end()) return std::nullopt;
    return it->second;
  }

  std::int32_t SetDataSource(CaspenObject* source) {
    ordered_json line = CallLine("setDataSource", m_id);
    ordered_json read = ordered_json::array();
    std::string address;
    Pairs headers, options;
    if (source != nullptr) {
      // The source is read before m_mutex is taken, because these calls run the module's code,
      // which may call back into the player. The receivers live on this stack frame, so the source
      // must not keep pointers to them.
      auto* table = reinterpret_cast<const CaspenMediaSourceTable*>(source->table);
      TextReceiver receiver{&kTextReceiverTable, {}};
      table->getAddress(source, reinterpret_cast<CaspenObject*>(&receiver));
      address = receiver.value;
      read.push_back({"address", address});
      PairReceiver headerReceiver{&kPairReceiverTable, &headers};
      table->visitHeaders(source, reinterpret_cast<CaspenObject*>(&headerReceiver));
      for (const auto& [k, v] : headers) read.push_back({"header", k, v});
      PairReceiver optionReceiver{&kPairReceiverTable, &options};
      table->visitOptions(source, reinterpret_cast<CaspenObject*>(&optionReceiver));
      for (const auto& [k, v] : options) read.push_back({"option", k, v});
    }
    line["source"] = std::move(read);
    LogCall(std::move(line));
    std::lock_guard lock(m_mutex);
    m_address = address;
    m_scripted = address.starts_with(kScriptScheme);
    // Clears the previous script, so a real file gets the default settings: no failures, no
    // delays.
    m_script = {};
    if (m_scripted) {
      auto query = std::string_view(address).substr(kScriptScheme.size());
      if (auto q = query.find('?'); q != std::string_view::npos) {
        m_script = ParseScript(query.substr(q + 1));
      }
      // Checked after parsing, so a fail_entry for setDataSource in the new address applies to
      // this very call. Address and script are replaced by then, but the playback fields and
      // m_haveSource keep their values.
      if (auto it = m_script.failEntry.find("setDataSource"); it != m_script.failEntry.end()) {
        return it->second;
      }
    }
    m_haveSource = true;
    m_prepared = false;
    m_started = false;
    m_position = 0;
    m_duration.reset();
    // Makes End and buffering items of the previous playback stale, so Run drops them.
    ++m_playGeneration;
    return 0;
  }

  std::int32_t PrepareAsync() {
    auto failed = Enter("prepareAsync");
    std::lock_guard lock(m_mutex);
    // A missing source outranks a scripted failure: kInvalidOperation is answered and nothing is
    // queued.
    if (!m_haveSource) return kInvalidOperation;
    if (failed && !m_script.notifyAfterFail) return *failed;
    if (!m_script.neverPrepare) {
      // Loading is queued, not done here, so the call returns at once and the probe runs on the
      // player's thread. With notify_after_fail the item is queued although the scripted failure
      // is still returned.
      Item item;
      item.kind = Item::Kind::Prepare;
      Queue(Clock::now() + std::chrono::milliseconds(m_scripted ? m_script.prepareMs : 0),
            std::move(item));
    }
    return failed.value_or(0);
  }

  std::int32_t Start() {
    if (auto failed = Enter("start")) return *failed;
    std::lock_guard lock(m_mutex);
    if (!m_prepared) return kInvalidOperation;
    m_started = true;
    m_startedAt = Clock::now();
    // Must come before ScheduleEnd and the buffering loop, which stamp their items with the new
    // number; items of an earlier run no longer match.
    ++m_playGeneration;
    QueueNotification(6, 0, 0);
    ScheduleEnd();
    for (int i = 0; i < m_script.buffering; ++i) {
      Item item;
      item.code = 3;
      // Progress in percent, rounded down: with buffering=3 the updates carry 33, 66 and 100.
      item.extra1 = (i + 1) * 100 / m_script.buffering;
      item.generation = m_playGeneration;
      // Spaced from the start time: with buffering_ms=200 they fall due 200, 400 and 600 ms after
      // it.
      Queue(m_startedAt + std::chrono::milliseconds(m_script.bufferingMs * (i + 1)),
            std::move(item));
    }
    return 0;
  }

  std::int32_t Pause() {
    if (auto failed = Enter("pause")) return *failed;
    {
      std::lock_guard lock(m_mutex);
      if (!m_prepared) return kInvalidOperation;
      // The position has to be fixed while m_started is still true, since PositionLocked stops
      // adding elapsed time once it is false. Starting from 1000 and paused 250 ms later, this
      // stores 1250.
      m_position = PositionLocked();
      m_started = false;
      // Cancels the pending end and any remaining buffering updates, which would otherwise arrive
      // during the pause.
      ++m_playGeneration;
      if (!m_script.pauseInline) {
        QueueNotification(7, 0, 0);
        return 0;
      }
    }
    // The notification may release the player: nothing of it is touched after.
    Send(7, 0, 0, nullptr);
    return 0;
  }

  std::int32_t Stop() {
    if (auto failed = Enter("stop")) return *failed;
    std::lock_guard lock(m_mutex);
    m_started = false;
    // A new prepareAsync is needed before start works again. Stop itself has no such condition and
    // answers 0 in any state.
    m_prepared = false;
    m_position = 0;
    ++m_playGeneration;
    QueueNotification(8, 0, 0);
    return 0;
  }

  bool IsPlaying() {
    Enter("isPlaying");
    std::lock_guard lock(m_mutex);
    // The position test covers the moment between reaching the end and the thread handling the End
    // item, when m_started is still true.
    return m_started && (!m_duration || PositionLocked() < *m_duration);
  }

  std::int32_t SeekTo(std::int32_t ms) {
    if (auto failed = Enter("seekTo", {ms})) return *failed;
    std::lock_guard lock(m_mutex);
    if (!m_prepared) return kInvalidOperation;
    m_position = ms;
    // Playback time counts from the new position from here on. The old End item is dropped through
    // the new generation and ScheduleEnd queues a fresh one, or none while paused.
    m_startedAt = Clock::now();
    ++m_playGeneration;
    ScheduleEnd();
    QueueNotification(4, 0, 0);
    return 0;
  }

  std::int32_t GetCurrentPosition(std::int32_t* ms) {
    if (auto failed = Enter("getCurrentPosition")) return *failed;
    std::lock_guard lock(m_mutex);
    if (ms != nullptr) *ms = PositionLocked();
    return 0;
  }

  // Serves getDuration and getPlayableDuration with the same value; the entry name only selects
  // the log text and the scripted failure. Before loading, or when the length is unknown, it
  // answers kInvalidOperation and leaves the output alone.
  std::int32_t GetDuration(std::int32_t* ms, const char* entry) {
    if (auto failed = Enter(entry)) return *failed;
    std::lock_guard lock(m_mutex);
    if (!m_prepared || !m_duration) return kInvalidOperation;
    if (ms != nullptr) *ms = *m_duration;
    return 0;
  }

  std::int32_t SetVolume(float left, float right) {
    if (auto failed = Enter("setVolume", {left, right})) return *failed;
    return 0;
  }

  std::int32_t SetOption(const char* key, const char* value) {
    if (auto failed = Enter("setOption", {key ? key : "", value ? value : ""})) return *failed;
    return 0;
  }

  // Answers false when the player stays (a scripted failing release).
  std::int32_t Release() {
    // A fail_entry for release fails each time, whereas release_error is cleared as it is
    // answered: with release_error=5 the first call answers 5 and the second one releases.
    if (auto failed = Enter("release")) return *failed;
    {
      std::lock_guard lock(m_mutex);
      if (m_script.releaseError) {
        return *std::exchange(m_script.releaseError, std::nullopt);
      }
      // Both flags are set under the lock because Run reads them under it: it must not see
      // m_ending before m_detached is decided. Items still queued are discarded with the player.
      m_ending = true;
      m_detached = std::this_thread::get_id() == m_threadId;
    }
    m_cv.notify_all();
    livePlayers.fetch_sub(1);
    if (m_detached) {
      // Inside one of our own notifications: the thread ends, and frees the
      // player, once that notification returns.
      m_thread.detach();
      return 0;
    }
    // Joined with the lock released, since Run needs it to finish. This waits for a notification
    // in progress, so the caller must not hold a lock that the listener's notify needs.
    m_thread.join();
    delete this;
    return 0;
  }

 private:
  struct Item {
    enum class Kind { Notify, Prepare, End } kind = Kind::Notify;
    // Run counters start at 1, so 0 is free for items that stay valid across start, pause and
    // seek, such as loading and state notifications.
    std::uint64_t generation = 0;  // 0: not tied to a playback run
    std::int32_t code = 0;
    std::int32_t extra1 = 0;
    std::int32_t extra2 = 0;
    std::optional<Pairs> payload;
  };

  void Queue(Clock::time_point due, Item item) {
    // Call with m_mutex held. The sequence number makes each key unique, so two items with equal
    // due times are both kept and go out in the order they were queued.
    m_items.emplace(std::make_pair(due, m_sequence++), std::move(item));
    // Wakes the thread even if it is waiting for a later item, as the new one may be due first.
    m_cv.notify_all();
  }

  void QueueNotification(std::int32_t code, std::int32_t extra1, std::int32_t extra2,
                         std::optional<Pairs> payload = std::nullopt) {
    Item item;
    item.code = code;
    item.extra1 = extra1;
    item.extra2 = extra2;
    item.payload = std::move(payload);
    Queue(Clock::now(), std::move(item));
  }

  void ScheduleEnd() {
    if (!m_started || !m_duration) return;
    Item item;
    item.kind = Item::Kind::End;
    item.generation = m_playGeneration;
    // With a duration of 5000 and a position of 2000 the end falls due 3000 ms after the start. A
    // position at or past the duration gives 0, an immediate end.
    const auto left = std::max<std::int32_t>(0, *m_duration - m_position);
    Queue(m_startedAt + std::chrono::milliseconds(left), std::move(item));
  }

  // Call with m_mutex held. While playing, m_position is the position at m_startedAt and the
  // elapsed time is added on top; otherwise it is the position itself.
  std::int32_t PositionLocked() const {
    if (!m_started) return m_position;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_startedAt).count();
    // Added in 64 bits so the sum cannot overflow before it is capped at the duration, if that is
    // known.
    auto position = static_cast<std::int64_t>(m_position) + elapsed;
    if (m_duration) position = std::min<std::int64_t>(position, *m_duration);
    return static_cast<std::int32_t>(position);
  }

  void Send(std::int32_t code, std::int32_t extra1, std::int32_t extra2, Pairs* payload) {
    // Moves the pairs out of the caller's list, which must not be used again. The object lives on
    // this stack frame, so the listener may use it only during the call.
    Payload object{&kPayloadTable, payload ? std::move(*payload) : Pairs{}};
    // Call without m_mutex: the listener may call any entry, and most of them lock it.
    auto* table = reinterpret_cast<const CaspenPlayerListenerTable*>(m_listener->table);
    table->notify(m_listener, 0, code, extra1, extra2, 0, 0,
                  payload ? reinterpret_cast<CaspenObject*>(&object) : nullptr);
  }

  // Loads the media: the script's outcome, or a probe of the real file.
  void Prepare() {
    std::string address;
    bool scripted = false;
    Script script;
    {
      // Works on copies from here on, so the lock is free during the probe and the notifications,
      // and a setDataSource in the meantime cannot change the script being followed.
      std::lock_guard lock(m_mutex);
      address = m_address;
      scripted = m_scripted;
      script = m_script;
    }
    std::vector<Info> infos;
    std::int32_t error = 0;
    std::optional<std::int32_t> duration;
    if (scripted) {
      // A scripted error of 0 counts as no error, and loading succeeds.
      error = script.prepareError.value_or(0);
      duration = script.durationMs;
      infos = script.infos;
    } else {
      std::string path = address;
      if (path.starts_with("file://")) path = path.substr(7);
      if (path.find("://") != std::string::npos || path.empty()) {
        error = kProtocolNotFound;
      } else {
        Pairs fields;
        const std::int64_t start = NowMs();
        std::int64_t ms = -1;
        error = caspenProbeMedia(
            path.c_str(), &ms,
            [](void* context, const char* key, const char* value) {
              static_cast<Pairs*>(context)->emplace_back(key, value);
            },
            &fields);
        if (error == 0) {
          // A negative length means unknown: the duration stays empty, no end is scheduled and
          // getDuration fails.
          if (ms >= 0) duration = static_cast<std::int32_t>(ms);
          fields.emplace_back("an_f_start", std::to_string(start));
          fields.emplace_back("an_t3", std::to_string(NowMs()));
          fields.emplace_back("a_result", "0");
          infos.push_back(Info{906, 0, std::move(fields)});
        }
      }
    }
    if (error != 0) {
      Send(100, kUnknownError, error, nullptr);
      return;
    }
    {
      std::lock_guard lock(m_mutex);
      // Set before notification 1 goes out, so a listener that calls start from inside it
      // succeeds. The notification that start queues is sent after the information ones below,
      // because this same thread is still busy here.
      m_prepared = true;
      m_duration = duration;
      m_position = 0;
    }
    Send(1, 0, 0, nullptr);
    for (auto& info : infos) {
      // The listener may have released the player during the previous notification, and then no
      // further one may start.
      if (Ending()) return;
      Send(200, info.code, info.extra2, info.payload ? &*info.payload : nullptr);
    }
  }

  bool Ending() {
    std::lock_guard lock(m_mutex);
    return m_ending;
  }

  void Run() {
    std::unique_lock lock(m_mutex);
    while (!m_ending) {
      if (m_items.empty()) {
        m_cv.wait(lock);
        continue;
      }
      auto first = m_items.begin();
      if (first->first.first > Clock::now()) {
        // Waits until the item is due or something is queued. The key is passed by reference and
        // stays valid, as inserting does not move map nodes and only this thread erases them.
        m_cv.wait_until(lock, first->first.first);
        continue;
      }
      Item item = std::move(first->second);
      m_items.erase(first);
      // Belongs to a playback run that a later start, pause, seek or stop has replaced.
      if (item.generation != 0 && item.generation != m_playGeneration) continue;
      if (item.kind == Item::Kind::End) {
        if (!m_started) continue;
        // The duration is present here: ScheduleEnd queues no End item without one, and
        // setDataSource, which clears it, also changes the generation.
        m_position = *m_duration;
        m_started = false;
        item.code = 2;
      }
      // Dropped for the listener call and for loading, then taken again before the queue and
      // m_ending are looked at.
      lock.unlock();
      if (item.kind == Item::Kind::Prepare) {
        Prepare();
      } else {
        Send(item.code, item.extra1, item.extra2, item.payload ? &*item.payload : nullptr);
      }
      lock.lock();
    }
    // A release from inside a notification detached the thread: nobody joins
    // it, so the player goes with it.
    const bool detached = m_detached;
    lock.unlock();
    if (detached) delete this;
  }

  // Has to stay first, and the class must not gain virtual functions: a hidden pointer at offset 0
  // would take the place callers read as the table.
  const CaspenPlayerTable* m_table;  // first word: the interface table
  // Borrowed: it must stay valid until release returns or, when release is called from inside a
  // notification, until that notification returns.
  CaspenObject* m_listener;
  const std::uint64_t m_id;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Item> m_items;
  std::uint64_t m_sequence = 0;
  bool m_ending = false;
  std::string m_address;
  bool m_scripted = false;
  bool m_haveSource = false;
  Script m_script;
  bool m_prepared = false;
  bool m_started = false;
  std::int32_t m_position = 0;
  Clock::time_point m_startedAt{};
  std::optional<std::int32_t> m_duration;
  std::uint64_t m_playGeneration = 1;
  bool m_detached = false;
  std::thread m_thread;
  std::thread::id m_threadId;
};

Player* AsPlayer(CaspenObject* self) {
  return reinterpret_cast<Player*>(self);
}

// Shared by the entries that have no behaviour of their own: the call is logged, and the answer is
// 0 unless the script names the entry.
std::int32_t Unnamed(CaspenObject* self, const char* entry) {
  if (auto failed = AsPlayer(self)->Enter(entry)) return *failed;
  return 0;
}

// Filled by position, so the order must follow CaspenPlayerTable. The header's assertions check
// offsets, not which function sits in which slot, and swapping two entries with the same signature
// would still compile.
const CaspenPlayerTable kPlayerTable = {
    Header(CASPEN_KIND_PLAYER),
    [](CaspenObject* self, CaspenObject* source) { return AsPlayer(self)->SetDataSource(source); },
    [](CaspenObject* self) { return Unnamed(self, "entry1"); },
    [](CaspenObject* self) { return Unnamed(self, "entry2"); },
    [](CaspenObject* self) { return AsPlayer(self)->PrepareAsync(); },
    [](CaspenObject* self) { return AsPlayer(self)->Start(); },
    [](CaspenObject* self) { return AsPlayer(self)->Pause(); },
    [](CaspenObject* self) { return AsPlayer(self)->Stop(); },
    [](CaspenObject* self) -> std::int32_t { return AsPlayer(self)->IsPlaying() ? 1 : 0; },
    [](CaspenObject* self, std::int32_t ms) { return AsPlayer(self)->SeekTo(ms); },
    [](CaspenObject* self) { return Unnamed(self, "entry9"); },
    [](CaspenObject* self) { return AsPlayer(self)->Release(); },
    [](CaspenObject* self, std::int32_t* ms) { return AsPlayer(self)->GetCurrentPosition(ms); },
    [](CaspenObject* self, std::int32_t* ms) {
      return AsPlayer(self)->GetDuration(ms, "getDuration");
    },
    [](CaspenObject* self, std::int64_t) { return Unnamed(self, "entry13"); },
    [](CaspenObject* self) { return Unnamed(self, "entry14"); },
    [](CaspenObject* self, float left, float right) {
      return AsPlayer(self)->SetVolume(left, right);
    },
    [](CaspenObject* self, std::int32_t* ms) {
      return AsPlayer(self)->GetDuration(ms, "getPlayableDuration");
    },
    [](CaspenObject* self, const char* key, const char* value) {
      return AsPlayer(self)->SetOption(key, value);
    },
    [](CaspenObject* self, std::int64_t, std::int64_t, CaspenObject*) {
      return Unnamed(self, "entry18");
    },
    [](CaspenObject* self, CaspenObject*) { return Unnamed(self, "entry19"); },
    [](CaspenObject* self) { return Unnamed(self, "entry20"); },
    [](CaspenObject* self, std::int64_t) { return Unnamed(self, "entry21"); },
    [](CaspenObject* self, std::int64_t) { return Unnamed(self, "entry22"); },
    [](CaspenObject* self, CaspenObject*) { return Unnamed(self, "entry23"); },
    [](CaspenObject* self, std::int64_t, std::int64_t) -> CaspenObject* {
      // The status is dropped because this entry answers an object; a scripted failure here
      // changes nothing and the result is null either way.
      Unnamed(self, "entry24");
      return nullptr;
    },
};

}  // namespace

// --- entry points ---------------------------------------------------------------

CASPEN_EXPORT CaspenObject* createMediaPlayerC(CaspenObject* listener) {
  // A null listener is refused because Send uses the pointer without a check. The refused call is
  // still logged, as player 0.
  if (listener == nullptr || GlobalOption("standin.fail_create") == "1") {
    LogCall(CallLine("createMediaPlayerC", 0));
    return nullptr;
  }
  // Owned by the caller through the returned pointer until a release succeeds. The thread is
  // already running but has nothing to send before the first call that queues an item.
  auto* player = new Player(listener);
  LogCall(CallLine("createMediaPlayerC", player->Id()));
  return reinterpret_cast<CaspenObject*>(player);
}

CASPEN_EXPORT const char* getCaspenVersion() {
  return kVersion;
}

CASPEN_EXPORT std::int32_t setCaspenGlobalOptionC(const char* key, const char* value, uintptr_t,
                                                  uintptr_t) {
  if (key == nullptr) return -1;
  ordered_json line = CallLine("setCaspenGlobalOptionC", 0);
  line["args"] = {key, value ? value : ""};
  LogCall(std::move(line));
  std::lock_guard lock(globalMutex);
  // Null is stored as empty text and does not remove the key, so a later get finds it and answers
  // 0.
  globalOptions[key] = value ? value : "";
  return 0;
}

CASPEN_EXPORT std::int32_t getCaspenGlobalOptionC(const char* key, const char* key2,
                                                  CaspenObject* receiver) {
  if (key == nullptr) return -1;
  const std::string name = key;
  std::optional<std::string> value;
  // Answered from the counter before the stored options are consulted, so setting this key has no
  // effect on what is read.
  if (name == "standin.live_players") {
    value = std::to_string(livePlayers.load());
  } else {
    std::lock_guard lock(globalMutex);
    if (auto it = globalOptions.find(name); it != globalOptions.end()) value = it->second;
  }
  (void)key2;
  if (!value) return -1;
  // Called after globalMutex is released, since the receiver may be the module's code and could
  // call an entry point that takes the same lock.
  SetText(receiver, *value);
  return 0;
}

CASPEN_EXPORT std::int32_t setCaspenLogListenerC(CaspenObject* listener) {
  ordered_json line = CallLine("setCaspenLogListenerC", 0);
  line["args"] = {listener != nullptr};
  LogCall(std::move(line));
  std::lock_guard lock(globalMutex);
  logListener = listener;
  return 0;
}
