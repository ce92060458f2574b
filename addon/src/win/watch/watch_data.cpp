#include "watch/watch_data.h"

#include <node_api.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "constants.h"
#include "files/file_info_objects.h"
#include "files/option_readers.h"
#include "module/mardel_module.h"
#include "module/script_call.h"
#include "pexa/win/change_record_kinds.h"
#include "pexa/win/last_error.h"
#include "reporting/reporters.h"
#include "scan/scan_text.h"
#include "util/console.h"
#include "util/utils.h"
#include "watch/watch_text.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kPollIntervalMs = 5007;

// The least time from one delivery's take of the queue to the next. A busy
// watch reads a batch every few milliseconds; without a pause each would be a
// delivery of its own, each with its hops to the script thread and its
// script call. With it, whatever the batches of one spacing queued goes in
// one delivery, for a delay of at most this long.
constexpr auto kDeliverySpacing = std::chrono::milliseconds(20);

// The most events one call of the event callback gets; a delivery of more
// makes several calls, one after another. The objects of one call are
// mostly garbage once it returns, while they are still young: arrays of tens
// of thousands made them live through collections into the old generation,
// and the engine then made every later event there straight away.
constexpr std::size_t kEventsPerCall = 2048;

// The most events that wait for the script (packed, or taken by a delivery
// and not yet handed to the callback): 32 calls, some 16 MB. A callback
// slower than the changes would otherwise let them pile up for as long as
// they come. Past it, events are dropped until everything that waited has
// been delivered; then the OVERFLOW record follows, as after an overflow of
// the kernel's queue, and the events after it are delivered again. A burst
// of tens of thousands of changes while the script thread is busy for a few
// seconds still waits whole.
constexpr std::size_t kMostWaitingEvents = 32 * kEventsPerCall;
std::atomic<std::size_t> g_mostWaitingEvents{kMostWaitingEvents};
// Every event the watches of this process have taken in for the script, left
// to wait or dropped past the bound (TakenWatchEvents).
std::atomic<std::uint64_t> g_takenWatchEvents{0};

class WatchData;

// The root poll: a look at the root's status at once and then every
// kPollIntervalMs, on the script thread's loop, each look handed to the
// watch. Freed once its timer is closed and no look is in flight, never by
// the watch.
struct PollContext {
  uv_timer_t timer{};
  uv_fs_t look{};
  std::string path;
  std::weak_ptr<WatchData> watch;
  bool looking = false;      // a status query is in flight
  bool lookDue = false;      // the timer fired while it was: one more look when it returns
  bool stopped = false;      // no more looks; freed once the two below allow
  bool timerClosed = false;
  // Set at teardown: the environment waits until the close is done.
  napi_async_cleanup_hook_handle teardown = nullptr;
};

class WatchData final : public WatchCore {
 public:
  WatchData(napi_env e, std::string rootPath, WatchOptions watchOptions, Napi::Function onEvent,
            Napi::Function onReady)
      : WatchCore(std::move(rootPath), std::move(watchOptions), ModuleRuntime()),
        errorCallback(std::make_shared<Napi::FunctionReference>(Napi::Persistent(onEvent))),
        eventCallback(Napi::Persistent(onEvent)),
        readyCallback(Napi::Persistent(onReady)),
        env(e) {}

  ~WatchData() override {
    // The references, the poll and the scheduler reference belong to the
    // script thread.
    const bool wasRunning = running.exchange(false);
    PollContext* poll = std::exchange(poll_, nullptr);
    auto release = [poll, wasRunning, error = std::move(errorCallback),
                    event = std::move(eventCallback), ready = std::move(readyCallback)]() mutable {
      if (wasRunning) StopPoll(poll);
      error.reset();
      event.Reset();
      ready.Reset();
      if (wasRunning) Scheduler().Release();
    };
    RunOnScriptThread(std::move(release));
  }

  static WatchRuntime ModuleRuntime() {
    WatchRuntime r;
    r.io = &TheRuntime().Io();
    r.pool = &TheRuntime().Pool();
    r.spawn = [](kit::task<void> work) { SpawnDetached(std::move(work)); };
    r.fill = ModuleFillServices();
    return r;
  }

  // Script thread: the poll of the root.
  void StartPoll(uv_loop_t* loop) {
    auto* context = new PollContext();
    context->path = root;
    context->watch = std::static_pointer_cast<WatchData>(shared_from_this());
    context->timer.data = context;
    uv_timer_init(loop, &context->timer);
    uv_timer_start(&context->timer, &OnPollTimer, kPollIntervalMs, kPollIntervalMs);
    poll_ = context;
    Look(context);
  }

  // Script thread, after the caller cleared the running flag. With
  // `teardown`, the environment's async cleanup hook is removed once the
  // poll's close is done (at once when there is no poll).
  void Stop(napi_async_cleanup_hook_handle teardown = nullptr) {
    CancelPendingReads();
    PollContext* poll = std::exchange(poll_, nullptr);
    if (poll != nullptr) {
      poll->teardown = teardown;
    } else if (teardown != nullptr) {
      napi_remove_async_cleanup_hook(teardown);
    }
    StopPoll(poll);
    wake[0].Set();
    wake[1].Set();
    Scheduler().Release();
  }

  void ReportWatchError(std::int32_t code, std::string reason, std::string codeText) override {
    auto self = std::static_pointer_cast<WatchData>(shared_from_this());
    TheRuntime().SpawnToScriptThread(
        DeliverErrorRecord(std::move(self), code, std::move(reason), std::move(codeText)));
  }

  // The ready notice goes out after every event queued before it: a host
  // that starts its view over at each notice never gets an event of the
  // tree before it afterwards. What is queued or packed goes first, in its
  // calls; a delivery that took its events already has run (both run on the
  // script thread).
  kit::task<void> NotifyWatchReady() override {
    auto self = std::static_pointer_cast<WatchData>(shared_from_this());
    co_await Scheduler().schedule();
    if (!self->running.load()) co_return;
    std::vector<PackedRecords> taken;
    std::vector<std::shared_ptr<WatchEvent>> packed;  // released after the lock
    {
      std::lock_guard lock(self->flushMutex_);
      packed = self->PackQueuedLocked();
      std::swap(taken, self->pending_);
    }
    packed.clear();
    DeliverCalls(self, taken);
    if (!self->running.load()) co_return;
    try {
      RawHandleScope scope(self->env);
      CallReference(self->env, self->readyCallback, {});
    } catch (const ScriptCallError& e) {
      throw std::runtime_error(e.what());
    }
  }

  // Called by a watch loop's batch on a pool worker. The batch's events are
  // packed for script here, off the script thread, in queue order. One
  // delivery at a time waits for the script thread: it takes what is packed
  // only once it runs there, so the events of every batch that asked for a
  // flush meanwhile go with it, and a batch that finds a delivery waiting
  // adds nothing but its events. A delivery asks for the script thread no
  // sooner than kDeliverySpacing after the previous one took its events,
  // waiting out the rest on the I/O service's timer. It is queued under the
  // lock that its run clears the flag under, so a batch that leaves its
  // events to it knows that the delivery has not yet taken them.
  kit::task<void> FlushWatchEvents() override {
    auto self = std::static_pointer_cast<WatchData>(shared_from_this());
    std::vector<std::shared_ptr<WatchEvent>> packed;  // released after the lock
    std::lock_guard lock(self->flushMutex_);
    packed = self->PackQueuedLocked();
    if (self->flushQueued_ || self->pending_.empty() || !TheRuntime().Started()) co_return;
    self->flushQueued_ = true;
    const auto now = std::chrono::steady_clock::now();
    const auto wait = self->lastTake_ + kDeliverySpacing > now
                          ? self->lastTake_ + kDeliverySpacing - now
                          : std::chrono::steady_clock::duration::zero();
    // Straight into the runtime's scope, also from the script thread (a batch
    // may end there when a close cancels its waits): no scheduler reference
    // is taken, so a delivery that a stopping runtime drops unrun leaves
    // nothing held.
    TheRuntime().Scope().Spawn(DeliverEvents(self, wait), TheRuntime().GetExecutor());
  }

  void CallError(std::string message) override {
    CallErrorCallbackOnMainThread(errorCallback, std::move(message));
  }

  void Report(std::string category, std::uint64_t ms, std::int32_t code,
              std::string message) override {
    ReportAsync(std::move(category), ms, code, std::move(message));
  }

  std::shared_ptr<Napi::FunctionReference> errorCallback;
  Napi::FunctionReference eventCallback;
  Napi::FunctionReference readyCallback;
  const napi_env env;
  const std::shared_ptr<kit::AsyncScope> tasks = std::make_shared<kit::AsyncScope>();

 private:
  static void StopPoll(PollContext* context) {
    if (context == nullptr) return;
    context->stopped = true;
    uv_timer_stop(&context->timer);
    // A look still queued is dropped; one under way ends by itself.
    if (context->looking) uv_cancel(reinterpret_cast<uv_req_t*>(&context->look));
    uv_close(reinterpret_cast<uv_handle_t*>(&context->timer), [](uv_handle_t* h) {
      auto* closed = static_cast<PollContext*>(h->data);
      closed->timerClosed = true;
      FreePollIfDone(closed);
    });
  }

  static void FreePollIfDone(PollContext* context) {
    if (!context->timerClosed || context->looking) return;
    if (context->teardown != nullptr) napi_remove_async_cleanup_hook(context->teardown);
    delete context;
  }

  static void OnPollTimer(uv_timer_t* timer) {
    auto* context = static_cast<PollContext*>(timer->data);
    // A look that takes longer than the interval is not doubled: the next
    // one starts as soon as it returns, so a change after the slow look
    // began is still seen.
    if (context->looking) {
      context->lookDue = true;
    } else {
      Look(context);
    }
  }

  static void Look(PollContext* context) {
    if (context->stopped) return;
    if (uv_fs_stat(context->timer.loop, &context->look, context->path.c_str(), &OnLook) != 0) {
      uv_fs_req_cleanup(&context->look);
      return;
    }
    context->look.data = context;
    context->looking = true;
  }

  static void OnLook(uv_fs_t* request) {
    auto* context = static_cast<PollContext*>(request->data);
    context->looking = false;
    const int status = static_cast<int>(request->result);
    const uv_stat_t current = request->statbuf;
    uv_fs_req_cleanup(request);
    if (context->stopped) {
      FreePollIfDone(context);
      return;
    }
    OnRootPoll(context, status, current);
    if (std::exchange(context->lookDue, false)) Look(context);
  }

  // Every look at the root goes to the root's life, which compares it with
  // what the handles hold: a path that leads to another folder than they
  // watch (a link re-pointed, a file system mounted on it or taken off)
  // brings no change event, and a look that equals the one before may still
  // differ from a handle opened since.
  static void OnRootPoll(PollContext* context, int status, const uv_stat_t& current) {
    auto watch = context->watch.lock();
    if (!watch || !watch->running.load()) return;
    // Only a missing root or a missing parent counts as absent.
    if (status < 0 && status != UV_ENOENT && status != UV_ENOTDIR) return;
    std::optional<pexa::win::FolderIdentity> found;
    if (status >= 0 && current.st_ino != 0) {
      found = pexa::win::FolderIdentity{current.st_dev, current.st_ino};
    }
    // Off the script thread: the root's life may look at the path again.
    watch->HandRootLook(found);
  }

  // Under flushMutex_: packs the queued events after those already packed,
  // kEventsPerCall to a call, at most kMostWaitingEvents waiting, and hands
  // the taken records back to be released outside the lock.
  std::vector<std::shared_ptr<WatchEvent>> PackQueuedLocked() {
    std::vector<std::shared_ptr<WatchEvent>> taken = TakeEvents();
    for (const auto& e : taken) {
      if (!overflowed_ && waiting_ >= mostWaiting_) overflowed_ = true;
      if (overflowed_) continue;
      ++waiting_;
      if (pending_.empty() || pending_.back().size() == kEventsPerCall) pending_.emplace_back();
      PackedRecords& call = pending_.back();
      call.Add(e->info, e->action);
      call.AddEventName(e->ActionName());
    }
    g_takenWatchEvents.fetch_add(taken.size());
    return taken;
  }

  // On the script thread (after `wait` on the I/O service's timer): the
  // queued events, in calls of at most kEventsPerCall.
  static kit::task<void> DeliverEvents(std::shared_ptr<WatchData> self,
                                       std::chrono::steady_clock::duration wait) {
    if (wait > std::chrono::steady_clock::duration::zero()) {
      co_await TheRuntime().Io().ScheduleAfter(wait);
      // A watch closed meanwhile delivers nothing more: no request for the
      // script thread, whose scheduler may have stopped with the close.
      if (!self->running.load()) co_return;
    }
    co_await Scheduler().schedule();
    std::vector<PackedRecords> taken;
    std::vector<std::shared_ptr<WatchEvent>> packed;  // released after the lock
    {
      std::lock_guard lock(self->flushMutex_);
      self->flushQueued_ = false;
      self->lastTake_ = std::chrono::steady_clock::now();
      packed = self->PackQueuedLocked();
      std::swap(taken, self->pending_);
    }
    packed.clear();
    DeliverCalls(self, taken);
  }

  // Script thread: the calls of one delivery follow each other at once, in
  // queue order. A callback that throws loses the events it was handed, never
  // those of the delivery's later calls; a call the engine refuses ends the
  // delivery. Taken events are never put back.
  static void DeliverCalls(const std::shared_ptr<WatchData>& self,
                           const std::vector<PackedRecords>& taken) {
    std::size_t left = 0;
    for (const PackedRecords& call : taken) left += call.size();
    for (const PackedRecords& call : taken) {
      // After a close or the environment's teardown nothing more is delivered.
      if (!self->running.load()) break;
      {
        std::lock_guard lock(self->flushMutex_);
        self->waiting_ -= call.size();
      }
      left -= call.size();
      try {
        RawHandleScope scope(self->env);
        const napi_value array = WatchEventArray(self->env, call);
        CallReference(self->env, self->eventCallback, {array});
      } catch (const ShapeError& e) {
        // The call's events are lost, and the callback learns why.
        WriteOut(std::string(text::kCallbackScriptError) + e.what());
        self->CallError(e.what());
      } catch (const ScriptCallError& e) {
        WriteOut(std::string(text::kCallbackScriptError) + e.what());
        if (!e.Thrown()) break;
      } catch (const std::exception& e) {
        WriteOut(std::string("Error: ") + e.what());
        break;
      }
    }
    bool overflowed = false;
    {
      std::lock_guard lock(self->flushMutex_);
      self->waiting_ -= left;  // calls a close or a refused call left undelivered
      // Events were dropped, and all that waited before them is delivered:
      // the record now, and the events after it are taken again.
      if (self->overflowed_ && self->waiting_ == 0) {
        self->overflowed_ = false;
        overflowed = self->running.load();
      }
    }
    if (overflowed) {
      CallErrorRecord(self, static_cast<std::int32_t>(pexa::win::error::kNotifyEnumDir),
                      pexa::win::SystemMessage(pexa::win::error::kNotifyEnumDir),
                      std::string(pexa::win::change_record_kind::kOverflow));
    }
  }

  static kit::task<void> DeliverErrorRecord(std::shared_ptr<WatchData> self, std::int32_t code,
                                            std::string reason, std::string codeText) {
    co_await Scheduler().schedule();
    if (!self->running.load()) co_return;
    CallErrorRecord(self, code, reason, codeText);
  }

  // Script thread: the event callback with the error record {code, reason,
  // code text}.
  static void CallErrorRecord(const std::shared_ptr<WatchData>& self, std::int32_t code,
                              const std::string& reason, const std::string& codeText) {
    const napi_env env = self->env;
    try {
      RawHandleScope scope(env);
      napi_value record;
      CheckCall(env, napi_create_object(env, &record));
      DefineDataProperty(env, record, text::kErrorCode, NumberValue(env, code));
      DefineDataProperty(env, record, text::kErrorReason, Utf8Value(env, reason));
      DefineDataProperty(env, record, text::kCode, Utf8Value(env, codeText));
      CallReference(env, self->eventCallback, {record});
    } catch (const std::exception& e) {
      WriteOut(std::string("Error: ") + e.what());
    }
  }

  PollContext* poll_ = nullptr;
  std::mutex flushMutex_;
  bool flushQueued_ = false;  // guarded: a delivery waits for the script thread
  std::vector<PackedRecords> pending_;  // guarded: the next delivery's calls, packed
  // Guarded: the events in pending_ and in a delivery's calls not yet made;
  // whether events were dropped since the last record of it.
  std::size_t waiting_ = 0;
  bool overflowed_ = false;
  const std::size_t mostWaiting_ = g_mostWaitingEvents.load();
  std::chrono::steady_clock::time_point lastTake_;  // guarded: the last delivery's take
};

// --- options -------------------------------------------------------------------------

WatchOptions ReadWatchOptions(const Napi::Object& object) {
  WatchOptions options;
  if (auto rules = ArrayAt(object, text::kFineGrainedDirs)) {
    options.fineGrainedDirs = Rules(*rules);
    options.hasFineGrainedDirs = true;
  }
  if (auto list = ArrayAt(object, text::kIgnoreFileRegs)) {
    options.ignoreFileRegs = WideStrings(*list, false);
    options.hasIgnoreFileRegs = true;
  }
  if (auto list = ArrayAt(object, text::kIgnoreDirRegs)) {
    options.ignoreDirRegs = WideStrings(*list, false);
    options.hasIgnoreDirRegs = true;
  }
  if (!options.hasFineGrainedDirs) {
    if (auto list = ArrayAt(object, text::kWatchTargets)) {
      options.watchTargets = WideStrings(*list, false);
      options.hasWatchTargets = true;
    }
  }
  Napi::Value extFilter = object.Get(text::kExtFilter);
  if (extFilter.IsObject()) {
    options.hasExtFilter = true;
    Napi::Object filter = extFilter.As<Napi::Object>();
    if (auto list = ArrayAt(filter, text::kIncludes)) options.includes = WideStrings(*list, false);
    if (auto list = ArrayAt(filter, text::kExcludes)) {
      options.excludes = WideStrings(*list, false);
      options.hasExcludes = true;
    }
  }
  return options;
}

// --- the close function and the cleanup hook --------------------------------------------

// Shared by the close function and the cleanup hook. The hook (an async one:
// the environment waits for the poll's close) stops a running watch; the
// finalizer removes the hook of a stopped watch. Whichever runs last frees the
// holder.
struct WatchHolder {
  std::shared_ptr<WatchData> data;
  napi_async_cleanup_hook_handle hook = nullptr;
  bool hookDone = false;
  bool finalized = false;
};

void StopOnTeardown(napi_async_cleanup_hook_handle handle, void* arg) {
  auto* holder = static_cast<WatchHolder*>(arg);
  holder->hookDone = true;
  if (holder->data->running.exchange(false)) {
    holder->data->Stop(handle);
  } else {
    napi_remove_async_cleanup_hook(handle);
  }
  if (holder->finalized) delete holder;
}

void FinalizeClose(napi_env /*env*/, void* finalizeData, void* /*hint*/) {
  auto* holder = static_cast<WatchHolder*>(finalizeData);
  holder->finalized = true;
  if (holder->hookDone) {
    delete holder;
  } else if (!holder->data->running.load()) {
    napi_remove_async_cleanup_hook(holder->hook);
    delete holder;
  }
  // A running watch keeps the hook, which frees the holder.
}

kit::task<void> CloseTask(std::shared_ptr<WatchData> data, Napi::Promise::Deferred deferred) {
  try {
    co_await Scheduler().schedule();
    if (data->running.exchange(false)) data->Stop();
    deferred.Resolve(deferred.Env().Undefined());
  } catch (const std::exception& e) {
    RejectDeferredOnMainThread(deferred, e.what());
  }
}

napi_value CloseFileWatch(napi_env rawEnv, napi_callback_info info) {
  void* holderData = nullptr;
  napi_get_cb_info(rawEnv, info, nullptr, nullptr, nullptr, &holderData);
  auto* holder = static_cast<WatchHolder*>(holderData);
  Napi::Env env(rawEnv);
  try {
    auto deferred = Napi::Promise::Deferred::New(env);
    SpawnDetached(CloseTask(holder->data, deferred));
    return deferred.Promise();
  } catch (const Napi::Error& e) {
    ThrowIntoScript(e);
    return nullptr;
  }
}

kit::task<void> StartWatchLoops(std::shared_ptr<WatchData> data) {
  try {
    for (int loop = 0; loop < 2; ++loop) {
      data->tasks->Spawn(ScheduleOnPool(TheRuntime().Pool(), WatchLoop(data, loop)),
                         TheRuntime().GetExecutor());
    }
  } catch (const std::exception& e) {
    data->CallError(e.what());
  }
  co_return;
}

Napi::Value StartFileWatch(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 3 && info.Length() != 4) {
    throw Napi::Error::New(env, text::kWrongArgumentCount);
  }
  if (!info[0].IsString() || !info[1].IsFunction() || !info[2].IsFunction()) {
    throw Napi::Error::New(env, text::kWrongArguments);
  }
  const std::string root = ScriptText(info[0]);
  WatchOptions options;
  if (info.Length() == 4 && info[3].IsObject())
    options = ReadWatchOptions(info[3].As<Napi::Object>());

  auto data = std::make_shared<WatchData>(
      env, root, std::move(options), info[1].As<Napi::Function>(), info[2].As<Napi::Function>());
  uv_loop_t* loop = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_get_uv_event_loop(env, &loop), Napi::Value());
  Scheduler().AddRef();
  data->StartPoll(loop);
  SpawnDetached(StartWatchLoops(data));

  auto* holder = new WatchHolder{data};
  if (napi_add_async_cleanup_hook(env, &StopOnTeardown, holder, &holder->hook) != napi_ok) {
    delete holder;
    throw Napi::Error::New(env);
  }
  napi_value close = nullptr;
  NAPI_THROW_IF_FAILED(env,
                       napi_create_function(env, text::kCloseFileWatch, NAPI_AUTO_LENGTH,
                                            &CloseFileWatch, holder, &close),
                       Napi::Value());
  NAPI_THROW_IF_FAILED(
      env, napi_add_finalizer(env, close, holder, &FinalizeClose, nullptr, nullptr), Napi::Value());
  return Napi::Value(env, close);
}

}  // namespace

void SetMostWaitingWatchEvents(std::size_t events) {
  g_mostWaitingEvents.store(events == 0 ? kMostWaitingEvents : events);
}

std::uint64_t TakenWatchEvents() {
  return g_takenWatchEvents.load();
}

void DefineStartFileWatch(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &StartFileWatch));
}

}  // namespace mardel
