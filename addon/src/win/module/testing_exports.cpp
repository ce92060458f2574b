// The `__testing` export of the testing build: probes, counters and scenarios
// that drive the scheduler and the runtime from script tests.

#include <napi.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "constants.h"
#include "module/mardel_module.h"
#include "module/testing_probe.h"
#include "util/console.h"
#include "util/monotonic_clock.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;

std::atomic<int> continued{0};
std::atomic<int> destroyed{0};

// Counts (and optionally prints) the end of the frame that holds it.
struct FrameMark {
  explicit FrameMark(const char* l = nullptr) : line(l) {}
  FrameMark(FrameMark&& other) noexcept
      : line(other.line), armed(std::exchange(other.armed, false)) {}
  FrameMark& operator=(FrameMark&&) = delete;
  ~FrameMark() {
    if (!armed) return;
    destroyed.fetch_add(1);
    if (line != nullptr) WriteOut(line);
  }
  const char* line;
  bool armed = true;
};

void SpawnInline(kit::task<void> work) {
  TheRuntime().Scope().Spawn(std::move(work), TheRuntime().GetExecutor());
}

Napi::Array ToArray(Napi::Env env, const std::vector<double>& values) {
  auto array = Napi::Array::New(env, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) array.Set(i, values[i]);
  return array;
}

struct Recorded {
  std::vector<double> values;
  std::size_t expected = 0;
};

// Ends a scenario on the script thread: resolves with the recorded values and
// gives back the scenario's reference.
void Finish(const std::shared_ptr<Recorded>& recorded, const Napi::Promise::Deferred& deferred) {
  deferred.Resolve(ToArray(deferred.Env(), recorded->values));
  Scheduler().Release();
}

// --- probes -------------------------------------------------------------------

Napi::Value RefCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), Scheduler().RefCount());
}

Napi::Value HasHandle(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), Scheduler().HasHandle());
}

Napi::Value PoolSize(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), TheRuntime().Pool().ThreadCount());
}

Napi::Value Counters(const Napi::CallbackInfo& info) {
  auto result = Napi::Object::New(info.Env());
  result.Set("continued", continued.load());
  result.Set("destroyed", destroyed.load());
  return result;
}

Napi::Value AddRef(const Napi::CallbackInfo& info) {
  Scheduler().AddRef();
  return info.Env().Undefined();
}

Napi::Value Release(const Napi::CallbackInfo& info) {
  Scheduler().Release();
  return info.Env().Undefined();
}

// --- scheduler scenarios ------------------------------------------------------

kit::task<void> NoteOnScriptThread(std::shared_ptr<Recorded> recorded, double id,
                                   Napi::Promise::Deferred deferred) {
  co_await Scheduler().schedule();
  continued.fetch_add(1);
  recorded->values.push_back(id);
  if (recorded->values.size() == recorded->expected) Finish(recorded, deferred);
}

// Two awaits started on the script thread: resolves with [suspended, first, second].
Napi::Value AwaitOnScriptThread(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  auto recorded = std::make_shared<Recorded>();
  recorded->expected = 3;
  Scheduler().AddRef();
  SpawnInline(NoteOnScriptThread(recorded, 1, deferred));
  SpawnInline(NoteOnScriptThread(recorded, 2, deferred));
  recorded->values.insert(recorded->values.begin(), recorded->values.empty() ? 1 : 0);
  return deferred.Promise();
}

// Task i waits on a worker until task i-1 is queued, so the tasks await the
// scheduler in index order; resolves with the order they ran in.
kit::task<void> ScheduleInTurn(std::shared_ptr<Recorded> recorded, int id, std::uint64_t base,
                               Napi::Promise::Deferred deferred) {
  while (Scheduler().EnqueuedCount() != base + static_cast<std::uint64_t>(id)) {
    std::this_thread::yield();
  }
  co_await Scheduler().schedule();
  recorded->values.push_back(id);
  if (recorded->values.size() == recorded->expected) Finish(recorded, deferred);
}

Napi::Value Fifo(const Napi::CallbackInfo& info) {
  const int n = info[0].As<Napi::Number>().Int32Value();
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  auto recorded = std::make_shared<Recorded>();
  recorded->expected = static_cast<std::size_t>(n);
  Scheduler().AddRef();
  const auto base = Scheduler().EnqueuedCount();
  for (int i = 0; i < n; ++i) TheRuntime().SpawnOnPool(ScheduleInTurn(recorded, i, base, deferred));
  return deferred.Promise();
}

kit::task<void> BusyOnScriptThread(std::shared_ptr<Recorded> recorded, std::int64_t busyNs,
                                   Napi::Promise::Deferred deferred) {
  co_await Scheduler().schedule();
  const std::int64_t start = MonotonicNanoseconds();
  while (MonotonicNanoseconds() - start < busyNs) {
  }
  recorded->values.push_back(static_cast<double>(start) / 1e6);
  recorded->values.push_back(static_cast<double>(MonotonicNanoseconds()) / 1e6);
  if (recorded->values.size() == recorded->expected) Finish(recorded, deferred);
}

// `count` operations of `ms` each on the script thread; resolves with
// [start0, end0, start1, end1, ...] in milliseconds.
Napi::Value Backlog(const Napi::CallbackInfo& info) {
  const int count = info[0].As<Napi::Number>().Int32Value();
  const double ms = info[1].As<Napi::Number>().DoubleValue();
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  auto recorded = std::make_shared<Recorded>();
  recorded->expected = static_cast<std::size_t>(count) * 2;
  Scheduler().AddRef();
  for (int i = 0; i < count; ++i) {
    SpawnInline(BusyOnScriptThread(recorded, static_cast<std::int64_t>(ms * 1e6), deferred));
  }
  return deferred.Promise();
}

kit::task<void> ScheduleAndCount(FrameMark) {
  co_await Scheduler().schedule();
  continued.fetch_add(1);
}

// A schedule request with no reference held.
Napi::Value ScheduleWithoutReference(const Napi::CallbackInfo& info) {
  SpawnInline(ScheduleAndCount(FrameMark()));
  return info.Env().Undefined();
}

// Queues n requests, then gives back the last reference; answers whether a
// handle is still open.
Napi::Value LastReleaseDiscards(const Napi::CallbackInfo& info) {
  const int n = info[0].As<Napi::Number>().Int32Value();
  Scheduler().AddRef();
  for (int i = 0; i < n; ++i) SpawnInline(ScheduleAndCount(FrameMark()));
  Scheduler().Release();
  return Napi::Boolean::New(info.Env(), Scheduler().HasHandle());
}

// AddRef from another thread; answers the count afterwards.
Napi::Value AddRefFromWorker(const Napi::CallbackInfo& info) {
  std::thread worker([] { Scheduler().AddRef(); });
  worker.join();
  return Napi::Number::New(info.Env(), Scheduler().RefCount());
}

kit::task<void> RescheduleForever(FrameMark) {
  for (;;) co_await Scheduler().schedule();
}

// Holds a reference for good and keeps one operation waiting at all times.
Napi::Value KeepWaiting(const Napi::CallbackInfo& info) {
  Scheduler().AddRef();
  SpawnInline(RescheduleForever(FrameMark("testing: waiting operation destroyed")));
  return info.Env().Undefined();
}

// --- detached tasks -----------------------------------------------------------

kit::task<void> ThrowScriptError(Napi::Error error) {
  throw std::move(error);
  co_return;
}

kit::task<void> ThrowStdException(std::string message) {
  throw std::runtime_error(message);
  co_return;
}

// Spawns a task that throws on a worker: kind "script" a script Error, "std" a
// standard exception.
Napi::Value SpawnThrowing(const Napi::CallbackInfo& info) {
  const std::string kind = info[0].As<Napi::String>();
  const std::string message = info[1].As<Napi::String>();
  if (kind == "script") {
    SpawnDetached(ThrowScriptError(Napi::Error::New(info.Env(), message)));
  } else {
    SpawnDetached(ThrowStdException(message));
  }
  return info.Env().Undefined();
}

kit::task<void> ResolveAfterHop(Napi::Promise::Deferred deferred) {
  const bool onWorker = TheRuntime().Pool().RunningInThisThread();
  co_await Scheduler().schedule();
  deferred.Resolve(Napi::Boolean::New(deferred.Env(), onWorker));
}

// Resolves with true once a task has run on a worker and come back.
Napi::Value RoundTrip(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  SpawnDetached(ResolveAfterHop(deferred));
  return deferred.Promise();
}

kit::task<void> RejectFromWorkerTask(Napi::Promise::Deferred deferred, std::string message) {
  RejectDeferredOnMainThread(deferred, std::move(message));
  co_return;
}

// A promise rejected by a worker through the scheduler.
Napi::Value RejectFromWorker(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  SpawnDetached(RejectFromWorkerTask(deferred, info[0].As<Napi::String>()));
  return deferred.Promise();
}

kit::task<void> ErrorCallbackTask(std::shared_ptr<Napi::FunctionReference> callback,
                                  std::string message) {
  CallErrorCallbackOnMainThread(std::move(callback), std::move(message));
  co_return;
}

// A callback called with an Error by a worker through the scheduler.
Napi::Value ErrorCallbackFromWorker(const Napi::CallbackInfo& info) {
  auto callback =
      std::make_shared<Napi::FunctionReference>(Napi::Persistent(info[0].As<Napi::Function>()));
  SpawnDetached(ErrorCallbackTask(std::move(callback), info[1].As<Napi::String>()));
  return info.Env().Undefined();
}

// --- cleanup with a saturated pool -----------------------------------------------

// Holds its worker until cleanup has begun and blockMs longer, so cleanup has
// to wait for it however long the script takes to end.
kit::task<void> Blocker(kit::StaticThreadPool& pool, std::shared_ptr<std::atomic<int>> inside,
                        int blockMs) {
  inside->fetch_add(1);
  while (pool.AcceptingWork()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
  WriteOut("testing: blocker finished");
  co_return;
}

kit::task<void> QueuedWork(FrameMark) {
  WriteOut("testing: queued work ran");
  co_return;
}

// Occupies every free worker until blockMs after cleanup began and queues more
// work behind them; returns once the blockers run.
Napi::Value SaturatePool(const Napi::CallbackInfo& info) {
  const int blockMs = info[0].As<Napi::Number>().Int32Value();
  const int queued = info[1].As<Napi::Number>().Int32Value();
  const int blockers = static_cast<int>(TheRuntime().Pool().ThreadCount()) - 1;
  auto inside = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < blockers; ++i) {
    TheRuntime().SpawnOnPool(Blocker(TheRuntime().Pool(), inside, blockMs));
  }
  while (inside->load() < blockers) std::this_thread::yield();
  for (int i = 0; i < queued; ++i) {
    TheRuntime().SpawnOnPool(QueuedWork(FrameMark("testing: queued work destroyed")));
  }
  return Napi::Number::New(info.Env(), blockers);
}

constexpr TestingProbe kProbes[] = {
    {"refCount", &RefCount},
    {"hasHandle", &HasHandle},
    {"poolSize", &PoolSize},
    {"counters", &Counters},
    {"addRef", &AddRef},
    {"release", &Release},
    {"awaitOnScriptThread", &AwaitOnScriptThread},
    {"fifo", &Fifo},
    {"backlog", &Backlog},
    {"scheduleWithoutReference", &ScheduleWithoutReference},
    {"lastReleaseDiscards", &LastReleaseDiscards},
    {"addRefFromWorker", &AddRefFromWorker},
    {"keepWaiting", &KeepWaiting},
    {"spawnThrowing", &SpawnThrowing},
    {"roundTrip", &RoundTrip},
    {"rejectFromWorker", &RejectFromWorker},
    {"errorCallbackFromWorker", &ErrorCallbackFromWorker},
    {"saturatePool", &SaturatePool},
};

}  // namespace

// The reporting paths' probes (reporting_testing_exports.cpp).
void DefineReportingTestingExports(Napi::Env env, Napi::Object testing);
// The file and scan probes (scan_testing_exports.cpp).
void DefineScanTestingExports(Napi::Env env, Napi::Object testing);
// The media SDK probes (media_testing_exports.cpp).
void DefineMediaTestingExports(Napi::Env env, Napi::Object testing);
// The folder-watch probes (watch_testing_exports.cpp).
void DefineWatchTestingExports(Napi::Env env, Napi::Object testing);

void TestingInitFault() {
  const char* fault = std::getenv("MARDEL_TESTING_INIT_FAULT");
  if (fault == nullptr) return;
  const std::string_view kind = fault;
  if (kind == "system")
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  if (kind == "alloc") throw std::bad_alloc();
  if (kind == "other") throw 42;
}

void DefineTestingExports(Napi::Env env, Napi::Object exports) {
  auto testing = Napi::Object::New(env);
  for (const auto& probe : kProbes) testing.Set(probe.name, Napi::Function::New(env, probe.fn));
  DefineReportingTestingExports(env, testing);
  DefineScanTestingExports(env, testing);
  DefineMediaTestingExports(env, testing);
  DefineWatchTestingExports(env, testing);
  exports.Set(text::kTestingExport, testing);
}

}  // namespace mardel
