/*
 * Sums samples per category and hands the sums out in batches, at least half a second apart on the
 * StatisticsFlow path. ReporterRegistry keeps the sums and the time of the last flush under one
 * mutex. StatisticsFlow adds each report to it and, through its hooks, spawns FlushAggregates,
 * which either flushes at once or waits and checks again. Flush then takes the batch and emits it.
 */
#include "reporting/reporter_registry.h"

#include <algorithm>
#include <string>

#include "constants.h"
#include "util/console.h"

namespace mardel {

namespace {
constexpr double kFlushIntervalMs = 500.0;
}

// The interval counts from construction. `now_` must be declared before `lastFlush_`, since
// members are initialised in declaration order and the clock is called here.
ReporterRegistry::ReporterRegistry(std::function<std::int64_t()> now)
    : now_(std::move(now)), lastFlush_(now_()) {
  aggregates_.max_load_factor(1.0f);
  aggregates_.rehash(8);
}

// Keeps the first non-zero code and counts every other sample in otherCount: codes 0, 5, 7, 5 give
// code 5, count 4, otherCount 3.
void AddSampleTo(StatAggregate& a, std::uint64_t value, std::int32_t code,
                 std::string_view message) {
  a.sum += value;
  a.max = std::max(a.max, value);
  a.count += 1;
  if (code != 0 && a.code == 0) {
    a.code = code;
    a.codeMessage = std::string(message);
  } else {
    a.otherCount += 1;
  }
}

void ReporterRegistry::AddSample(std::string_view category, std::uint64_t value, std::int32_t code,
                                 std::string_view message) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = aggregates_.try_emplace(std::string(category));
  StatAggregate& a = it->second;
  if (inserted) a.name = it->first;
  AddSampleTo(a, value, code, message);
}

void ReporterRegistry::AddSamples(std::string_view category, const StatAggregate& samples) {
  // An empty group would otherwise create an entry and make HasAggregates true.
  if (samples.count == 0) return;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = aggregates_.try_emplace(std::string(category));
  StatAggregate& a = it->second;
  if (inserted) a.name = it->first;
  a.sum += samples.sum;
  a.max = std::max(a.max, samples.max);
  a.count += samples.count;
  // Merging {count 3, code 7, otherCount 2} into {count 2, code 0, otherCount 2} gives code 7 and
  // otherCount 4; had a code been set here already, all 3 would count as other.
  if (a.code == 0) {
    // The first non-zero code among these, if any, is the first one here.
    if (samples.code != 0) {
      a.code = samples.code;
      a.codeMessage = samples.codeMessage;
    }
    a.otherCount += samples.otherCount;
  } else {
    a.otherCount += samples.count;
  }
}

// The caller holds `mutex_`. The clock is in nanoseconds, so a difference of 500,000,000 is just
// due.
bool ReporterRegistry::FlushDueLocked() const {
  return static_cast<double>(now_() - lastFlush_) / 1e6 >= kFlushIntervalMs;
}

bool ReporterRegistry::FlushDue() const {
  std::lock_guard lock(mutex_);
  return FlushDueLocked();
}

bool ReporterRegistry::HasAggregates() const {
  std::lock_guard lock(mutex_);
  return !aggregates_.empty();
}

std::int64_t ReporterRegistry::MillisecondsSinceFlush() const {
  std::lock_guard lock(mutex_);
  return (now_() - lastFlush_) / 1'000'000;
}

StatAggregates ReporterRegistry::TakeLocked() {
  // Restarts the interval even when there is nothing to take, whereas the history below counts
  // non-empty takes only.
  lastFlush_ = now_();
  if (!aggregates_.empty()) {
    if (history_.flushes > 0) {
      const std::int64_t gap = lastFlush_ - lastTaken_;
      history_.shortestGapNs = std::min(history_.shortestGapNs.value_or(gap), gap);
    }
    lastTaken_ = lastFlush_;
    ++history_.flushes;
  }
  StatAggregates ordered;
  for (auto& [name, aggregate] : aggregates_) ordered.emplace(name, std::move(aggregate));
  aggregates_.clear();
  return ordered;
}

ReporterRegistry::FlushHistory ReporterRegistry::History() const {
  std::lock_guard lock(mutex_);
  return history_;
}

StatAggregates ReporterRegistry::TakeAggregates() {
  std::lock_guard lock(mutex_);
  return TakeLocked();
}

std::optional<StatAggregates> ReporterRegistry::TakeAggregatesIfDue() {
  std::lock_guard lock(mutex_);
  // Check and take share one lock: of two flushes that both saw the interval elapsed, the second
  // finds `lastFlush_` renewed and gets nothing.
  if (!FlushDueLocked()) return std::nullopt;
  return TakeLocked();
}

StatisticsFlow::StatisticsFlow(ReporterRegistry& registry, StatisticsHooks hooks)
    : registry_(registry), hooks_(std::move(hooks)) {}

bool StatisticsFlow::ShouldFlush() const {
  return hooks_.canFlush() && registry_.FlushDue();
}

void StatisticsFlow::ReportAsync(std::string_view category, std::uint64_t value, std::int32_t code,
                                 std::string_view message) {
  registry_.AddSample(category, value, code, message);
  // If no flush is due but one is waiting, that one will pick up this sample, so none is spawned.
  if (ShouldFlush() || !registry_.Waiting()) hooks_.spawn(FlushAggregates());
}

void StatisticsFlow::ReportSamples(std::string_view category, const StatAggregate& samples) {
  if (samples.count == 0) return;
  registry_.AddSamples(category, samples);
  if (ShouldFlush() || !registry_.Waiting()) hooks_.spawn(FlushAggregates());
}

kit::task<void> StatisticsFlow::FlushAggregates() {
  if (!ShouldFlush()) {
    if (!registry_.BeginWaiting()) co_return;
    co_await hooks_.waitForFlush();
    // Cleared before the second check, so that a new wait can begin, including the one spawned
    // below.
    registry_.EndWaiting();
    if (!ShouldFlush()) {
      WriteOut(std::string(text::kFlushFailedAgain) +
               std::to_string(registry_.MillisecondsSinceFlush()));
      // Samples summed after the flush that came first found this one
      // waiting and started none: without a new wait they would stay until
      // some later sample, or for good at the end of a stream.
      if (hooks_.canFlush() && registry_.HasAggregates()) hooks_.spawn(FlushAggregates());
      co_return;
    }
  }
  Flush();
}

void StatisticsFlow::Flush() {
  std::optional<StatAggregates> aggregates = registry_.TakeAggregatesIfDue();
  // Emits after the registry's lock is released; an empty batch is not emitted.
  if (aggregates && !aggregates->empty()) hooks_.emit(std::move(*aggregates));
}

}  // namespace mardel
