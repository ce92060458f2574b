#include "media/duration_probe.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "constants.h"
#include "media/caspen_media_player.h"
#include "media/caspen_player.h"
#include "media/caspen_sdk.h"
#include "media/media_text.h"
#include "module/mardel_module.h"
#include "reporting/reporters.h"
#include "util/console.h"
#include "util/monotonic_clock.h"

namespace mardel {

namespace {

constexpr std::int32_t kMostDrainers = 3;

struct DurationRequest {
  std::string address;
  Napi::Promise::Deferred deferred;
  std::int64_t enqueuedAt = 0;
};

// One module-wide instance. The mutex is held only for the short queue and
// counter updates, never across an await or a player call.
struct DurationQueue {
  std::deque<DurationRequest> requests;
  std::int32_t running = 0;
  std::mutex mutex;
};

DurationQueue& Queue() {
  static auto* queue = new DurationQueue();  // drainers may outlive the statics
  return *queue;
}

std::uint64_t ElapsedMs(std::int64_t since) {
  return static_cast<std::uint64_t>((MonotonicNanoseconds() - since) / 1'000'000);
}

// Gives a drainer's place in `running` back, however the drainer ends.
struct RunningSlot {
  bool held = true;
  ~RunningSlot() {
    if (!held) return;
    std::lock_guard lock(Queue().mutex);
    --Queue().running;
  }
};

// Gives a drainer's player and its scheduler reference back on the script
// thread when the drainer ends early (an exception), so later requests are
// still served.
struct PlayerGuard {
  std::shared_ptr<CaspenPlayer> player;
  ~PlayerGuard() {
    if (!player) return;
    RunOnScriptThread([player = std::move(player)] {
      player->Dispose();
      Scheduler().Release();
    });
  }
};

kit::task<void> DrainRequests() {
  DurationQueue& queue = Queue();
  {
    std::lock_guard lock(queue.mutex);
    if (queue.running >= kMostDrainers) co_return;
    ++queue.running;
  }
  RunningSlot slot;
  co_await Scheduler().schedule();
  // The drainer's own reference keeps its hops served after the requests it
  // settled have given theirs back.
  Scheduler().AddRef();
  PlayerGuard guard{CaspenPlayer::Create(ModulePlayerServices())};
  guard.player->Init();
  co_await TheRuntime().Pool().Schedule();
  for (;;) {
    std::optional<DurationRequest> taken;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.requests.empty()) {
        --queue.running;
        slot.held = false;
        break;
      }
      taken.emplace(std::move(queue.requests.front()));
      queue.requests.pop_front();
    }
    DurationRequest& request = *taken;
    guard.player->Reset();
    const std::int32_t status = co_await guard.player->Prepare(request.address, {});
    Napi::Env env = request.deferred.Env();
    if (status != 0) {
      co_await Scheduler().schedule();
      ReportAsync(std::string(text::kReadMediaDurationCategory), ElapsedMs(request.enqueuedAt), 1,
                  text::kPrepareFailed);
      request.deferred.Reject(Napi::Error::New(env, text::kReadMediaDurationAsyncFailed).Value());
    } else {
      const std::int32_t duration = guard.player->GetDuration();
      co_await Scheduler().schedule();
      ReportAsync(std::string(text::kReadMediaDurationCategory), ElapsedMs(request.enqueuedAt), 0,
                  {});
      try {
        request.deferred.Resolve(Napi::Number::New(env, duration));
      } catch (const Napi::Error& e) {
        if (env.IsExceptionPending()) env.GetAndClearPendingException();
        WriteErr(e.Message());
      }
    }
    Scheduler().Release();
  }
  co_await Scheduler().schedule();
  std::shared_ptr<CaspenPlayer> player = std::move(guard.player);
  player->Dispose();
  player.reset();
  Scheduler().Release();
}

kit::task<void> EnqueueRequest(std::string address, Napi::Promise::Deferred deferred) {
  {
    DurationQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    queue.requests.push_back(
        DurationRequest{std::move(address), std::move(deferred), MonotonicNanoseconds()});
  }
  SpawnDetached(DrainRequests());
  co_return;
}

Napi::Value ReadMediaDuration(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 1) throw Napi::TypeError::New(env, text::kWrongArgumentCount);
  auto deferred = Napi::Promise::Deferred::New(env);
  if (!SdkInitialised()) {
    deferred.Reject(Napi::Error::New(env, text::kReadMediaDurationNotInited).Value());
    return deferred.Promise();
  }
  std::string address = info[0].As<Napi::String>().Utf8Value();
  Scheduler().AddRef();  // given back when this request is settled
  SpawnDetached(EnqueueRequest(std::move(address), deferred));
  return deferred.Promise();
}

}  // namespace

void DefineReadMediaDuration(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &ReadMediaDuration));
}

}  // namespace mardel
