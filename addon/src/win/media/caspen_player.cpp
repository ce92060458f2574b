/*
 * Wraps one SDK player behind calls that answer a fallback when it is gone, and turns its
 * notifications into flags and wake-ups. Synchronous operations go through WithSdk, which lists
 * the calling thread so that TakeSdkPlayer can wait for calls under way before a release.
 * Coroutines start a wait on a per-code event first and make the SDK call second; Notify, on an
 * SDK thread, updates the flags and then wakes them. An error or Dispose sets the existing events,
 * so waiters must read m_hasError and m_disposed after waking to learn why they woke. Init
 * installs a new SDK player and clears the error and the events.
 */
#include "media/caspen_player.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <exception>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "kit/cancellation.h"
#include "media/media_text.h"
#include "module/uv_scheduler.h"
#include "util/console.h"
#include "util/monotonic_clock.h"

namespace mardel {

namespace {

// The first entry with the code wins. An empty result means no match, which the callers replace
// with their own text for unknown codes.
std::string NameIn(std::span<const text::CodeName> table, std::int32_t code) {
  for (const auto& entry : table) {
    if (entry.code == code) return std::string(entry.name);
  }
  return {};
}

// Whole milliseconds, rounded down: 2,999,999 ns gives 2.
std::int32_t ElapsedMs(std::int64_t startNs) {
  return static_cast<std::int32_t>((MonotonicNanoseconds() - startNs) / 1'000'000);
}

// A wait that an early end of its task withdraws; either way it ends in the
// task's own scope, which the task joins before it returns.
kit::task<void> WaitChild(kit::ManualResetEvent& event, std::stop_token token) {
  // A withdrawn wait ends like a finished one, so joining it does not throw; the starter tells the
  // two apart by its own status.
  try {
    co_await event.Wait(token);
  } catch (const kit::OperationCancelled&) {
  }
}

using PayloadMap = std::map<std::string, std::string>;

// Every pair of the payload; a repeated key keeps its first value.
PayloadMap ReadPayload(const KeyValueList& payload) {
  PayloadMap map;
  StringSink key, value;
  // The list's length is not asked for; the first index that GetPair refuses ends the loop.
  for (std::int32_t i = 0; payload.GetPair(i, key, value); ++i)
    map.emplace(key.Value(), value.Value());
  return map;
}

// A payload number: its leading decimal digits as a 64-bit integer, used as
// 32 bits; 0 when the value is missing or empty. Throws when it does not start
// with a number.
std::int32_t PayloadNumber(const std::string& value) {
  if (value.empty()) return 0;
  // "12ab" gives 12, and 4294967297 gives 1 because the low 32 bits are kept. Text without a
  // number, or beyond 64 bits, throws, and Notify catches that.
  return static_cast<std::int32_t>(std::stoll(value));
}

// Uses find so that a missing key reads as 0 without being added to the map.
std::int32_t LookUp(const PayloadMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : PayloadNumber(it->second);
}

}  // namespace

std::string EventName(std::int32_t code) {
  std::string name = NameIn(text::kEventNames, code);
  return name.empty() ? std::string(text::kUnknownEvent) : name;
}

// An unlisted code keeps its number in the text, so code 7 becomes "MEDIA_INFO_UNKNOWN(7)".
std::string InfoName(std::int32_t code) {
  std::string name = NameIn(text::kInfoNames, code);
  return name.empty() ? std::string(text::kUnknownInfoPrefix) + std::to_string(code) + ")" : name;
}

// --- life ------------------------------------------------------------------------

std::shared_ptr<CaspenPlayer> CaspenPlayer::Create(PlayerServices services) {
  // make_shared cannot reach the private constructor. The shared owner must exist before Init,
  // which calls shared_from_this.
  return std::shared_ptr<CaspenPlayer>(new CaspenPlayer(std::move(services)));
}

// This reference is given back once, by DisposeSteps or by the function the destructor posts; the
// exchange of m_disposed decides which of them runs.
CaspenPlayer::CaspenPlayer(PlayerServices services) : m_services(std::move(services)) {
  m_services.scheduler->AddRef();
}

CaspenPlayer::~CaspenPlayer() {
  if (!m_disposed.exchange(true)) {
    if (m_services.scheduler->IsMainThread()) {
      DisposeSteps();
    } else {
      // The last share went on a worker or an SDK thread: the release and the
      // scheduler's reference belong to the script thread.
      std::shared_ptr<SdkPlayer> sdk = TakeSdkPlayer();
      ForEachEvent([](kit::ManualResetEvent& e) { e.Set(); });
      // Copied to a local because the posted function may run after this object is gone and so
      // must not capture it.
      UvScheduler* scheduler = m_services.scheduler;
      m_services.runOnScriptThread([sdk = std::move(sdk), scheduler]() mutable {
        if (sdk) sdk->release();
        sdk.reset();
        // A stopped scheduler is left alone; the reference is given back only while it still runs.
        if (!scheduler->IsStopped()) scheduler->Release();
      });
    }
  }
  m_scope.Abandon();
}

// The flag is set before the steps run, so a listener loop woken by them already sees m_disposed
// and ends with -1.
void CaspenPlayer::Dispose() {
  if (m_disposed.exchange(true)) return;
  DisposeSteps();
}

// The SDK player is taken out first, so calls from here on get their fallback. The events are set
// after its release, to let waiters finish, and the scheduler's reference goes last because
// resumed loops may still use the scheduler.
void CaspenPlayer::DisposeSteps() {
  std::shared_ptr<SdkPlayer> sdk = TakeSdkPlayer();
  if (sdk) sdk->release();
  sdk.reset();
  ForEachEvent([](kit::ManualResetEvent& e) { e.Set(); });
  if (!m_services.scheduler->IsStopped()) m_services.scheduler->Release();
}

// --- the SDK player -------------------------------------------------------------------

// The call runs without the lock: the SDK may notify inside it, and a task
// resumed by that notification may call the player again at once.
template <typename Fn>
auto CaspenPlayer::WithSdk(Fn&& fn, decltype(fn(std::declval<SdkPlayer&>())) fallback)
    -> decltype(fn(std::declval<SdkPlayer&>())) {
  const std::thread::id self = std::this_thread::get_id();
  // This share keeps the SDK player alive until the call returns, even if another thread takes it
  // out of m_sdkPlayer meanwhile.
  std::shared_ptr<SdkPlayer> sdk;
  {
    std::lock_guard lock(m_sdkMutex);
    if (!m_sdkPlayer) return fallback;
    sdk = m_sdkPlayer;
    // Listed under the same lock that read the pointer. Otherwise TakeSdkPlayer could slip in
    // between, see no caller, and release the SDK player just before the call.
    m_callers.push_back(self);
  }
  // A destructor does the unlisting so that it also happens when fn throws; a thread left in the
  // list would block TakeSdkPlayer for good.
  struct CallEnd {
    CaspenPlayer& player;
    std::thread::id self;
    ~CallEnd() {
      {
        std::lock_guard lock(player.m_sdkMutex);
        // Removes one entry only. If a notification inside start() calls pause() on the same
        // thread, the thread is listed twice, and the end of pause() must leave the entry of
        // start().
        player.m_callers.erase(std::find(player.m_callers.begin(), player.m_callers.end(), self));
      }
      player.m_callsEnded.notify_all();
    }
  } end{*this, self};
  return fn(*sdk);
}

std::shared_ptr<SdkPlayer> CaspenPlayer::TakeSdkPlayer() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(m_sdkMutex);
  // Emptied before the wait, so new calls get their fallback and the list of callers can only run
  // down.
  std::shared_ptr<SdkPlayer> sdk = std::move(m_sdkPlayer);
  // The wait gives up the lock, which CallEnd needs to unlist a caller. Entries of this thread are
  // ignored, since waiting for its own outer call would never end.
  m_callsEnded.wait(lock, [&] {
    return std::all_of(m_callers.begin(), m_callers.end(),
                       [&](const std::thread::id& caller) { return caller == self; });
  });
  return sdk;
}

// If Init has installed a newer SDK player meanwhile, that one stays and this share is dropped.
void CaspenPlayer::PutBackSdkPlayer(std::shared_ptr<SdkPlayer> sdk) {
  std::lock_guard lock(m_sdkMutex);
  if (!m_sdkPlayer) m_sdkPlayer = std::move(sdk);
}

// The answer may be outdated once the lock is gone, so callers still go through WithSdk or test
// what TakeSdkPlayer returns.
bool CaspenPlayer::HasSdkPlayer() {
  std::lock_guard lock(m_sdkMutex);
  return m_sdkPlayer != nullptr;
}

std::int32_t CaspenPlayer::Init() {
  const std::int64_t start = MonotonicNanoseconds();
  std::shared_ptr<CaspenPlayer> self = shared_from_this();
  std::shared_ptr<SdkPlayer> created = CreateUniqueMediaPlayer(self);
  // Read before the pointer is moved into m_sdkPlayer, which leaves created null.
  const bool ok = created != nullptr;
  std::shared_ptr<SdkPlayer> previous;
  {
    // Only the swap happens under the lock; the earlier SDK player's share is dropped after it. A
    // failed creation also replaces the earlier one, so the player is then left without any.
    std::lock_guard lock(m_sdkMutex);
    previous = std::exchange(m_sdkPlayer, std::move(created));
  }
  previous.reset();
  m_services.report(std::string(text::kCreateUniqueMediaPlayer), ElapsedMs(start), ok, {}, {});
  if (!ok) return -1;
  // A fresh SDK instance starts without the error of the one before.
  m_hasError = false;
  // Events left set by an error or Dispose would let the next wait pass at once, before its
  // notification.
  ForEachEvent([](kit::ManualResetEvent& e) { e.Reset(); });
  // The results of both options are ignored; a refused option does not make Init fail.
  WithSdk([](SdkPlayer& p) { return p.setOption(text::kOptionAudioMode, "1"); }, -1);
  WithSdk([](SdkPlayer& p) { return p.setOption(text::kOptionAddStat, text::kOptionAddStatValue); },
          -1);
  return 0;
}

std::int32_t CaspenPlayer::EnsureSdkPlayer() {
  return HasSdkPlayer() ? 0 : Init();
}

bool CaspenPlayer::IsBuffering() {
  // The flag can outlast the SDK player, as Stop does not clear it, so it counts only while there
  // is one.
  return HasSdkPlayer() && m_buffering.load();
}

// A time the SDK answers in milliseconds; -1 without an SDK player or when
// the SDK fails.
std::int32_t CaspenPlayer::ReadMs(std::int32_t (SdkPlayer::*read)(std::int32_t&)) {
  return WithSdk(
      [read](SdkPlayer& p) {
        std::int32_t ms = 0;
        return (p.*read)(ms) == 0 ? ms : -1;
      },
      -1);
}

std::int32_t CaspenPlayer::GetCurrentPosition() {
  return ReadMs(&SdkPlayer::getCurrentPosition);
}

std::int32_t CaspenPlayer::GetDuration() {
  return ReadMs(&SdkPlayer::getDuration);
}

std::int32_t CaspenPlayer::GetPlayableDuration() {
  return ReadMs(&SdkPlayer::getPlayableDuration);
}

bool CaspenPlayer::IsPlaying() {
  return WithSdk([](SdkPlayer& p) { return p.isPlaying(); }, false);
}

// m_paused does not change here but when the SDK's notification reaches Notify.
std::int32_t CaspenPlayer::Pause() {
  return WithSdk([](SdkPlayer& p) { return p.pause(); }, -1);
}

std::int32_t CaspenPlayer::SeekTo(std::int32_t positionMs) {
  return WithSdk([positionMs](SdkPlayer& p) { return p.seekTo(positionMs); }, -1);
}

std::int32_t CaspenPlayer::SetVolume(float left, float right) {
  return WithSdk([=](SdkPlayer& p) { return p.setVolume(left, right); }, -1);
}

std::int32_t CaspenPlayer::SetPlaybackSpeed(const std::string& speed) {
  return SetSdkOption(text::kOptionPlaybackSpeed, speed.c_str());
}

std::int32_t CaspenPlayer::SetSdkOption(const char* key, const char* value) {
  return WithSdk([=](SdkPlayer& p) { return p.setOption(key, value); }, -1);
}

std::int32_t CaspenPlayer::Stop() {
  if (!HasSdkPlayer()) return 0;
  // The fallback is 0 because an SDK player taken by another thread since the check counts as
  // stopped.
  const std::int32_t stopped = WithSdk([](SdkPlayer& p) { return p.stop(); }, 0);
  // A refused stop leaves the SDK player in place, and the caller gets the SDK's status.
  if (stopped != 0) return stopped;
  // The release may wait for a notification under way: no lock is held.
  std::shared_ptr<SdkPlayer> sdk = TakeSdkPlayer();
  if (!sdk) return 0;
  const std::int32_t released = sdk->release();
  if (released != 0) {
    // Put back so that a later Stop can try the release again.
    PutBackSdkPlayer(std::move(sdk));
    return released;
  }
  return 0;
}

std::int32_t CaspenPlayer::Reset() {
  if (!HasSdkPlayer()) return 0;
  // Unlike in Stop, a failed stop is ignored, because the SDK player is about to be replaced
  // anyway.
  WithSdk([](SdkPlayer& p) { return p.stop(); }, 0);
  std::shared_ptr<SdkPlayer> sdk = TakeSdkPlayer();
  if (sdk && sdk->release() != 0) {
    PutBackSdkPlayer(std::move(sdk));
    return -1;
  }
  // Drops this share before Init creates the successor.
  sdk.reset();
  if (const std::int32_t status = Init(); status != 0) return status;
  m_hasError = false;
  // The new SDK player has sent no notification yet, so the flags return to their initial values
  // here.
  m_paused = true;
  m_buffering = false;
  ForEachEvent([](kit::ManualResetEvent& e) { e.Reset(); });
  return 0;
}

// --- waits --------------------------------------------------------------------------

kit::ManualResetEvent& CaspenPlayer::Event(WaitTable& table, std::int32_t code) {
  // The lock covers only the lookup. The returned reference stays valid without it because entries
  // are never erased and each event has its own allocation.
  std::lock_guard lock(m_waitMutex);
  auto& entry = table[code];
  if (!entry) entry = std::make_unique<kit::ManualResetEvent>();
  return *entry;
}

// Releases the waiters already suspended and leaves the event unset; a set
// event has no waiters, so it is only reset.
void CaspenPlayer::Pulse(WaitTable& table, std::int32_t code) {
  kit::ManualResetEvent& event = Event(table, code);
  if (event.IsSet()) {
    event.Reset();
  } else {
    event.Pulse();
  }
}

void CaspenPlayer::ForEachEvent(const std::function<void(kit::ManualResetEvent&)>& fn) {
  // The pointers are gathered under the lock and used after it. Setting an event may resume a task
  // that calls Event, which would lock the same mutex again.
  std::vector<kit::ManualResetEvent*> events;
  {
    std::lock_guard lock(m_waitMutex);
    for (auto* table : {&m_eventWaits, &m_infoWaits}) {
      for (auto& [code, event] : *table) events.push_back(event.get());
    }
  }
  for (auto* event : events) fn(*event);
}

void CaspenPlayer::StartWait(kit::AsyncScope& scope, std::int32_t code, std::stop_token token,
                             const kit::Executor& executor) {
  scope.Spawn(WaitChild(Event(m_eventWaits, code), std::move(token)), executor);
}

// A result of 0 says only that no error is recorded; Dispose ends the wait too.
kit::task<std::int32_t> CaspenPlayer::WaitEvent(std::int32_t code) {
  co_await Event(m_eventWaits, code).Wait();
  co_return m_hasError ? m_errorCode.load() : 0;
}

kit::task<std::int32_t> CaspenPlayer::WaitInfo(std::int32_t code) {
  co_await Event(m_infoWaits, code).Wait();
  co_return m_hasError ? m_errorCode.load() : 0;
}

// --- loading and starting ----------------------------------------------------------

kit::task<std::int32_t> CaspenPlayer::Prepare(std::string address, HeaderMap headers) {
  if (!HasSdkPlayer()) {
    if (const std::int32_t status = Init(); status != 0) co_return status;
  }
  const DataSource source{
      std::move(address),
      std::move(headers),
      {{text::kOptionAudioMode, "1"}, {text::kOptionNonPlatformThreadCallback, "1"}}};
  std::int32_t status = WithSdk([&](SdkPlayer& p) { return p.setDataSource(source); }, -1);
  if (status != 0) co_return status;
  kit::AsyncScope waits;
  std::stop_source stop;
  // The wait starts before prepareAsync because Pulse leaves the event unset: a notification that
  // came before the wait would be lost.
  StartWait(waits, text::kMediaPrepared, stop.get_token(), co_await asio::this_coro::executor);
  status = WithSdk([](SdkPlayer& p) { return p.prepareAsync(); }, -1);
  // No notification follows a refused call, so the wait must be withdrawn or the join below would
  // not end.
  if (status != 0) stop.request_stop();
  co_await waits.Join();
  if (status != 0) co_return status;
  // An error wakes this wait as well. If Notify stored 5 as the error code, Prepare returns 5
  // here.
  co_return m_hasError ? m_errorCode.load() : 0;
}

kit::task<std::int32_t> CaspenPlayer::StartSteps() {
  kit::AsyncScope waits;
  std::stop_source stop;
  StartWait(waits, text::kMediaStarted, stop.get_token(), co_await asio::this_coro::executor);
  std::int32_t status = 0;
  // Read once so that the three tests below agree even if Dispose comes in between. A player
  // already disposed is not started and gives 0.
  const bool disposed = m_disposed.load();
  if (!disposed) status = WithSdk([](SdkPlayer& p) { return p.start(); }, -1);
  if (disposed || status != 0) stop.request_stop();
  co_await waits.Join();
  if (disposed || status != 0) co_return status;
  co_return m_hasError ? m_errorCode.load() : 0;
}

kit::task<std::int32_t> CaspenPlayer::Play(std::string address, HeaderMap headers) {
  if (!HasSdkPlayer()) {
    if (const std::int32_t status = Init(); status != 0) co_return status;
  }
  const std::int32_t prepared = co_await Prepare(std::move(address), headers);
  if (prepared != 0) co_return prepared;
  co_return co_await StartSteps();
}

kit::task<std::int32_t> CaspenPlayer::Start() {
  // Creates no SDK player, unlike Play, since a new one would have no data source to start.
  if (!HasSdkPlayer()) co_return -1;
  co_return co_await StartSteps();
}

// --- listeners -----------------------------------------------------------------------

kit::task<std::int32_t> CaspenPlayer::AddListener(std::int32_t code,
                                                  std::unique_ptr<PlayerEventListener> listener) {
  // An error recorded earlier refuses every code, the error code included.
  if (m_hasError) co_return -1;
  for (;;) {
    co_await Event(m_eventWaits, code).Wait();
    // An error listener hears of the error once; every other loop ends on it.
    const bool errorCall = code == text::kMediaError && m_hasError && !m_disposed;
    if (!errorCall && (m_hasError || m_disposed)) co_return -1;
    co_await m_services.scheduler->schedule();
    // Tested again because an error or Dispose may have come during the move to the script thread.
    // Dispose runs on that thread too, so it cannot come between this test and the call.
    if (m_disposed || (m_hasError && !errorCall)) co_return -1;
    if (!listener) co_return 0;
    // A listener that throws is logged and stays registered; the loop waits for the next wake-up.
    try {
      listener->Call();
    } catch (const std::exception& e) {
      WriteErr(e.what());
    }
    if (errorCall) co_return 0;
  }
}

// --- notifications ------------------------------------------------------------------

void CaspenPlayer::Notify(SdkPlayer*, std::int32_t code, std::int32_t extra1, std::int32_t extra2,
                          const KeyValueList* payload) {
  try {
    if (code == text::kMediaError) {
      // Stored before the flag, so that a task which sees m_hasError also reads this error's code.
      m_errorCode = extra2;
      m_hasError = true;
      m_services.report(std::string(text::kCaspenError), 0, false, {}, {{"c2", {extra2}}});
      // Set, not Pulse: waiters on any code must wake, and waits begun later on these events must
      // not hang for a notification that will not come.
      ForEachEvent([](kit::ManualResetEvent& e) { e.Set(); });
    } else if (code == text::kMediaInfo) {
      if (extra1 == text::kInfoBufferingStart) m_buffering = true;
      if (extra1 == text::kInfoBufferingEnd) m_buffering = false;
      // Information waiters are keyed by extra1, the information code, and are woken after the
      // buffering flag has changed.
      Pulse(m_infoWaits, extra1);
      if (payload != nullptr && extra1 == text::kInfoT3) ReportT3(*payload, extra2);
      if (payload != nullptr && extra1 == text::kInfoStatInfo) ReportStatInfo(*payload);
    } else if (code == text::kMediaStarted) {
      m_paused = false;
    } else if (code == text::kMediaPaused) {
      m_paused = true;
    } else if (code == text::kMediaStopped || code == text::kMediaPlaybackComplete) {
      m_paused = true;
      m_buffering = false;
    }
    // Comes after the flags so that woken tasks read the new state. If the error event was just
    // set above, this resets it, while the other events stay set.
    Pulse(m_eventWaits, code);
  } catch (...) {
    try {
      m_services.report(std::string(text::kOnNotifyError), 0, false, {}, {});
    } catch (...) {
      // Reporting must not throw into the SDK.
    }
  }
}

void CaspenPlayer::ReportT3(const KeyValueList& payload, std::int32_t extra2) {
  const PayloadMap map = ReadPayload(payload);
  std::string pairs;
  for (const auto& [key, value] : map) {
    std::string escaped = value;
    for (char& c : escaped) {
      // These two characters separate the pairs, so a value must not contain them: key "k" with
      // value "a=b,c" becomes "k=a@b@c,".
      if (c == '=' || c == ',') c = '@';
    }
    pairs += key + "=" + escaped + ",";
  }
  // Widened to 64 bits so that the subtraction cannot overflow. Start 1000 and end 1250 report
  // 250; a missing start counts as 0, which makes the result the end value itself.
  const std::int64_t start = LookUp(map, text::kStartMs);
  const std::int64_t end = LookUp(map, text::kEndMs);
  m_services.report(std::string(text::kCaspenT3), static_cast<std::int32_t>(end - start), true, {},
                    {{"bl1", {pairs}}, {"wl_avgv2", {extra2}}});
}

void CaspenPlayer::ReportStatInfo(const KeyValueList& payload) {
  PayloadMap map = ReadPayload(payload);
  std::string list;
  // Built before the lookups below add empty keys, so the text holds only pairs that were
  // received, such as "a:1;b:2;".
  for (const auto& [key, value] : map) list += key + ":" + value + ";";
  // Looking a key up adds it, empty, so the fact always holds the four keys.
  const std::int64_t t3 = PayloadNumber(map[text::kAnT3]);
  const std::int64_t firstStart = PayloadNumber(map[text::kAnFStart]);
  // The reference survives the later insertion for kAResult, because std::map does not move its
  // elements.
  const std::string& acn = map[text::kAnAcN];
  const std::string c2 = acn.empty() ? std::string(text::kUnknownAcn) : acn;
  // Only the exact text "0" is a success; a missing or empty result counts as a failure.
  const bool success = map[text::kAResult] == "0";
  m_services.report(std::string(text::kCaspenStatInfo), static_cast<std::int32_t>(t3 - firstStart),
                    success, {}, {{"bl1", {list}}, {"c2", {c2}}});
  // Moved away last, when nothing here reads the map any more.
  m_services.fact(std::string(text::kCaspenStatFact), std::move(map));
}

void CaspenPlayer::OnLogLine(const char* line) {
  // A null line is written as empty text.
  WriteOut(line == nullptr ? "" : line);
}

}  // namespace mardel
