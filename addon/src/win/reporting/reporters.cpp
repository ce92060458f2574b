/*
 * Queues event records and sums timing samples from native code, then carries both to script
 * receivers on the script thread. A submitted record gets a number and joins `pending`, and a
 * detached delivery takes the whole queue, hops to the script thread and calls the reporters.
 * Samples go to the statistics flow instead, which hands back aggregates per flush, and these
 * become spans on the tracers. The state is one object shared by these paths, with one mutex for
 * the receiver lists and another for the records and the location tag. Both locks are released
 * before script code is called or a coroutine suspends.
 */
#include "reporting/reporters.h"

#include <node_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "constants.h"
#include "module/mardel_module.h"
#include "reporting/reporter_registry.h"
#include "util/console.h"
#include "util/monotonic_clock.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;

using ReceiverRef = std::unique_ptr<Napi::Reference<Napi::Value>>;

// A receiver list of one kind; guarded by the receiver mutex.
struct ReceiverList {
  std::vector<ReceiverRef> entries;
  // Set while an environment cleanup hook stands for this list, so that further registrations add
  // no second one.
  bool cleanupInstalled = false;
};

// A record waiting for the reporters, numbered in submission order.
struct QueuedRecord {
  std::uint64_t sequence;
  ReportRecord record;
};

// Module-wide state. Never destroyed: workers may still touch it at exit.
struct ReportingState {
  std::mutex receiverMutex;
  ReceiverList reporters;
  ReceiverList tracers;

  std::mutex recordMutex;
  std::deque<QueuedRecord> pending;  // in submission order
  // Guarded by recordMutex too; the number is drawn in the same locked step that queues the
  // record.
  std::uint64_t nextSequence = 0;
  std::string locationTag;  // guarded by recordMutex

  // The flow keeps a reference to this registry, so both live in the one heap object that State()
  // makes.
  ReporterRegistry registry{&MonotonicNanoseconds};
  std::unique_ptr<StatisticsFlow> flow;

  std::atomic<int> waitingFlushes{0};
  // The high-water mark of waitingFlushes: it is raised and not lowered again.
  std::atomic<int> mostWaitingFlushes{0};
};

// Declared early because the two need each other: State() builds its hooks from WaitForFlush and
// HaveTracers, which themselves call State().
ReportingState& State();

kit::task<void> EmitSpans(StatAggregates aggregates);

kit::task<void> WaitForFlush() {
  ReportingState& s = State();
  const int now = s.waitingFlushes.fetch_add(1) + 1;
  int most = s.mostWaitingFlushes.load();
  // A failed exchange reloads `most`, so the loop ends once the mark is high enough. With now = 2
  // and most = 1 it stores 2; if another thread stored 3 first, `most` becomes 3 and nothing is
  // written.
  while (now > most && !s.mostWaitingFlushes.compare_exchange_weak(most, now)) {
  }
  // Lowers the count when the coroutine's frame lets go of it, so a wait that ends by an error or
  // is destroyed while suspended is counted out too.
  struct Leave {
    std::atomic<int>& count;
    ~Leave() { count.fetch_sub(1); }
  } leave{s.waitingFlushes};
  co_await TheRuntime().Io().ScheduleAfter(500ms);
}

bool HaveTracers() {
  ReportingState& s = State();
  std::lock_guard lock(s.receiverMutex);
  return !s.tracers.entries.empty();
}

ReportingState& State() {
  // The static initialiser runs once even when several threads arrive together, and the flow is in
  // place before any of them gets the pointer.
  static auto* state = [] {
    auto* s = new ReportingState();
    s->flow = std::make_unique<StatisticsFlow>(
        s->registry,
        StatisticsHooks{
            [] { return HaveTracers() && !Scheduler().IsStopped(); },
            [](kit::task<void> work) { SpawnDetached(std::move(work)); }, &WaitForFlush,
            [](StatAggregates aggregates) { SpawnDetached(EmitSpans(std::move(aggregates))); }});
    return s;
  }();
  return *state;
}

// The values of a list's receivers, taken under the lock. Script thread, inside
// a handle scope: the values stay valid after the references are gone.
std::vector<Napi::Value> Snapshot(ReceiverList ReportingState::*list) {
  ReportingState& s = State();
  std::lock_guard lock(s.receiverMutex);
  std::vector<Napi::Value> values;
  for (const auto& ref : (s.*list).entries) values.push_back(ref->Value());
  return values;
}

// Writes a script error thrown by a receiver and leaves the script state clean.
void ReportReceiverError(const Napi::Error& e) {
  WriteErr(std::string(text::kCallbackScriptError) + e.Message());
  Napi::Env env = e.Env();
  // An exception left pending would make the following Node-API calls fail, and with them the
  // delivery to the next receiver.
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
}

// --- records ------------------------------------------------------------------

// Records taken out of the queue for one delivery. Records that were not handed
// to a reporter (no reporter left, or the delivery was dropped by a stopped
// scheduler) go back into the queue, in their submission order before any
// record submitted after them.
struct RecordBatch {
  std::vector<QueuedRecord> records;
  bool delivered = false;

  RecordBatch() = default;
  RecordBatch(RecordBatch&& other) noexcept
      : records(std::move(other.records)), delivered(std::exchange(other.delivered, true)) {}
  RecordBatch& operator=(RecordBatch&&) = delete;
  ~RecordBatch() {
    if (delivered || records.empty()) return;
    ReportingState& s = State();
    std::lock_guard lock(s.recordMutex);
    s.pending.insert(s.pending.begin(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
    // Inserting at the front is not enough when two batches are out. If records 1, 2 return first
    // and 3, 4 after them, the queue reads 3, 4, 1, 2 until the sort restores 1, 2, 3, 4.
    std::stable_sort(
        s.pending.begin(), s.pending.end(),
        [](const QueuedRecord& a, const QueuedRecord& b) { return a.sequence < b.sequence; });
  }
};

RecordBatch TakePendingRecords() {
  ReportingState& s = State();
  // Declared before the lock, so it is destroyed after it: the batch's destructor may take
  // recordMutex itself, which must be free by then.
  RecordBatch batch;
  std::lock_guard lock(s.recordMutex);
  batch.records.assign(std::make_move_iterator(s.pending.begin()),
                       std::make_move_iterator(s.pending.end()));
  s.pending.clear();
  return batch;
}

kit::task<void> DeliverReports() {
  {
    // The check comes before the queue is touched, so records stay where they are while nobody
    // listens. The block ends the lock before the coroutine suspends, as a mutex must be unlocked
    // by the thread that locked it.
    ReportingState& s = State();
    std::lock_guard lock(s.receiverMutex);
    if (s.reporters.entries.empty()) co_return;
  }
  RecordBatch batch = TakePendingRecords();
  // Several submissions may each have started a delivery; the first one to get here takes the
  // whole queue and the others end.
  if (batch.records.empty()) co_return;
  co_await Scheduler().schedule();
  // Read again after the hop, since the reporters seen above may have been unregistered meanwhile.
  std::vector<Napi::Value> reporters = Snapshot(&ReportingState::reporters);
  if (reporters.empty()) co_return;  // the batch goes back to the queue
  // Set before the first call, so that an error partway cannot send records back to the queue that
  // some reporter already got.
  batch.delivered = true;
  for (const Napi::Value& reporter : reporters) {
    for (const auto& [sequence, record] : batch.records) {
      // Caught per record and reporter: an error costs one reporter one record, and the loops go
      // on.
      try {
        Napi::Env env = reporter.Env();
        // Made anew for each reporter, so changes one of them makes to its object do not show up
        // in another's.
        Napi::Object object = ReportRecordToObject(env, record);
        Napi::Value report = reporter.As<Napi::Object>().Get(text::kReportMethod);
        report.As<Napi::Function>().Call(reporter, {object});
      } catch (const Napi::Error& e) {
        ReportReceiverError(e);
      }
    }
  }
}

Napi::Value ToScript(Napi::Env env, const DimensionValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.value)) return Napi::String::New(env, *s);
  if (const auto* i = std::get_if<std::int32_t>(&v.value)) return Napi::Number::New(env, *i);
  // The remaining alternative; std::get would throw if the variant held anything but a bool here.
  return Napi::Boolean::New(env, std::get<bool>(v.value));
}

// --- spans --------------------------------------------------------------------

void EmitSpan(Napi::Env env, const Napi::Value& tracer, const StatAggregate& a) {
  Napi::Value startSpan = tracer.As<Napi::Object>().Get(text::kStartSpanMethod);
  if (!startSpan.IsFunction()) {
    WriteErr(text::kStartSpanNotFunction);
    return;
  }
  Napi::Value span =
      startSpan.As<Napi::Function>().Call(tracer, {Napi::String::New(env, text::kSpanName)});
  // A function is accepted as well, since it can carry methods like any other object.
  if (!span.IsObject() && !span.IsFunction()) {
    WriteErr(text::kSpanNotObject);
    return;
  }
  Napi::Object spanObject = span.As<Napi::Object>();
  Napi::Value setAttribute = spanObject.Get(text::kSetAttributeMethod);
  if (!setAttribute.IsFunction()) {
    WriteErr(text::kSetAttributeNotFunction);
    return;
  }
  // Script numbers are doubles, so the 64-bit sum and maximum are exact up to 2^53.
  auto number = [&](double v) { return Napi::Number::New(env, v); };
  auto string = [&](std::string_view v) { return Napi::String::New(env, v.data(), v.size()); };
  // `indavg_0` carries the largest sample, not a mean. For samples 5, 7 and 12 it is 12, with
  // `indsum_0` 3 and `indsum_2` 24, from which a reader can get the mean of 8.
  const std::pair<const char*, Napi::Value> attributes[] = {
      {"dim_9", string(text::kBindingVersion)},
      {"dim_0", string(a.name)},
      {"indsum_0", number(static_cast<double>(a.count))},
      {"indsum_1", number(static_cast<double>(a.otherCount))},
      {"indsum_2", number(static_cast<double>(a.sum))},
      {"dim_1", number(static_cast<double>(a.code))},
      {"dim_2", string(a.codeMessage)},
      {"indavg_0", number(static_cast<double>(a.max))},
  };
  for (const auto& [key, value] : attributes) {
    setAttribute.As<Napi::Function>().Call(span, {Napi::String::New(env, key), value});
  }
  Napi::Value end = spanObject.Get(text::kEndMethod);
  if (!end.IsFunction()) {
    WriteErr(text::kEndNotFunction);
    return;
  }
  end.As<Napi::Function>().Call(span, {});
}

// The aggregates are taken by value, so the coroutine's frame owns them across the hop. Tracers
// are read after it, because their handles belong to the script thread; with none left, the loops
// do nothing.
kit::task<void> EmitSpans(StatAggregates aggregates) {
  co_await Scheduler().schedule();
  std::vector<Napi::Value> tracers = Snapshot(&ReportingState::tracers);
  for (const auto& [name, aggregate] : aggregates) {
    for (const Napi::Value& tracer : tracers) {
      try {
        EmitSpan(tracer.Env(), tracer, aggregate);
      } catch (const Napi::Error& e) {
        ReportReceiverError(e);
      }
    }
  }
}

// --- exports ------------------------------------------------------------------

void CheckOneArgument(const Napi::CallbackInfo& info) {
  // Counts the arguments passed, whatever they are: an explicit undefined is one argument.
  if (info.Length() != 1) throw Napi::TypeError::New(info.Env(), text::kWrongArgumentCount);
}

// At environment teardown: deletes the list's references without giving back
// scheduler references (module cleanup stops the scheduler).
void InstallCleanup(Napi::Env env, ReceiverList ReportingState::*list) {
  ReportingState& s = State();
  {
    std::lock_guard lock(s.receiverMutex);
    if ((s.*list).cleanupInstalled) return;
    (s.*list).cleanupInstalled = true;
  }
  // The hook is a plain function pointer and cannot capture the list, so 1 or 2 travels in its
  // argument. The two values also keep the registrations distinct, as Node-API does not allow the
  // same hook and argument twice.
  auto* key = reinterpret_cast<void*>(list == &ReportingState::reporters ? 1 : 2);
  auto hook = [](void* arg) {
    ReportingState& s = State();
    auto which =
        arg == reinterpret_cast<void*>(1) ? &ReportingState::reporters : &ReportingState::tracers;
    // Outlives the locked block below, so the references are deleted after the mutex is free.
    std::vector<ReceiverRef> taken;
    {
      std::lock_guard lock(s.receiverMutex);
      taken.swap((s.*which).entries);
      (s.*which).cleanupInstalled = false;
    }
  };
  NAPI_THROW_IF_FAILED_VOID(env, napi_add_env_cleanup_hook(env, hook, key));
}

// Adds one entry per call without looking for duplicates: a receiver registered twice is called
// twice and holds two scheduler references.
Napi::Value Register(const Napi::CallbackInfo& info, ReceiverList ReportingState::*list) {
  CheckOneArgument(info);
  Napi::Env env = info.Env();
  ReportingState& s = State();
  {
    // A strong reference: script code may drop the receiver, and it still lives until its entry
    // goes.
    auto ref = std::make_unique<Napi::Reference<Napi::Value>>(Napi::Persistent(info[0]));
    std::lock_guard lock(s.receiverMutex);
    (s.*list).entries.push_back(std::move(ref));
  }
  Scheduler().AddRef();
  InstallCleanup(env, list);
  return info[0];
}

Napi::Value RegisterTrelkReporter(const Napi::CallbackInfo& info) {
  Napi::Value result = Register(info, &ReportingState::reporters);
  // Sends out the records that were queued before this reporter came.
  SpawnDetached(DeliverReports());
  WriteOut(text::kRegisterReporterEnd);
  return result;
}

Napi::Value RegisterTracer(const Napi::CallbackInfo& info) {
  Napi::Value result = Register(info, &ReportingState::tracers);
  WriteOut(text::kRegisterTracerEnd);
  return result;
}

// One scheduler reference back per entry, then the references go.
Napi::Value UnRegister(const Napi::CallbackInfo& info, ReceiverList ReportingState::*list) {
  ReportingState& s = State();
  std::vector<ReceiverRef> taken;
  {
    std::lock_guard lock(s.receiverMutex);
    taken.swap((s.*list).entries);
  }
  for (std::size_t i = 0; i < taken.size(); ++i) Scheduler().Release();
  taken.clear();
  return info.Env().Undefined();
}

Napi::Value UnRegisterTrelkReporters(const Napi::CallbackInfo& info) {
  return UnRegister(info, &ReportingState::reporters);
}

Napi::Value UnRegisterTracers(const Napi::CallbackInfo& info) {
  return UnRegister(info, &ReportingState::tracers);
}

std::uint64_t WholeMillisecondsSince(std::int64_t startNs) {
  // Integer division drops the fraction: 1,999,999 ns gives 1.
  return static_cast<std::uint64_t>((MonotonicNanoseconds() - startNs) / 1'000'000);
}

Napi::Value ReportTest(const Napi::CallbackInfo& info) {
  const std::int64_t start = MonotonicNanoseconds();
  CheckOneArgument(info);
  SubmitReport(text::kReportTestCategory, std::string(text::kReportTestMessage), {});
  const std::string stat(text::kReportTestStat);
  ReportAsync(stat, WholeMillisecondsSince(start), 0, "");
  const std::uint64_t again = WholeMillisecondsSince(start);
  // Together with the sample above, this category gets four samples; the last three share one
  // value because the clock is read once for them.
  for (int i = 0; i < 3; ++i) ReportAsync(stat, again, 0, "");
  ReportAsync(std::string(text::kReportTestStat1000), 1000, -1, "");
  return info.Env().Undefined();
}

// Defining an export also creates the module-wide state, so the statistics
// interval counts from module load.
void Define(Napi::Env env, Napi::Object exports, const char* name,
            Napi::Value (*handler)(const Napi::CallbackInfo&)) {
  State();
  exports.Set(name, Napi::Function::New(env, handler));
}

}  // namespace

void ReportAsync(std::string category, std::uint64_t value, std::int32_t code,
                 std::string message) {
  State().flow->ReportAsync(category, value, code, message);
}

void ReportAsyncSamples(std::string_view category, const StatAggregate& samples) {
  State().flow->ReportSamples(category, samples);
}

void SubmitReport(std::int32_t category, std::string message, const Dimensions& dimensions) {
  // Built before the lock is taken, which keeps the locked part down to numbering and queueing.
  ReportRecord record = BuildReportRecord(category, std::move(message), dimensions);
  {
    ReportingState& s = State();
    std::lock_guard lock(s.recordMutex);
    s.pending.push_back(QueuedRecord{s.nextSequence++, std::move(record)});
  }
  SpawnDetached(DeliverReports());
}

void ReportMediaEvent(std::string name, std::int32_t value, bool success, std::string message,
                      Dimensions dimensions) {
  // Copied out in a block of its own: SubmitReport below locks recordMutex again, which would
  // deadlock if it were still held here.
  std::string tag;
  {
    ReportingState& s = State();
    std::lock_guard lock(s.recordMutex);
    tag = s.locationTag;
  }
  Dimensions all = MediaEventDimensions(name, value, success, std::move(dimensions), tag);
  // `name` was not moved into the dimensions above because it may be needed here: name "play" with
  // an empty message submits "play".
  SubmitReport(text::kMediaEventCategory, message.empty() ? name : std::move(message), all);
}

void SetMediaLocationTag(std::string tag) {
  ReportingState& s = State();
  std::lock_guard lock(s.recordMutex);
  // Counts for events reported from now on; records already in the queue are not touched.
  s.locationTag = std::move(tag);
}

Napi::Object ReportRecordToObject(Napi::Env env, const ReportRecord& record) {
  if (!Scheduler().IsMainThread()) throw std::runtime_error(text::kRecordOffScriptThread);
  Napi::Object object = Napi::Object::New(env);
  // Properties are set in the order RecordProperties gives them, so a repeated key would keep its
  // last value.
  for (const auto& [key, value] : RecordProperties(record)) object.Set(key, ToScript(env, value));
  return object;
}

FlushWaitCounts FlushWaits() {
  // Two separate loads, so under concurrent waits the pair need not belong to one moment.
  return {State().waitingFlushes.load(), State().mostWaitingFlushes.load()};
}

FlushTimes StatisticsFlushes() {
  const ReporterRegistry::FlushHistory history = State().registry.History();
  return {static_cast<double>(history.flushes),
          history.shortestGapNs ? static_cast<double>(*history.shortestGapNs / 1'000'000) : -1.0};
}

void DefineRegisterTrelkReporter(Napi::Env env, Napi::Object exports, const char* name) {
  Define(env, exports, name, &RegisterTrelkReporter);
}
void DefineReportTest(Napi::Env env, Napi::Object exports, const char* name) {
  Define(env, exports, name, &ReportTest);
}
void DefineUnRegisterTrelkReporters(Napi::Env env, Napi::Object exports, const char* name) {
  Define(env, exports, name, &UnRegisterTrelkReporters);
}
void DefineRegisterTracer(Napi::Env env, Napi::Object exports, const char* name) {
  Define(env, exports, name, &RegisterTracer);
}
void DefineUnRegisterTracers(Napi::Env env, Napi::Object exports, const char* name) {
  Define(env, exports, name, &UnRegisterTracers);
}

}  // namespace mardel
