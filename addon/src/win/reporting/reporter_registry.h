#pragma once

// Operation statistics on their way to the tracers: samples are summed in
// place per category, and taken out in one piece by a flush, at most every
// 500 ms. `StatisticsFlow` is the flush machinery around the registry: it
// decides when a flush task starts, lets at most one of them wait for the
// next flush time, and hands each flush's aggregates on in category order.
//
// Both types are meant for any thread; the registry's lock guards the
// aggregates and the time of the last flush.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kit/executor.h"

namespace mardel {

// The samples of one category since the last flush.
struct StatAggregate {
  std::string name;
  std::uint64_t sum = 0;
  std::uint64_t max = 0;
  std::uint32_t count = 0;
  std::uint32_t otherCount = 0;  // samples other than the one whose code was kept
  std::int32_t code = 0;         // the first non-zero code seen
  std::string codeMessage;       // the message that came with `code`
};

// Adds one sample to `a` (the sum, the largest value, the count, and the
// first non-zero code with its message).
void AddSampleTo(StatAggregate& a, std::uint64_t value, std::int32_t code,
                 std::string_view message);

// Aggregates of one flush, in category order.
using StatAggregates = std::map<std::string, StatAggregate>;

class ReporterRegistry {
 public:
  // `now` reads a monotonic clock in nanoseconds; the last flush starts at the
  // time of creation.
  explicit ReporterRegistry(std::function<std::int64_t()> now);

  void AddSample(std::string_view category, std::uint64_t value, std::int32_t code,
                 std::string_view message);
  // Samples summed elsewhere with AddSampleTo (a worker's own sums, handed on
  // in one step): the same aggregate as adding each of them here would make,
  // had no other sample come in between.
  void AddSamples(std::string_view category, const StatAggregate& samples);
  // At least 500 ms since the last flush (exactly 500 counts).
  bool FlushDue() const;
  // Whether samples wait for a flush.
  bool HasAggregates() const;
  // Whole milliseconds since the last flush.
  std::int64_t MillisecondsSinceFlush() const;
  // Notes the flush time and takes every aggregate out.
  StatAggregates TakeAggregates();
  // The same, in one step with the check that a flush is due; nothing (and the
  // flush time stays) when another flush came first.
  std::optional<StatAggregates> TakeAggregatesIfDue();

  // The flushes that took aggregates, and the shortest time between two of
  // them on this registry's clock (for tests).
  struct FlushHistory {
    std::uint64_t flushes = 0;
    std::optional<std::int64_t> shortestGapNs;
  };
  FlushHistory History() const;

  // The single waiting flush: true when this caller is the one to wait.
  bool BeginWaiting() { return !flushPending_.exchange(true); }
  void EndWaiting() { flushPending_.store(false); }
  bool Waiting() const { return flushPending_.load(); }

 private:
  bool FlushDueLocked() const;
  StatAggregates TakeLocked();

  std::function<std::int64_t()> now_;
  mutable std::mutex mutex_;
  std::int64_t lastFlush_;
  std::int64_t lastTaken_ = 0;  // when the last flush that took aggregates ran
  FlushHistory history_;
  std::unordered_map<std::string, StatAggregate> aggregates_;
  std::atomic<bool> flushPending_{false};
};

// What a flow needs from its surroundings.
struct StatisticsHooks {
  // Whether flushing can reach anyone: a tracer is registered and the
  // script-thread scheduler runs.
  std::function<bool()> canFlush;
  // Starts a detached task.
  std::function<void(kit::task<void>)> spawn;
  // Waits until the next flush may be due (500 ms on the I/O service's timer).
  std::function<kit::task<void>()> waitForFlush;
  // Hands one flush's aggregates to the tracers.
  std::function<void(StatAggregates)> emit;
};

class StatisticsFlow {
 public:
  StatisticsFlow(ReporterRegistry& registry, StatisticsHooks hooks);

  // One sample: summed at once; a flush task starts when a flush is due or no
  // flush is waiting yet.
  void ReportAsync(std::string_view category, std::uint64_t value, std::int32_t code,
                   std::string_view message);

  // Samples summed with AddSampleTo, handed on as one step of ReportAsync.
  void ReportSamples(std::string_view category, const StatAggregate& samples);

  // Flushes now when a flush is due; otherwise becomes the one waiting flush
  // (or ends, when one waits already) and tries again after the wait. When
  // another flush came first meanwhile, the samples summed after that one
  // get a waiting flush of their own (while a tracer can take them).
  kit::task<void> FlushAggregates();

  bool ShouldFlush() const;

 private:
  void Flush();

  ReporterRegistry& registry_;
  StatisticsHooks hooks_;
};

}  // namespace mardel
