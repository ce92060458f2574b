#pragma once

// The native media player: owns one SDK player, keeps the state script code
// reads, turns the SDK's notifications into flags, wakes the tasks that wait
// for them and the listener loops of script functions, and reports the SDK's
// errors and statistics.
//
// Always owned by shared references. Construction, Dispose and the listener
// calls belong to the script thread; Init, the tasks and the synchronous
// operations run on any thread; Notify runs on SDK threads. The flags are
// atomic; the SDK player and the wait tables each have a lock, never held
// while an SDK call may notify or while a waiter resumes. A call keeps its SDK
// player alive by a share of it; the SDK player is released once the calls on
// other threads have returned.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/async_scope.h"
#include "kit/events.h"
#include "kit/executor.h"
#include "media/caspen_sdk.h"
#include "reporting/report_record.h"

namespace mardel {

class UvScheduler;

// Request headers of a media address, by byte-wise key order.
using HeaderMap = std::map<std::string, std::string>;

// Where the player's records, facts and script-thread work go.
struct PlayerServices {
  UvScheduler* scheduler = nullptr;
  // One media event record (name, number, success, message, extra fields).
  std::function<void(std::string, std::int32_t, bool, std::string, Dimensions)> report;
  // One media fact (category, fields).
  std::function<void(std::string, std::map<std::string, std::string>)> fact;
  // Runs the function on the script thread (at once when called there).
  std::function<void(std::move_only_function<void()>)> runOnScriptThread;
};

// A script function registered for a notification code: called, and then
// released, on the script thread.
class PlayerEventListener {
 public:
  virtual ~PlayerEventListener() = default;
  virtual void Call() = 0;
};

// The names of event codes ("UNKNOWN" for others) and of information codes
// ("MEDIA_INFO_UNKNOWN(<code>)" for others).
std::string EventName(std::int32_t code);
std::string InfoName(std::int32_t code);

class CaspenPlayer : public PlayerListener,
                     public LogSink,
                     public std::enable_shared_from_this<CaspenPlayer> {
 public:
  // Script thread: takes one scheduler reference for the player's life.
  static std::shared_ptr<CaspenPlayer> Create(PlayerServices services);
  ~CaspenPlayer() override;

  std::int32_t Init();
  bool IsBuffering();
  std::int32_t GetCurrentPosition();
  std::int32_t GetDuration();
  std::int32_t GetPlayableDuration();
  bool IsPlaying();
  std::int32_t Pause();
  std::int32_t SeekTo(std::int32_t positionMs);
  std::int32_t SetVolume(float left, float right);
  std::int32_t SetPlaybackSpeed(const std::string& speed);
  // setOption on the SDK player itself; -1 without one.
  std::int32_t SetSdkOption(const char* key, const char* value);
  std::int32_t Stop();
  std::int32_t Reset();
  std::int32_t EnsureSdkPlayer();
  void Dispose();  // script thread

  kit::task<std::int32_t> Prepare(std::string address, HeaderMap headers);
  kit::task<std::int32_t> Play(std::string address, HeaderMap headers);
  kit::task<std::int32_t> Start();
  kit::task<std::int32_t> WaitEvent(std::int32_t code);
  kit::task<std::int32_t> WaitInfo(std::int32_t code);
  // The loop that calls `listener` on the script thread for each wake-up of
  // `code`, until an error or Dispose.
  kit::task<std::int32_t> AddListener(std::int32_t code,
                                      std::unique_ptr<PlayerEventListener> listener);

  void Notify(SdkPlayer* player, std::int32_t code, std::int32_t extra1, std::int32_t extra2,
              const KeyValueList* payload) override;
  void OnLogLine(const char* line) override;

  kit::AsyncScope& Scope() { return m_scope; }
  bool Paused() const { return m_paused.load(); }
  bool Disposed() const { return m_disposed.load(); }
  bool HasError() const { return m_hasError.load(); }
  std::int32_t ErrorCode() const { return m_errorCode.load(); }
  bool HasSdkPlayer();
  const PlayerServices& Services() const { return m_services; }

 private:
  explicit CaspenPlayer(PlayerServices services);

  using WaitTable = std::map<std::int32_t, std::unique_ptr<kit::ManualResetEvent>>;
  kit::ManualResetEvent& Event(WaitTable& table, std::int32_t code);
  void Pulse(WaitTable& table, std::int32_t code);
  void ForEachEvent(const std::function<void(kit::ManualResetEvent&)>& fn);
  void DisposeSteps();
  std::int32_t ReadMs(std::int32_t (SdkPlayer::*read)(std::int32_t&));

  template <typename Fn>
  auto WithSdk(Fn&& fn, decltype(fn(std::declval<SdkPlayer&>())) fallback)
      -> decltype(fn(std::declval<SdkPlayer&>()));
  // Takes the SDK player out for its release, once no other thread is in a
  // call on it (a call of this thread, whose notification led here, goes on).
  std::shared_ptr<SdkPlayer> TakeSdkPlayer();
  // Puts back an SDK player whose release failed, unless there is a new one.
  void PutBackSdkPlayer(std::shared_ptr<SdkPlayer> sdk);

  // Starts the wait for `code` in `scope`, before the SDK call that ends it.
  void StartWait(kit::AsyncScope& scope, std::int32_t code, std::stop_token token,
                 const kit::Executor& executor);
  kit::task<std::int32_t> StartSteps();
  void ReportT3(const KeyValueList& payload, std::int32_t extra2);
  void ReportStatInfo(const KeyValueList& payload);

  PlayerServices m_services;
  kit::AsyncScope m_scope;
  std::mutex m_sdkMutex;
  std::shared_ptr<SdkPlayer> m_sdkPlayer;
  // The threads in a call on an SDK player, once per call under way.
  std::vector<std::thread::id> m_callers;
  std::condition_variable m_callsEnded;
  std::atomic<bool> m_paused{true};
  std::atomic<bool> m_buffering{false};
  std::atomic<bool> m_disposed{false};
  std::atomic<bool> m_hasError{false};
  std::atomic<std::int32_t> m_errorCode{0};
  std::mutex m_waitMutex;
  WaitTable m_eventWaits;
  WaitTable m_infoWaits;
};

}  // namespace mardel
