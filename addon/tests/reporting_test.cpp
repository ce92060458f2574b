// Native tests of the report records and the statistics aggregation: record
// building and property order, sums per category, and the flush machinery on
// a manual clock with a wait the test releases.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/async_scope.h"
#include "kit/events.h"
#include "kit/static_thread_pool.h"
#include "reporting/report_record.h"
#include "reporting/reporter_registry.h"

namespace mardel {
namespace {

// Text, Int and Bool spell out the type a value holds. The type matters as much as the value in
// these tests, because it decides whether a key fills its slot, becomes an extra or is dropped.
DimensionValue Text(const char* s) {
  return DimensionValue{std::string(s)};
}
DimensionValue Int(std::int32_t v) {
  return DimensionValue{v};
}
DimensionValue Bool(bool v) {
  return DimensionValue{v};
}

// The order is the one RecordProperties gives, with the leading "category" and "msg" included.
std::vector<std::string> Keys(const ReportRecord& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : RecordProperties(record)) keys.push_back(key);
  return keys;
}

// The input is shuffled on purpose. The c slots come first, then bl, wl_avgv and w_succ, each
// group by number, and the extras follow in alphabetical order. Slots without a value are left
// out, so c5 comes right after c1.
TEST(ReportRecordTest, PropertiesComeInTheirFixedOrder) {
  ReportRecord r = BuildReportRecord(7, "m",
                                     {{"zeta", Text("z")},
                                      {"w_succ", Bool(true)},
                                      {"wl_avgv5", Int(5)},
                                      {"bl2", Int(2)},
                                      {"alpha", Text("a")},
                                      {"c5", Bool(false)},
                                      {"wl_avgv1", Int(1)},
                                      {"c1", Text("one")},
                                      {"bl1", Text("b")}});
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"category", "msg", "c1", "c5", "bl1", "bl2",
                                               "wl_avgv1", "wl_avgv5", "w_succ", "alpha", "zeta"}));
  auto props = RecordProperties(r);
  EXPECT_EQ(props[0].second, Int(7));
  EXPECT_EQ(props[1].second, Text("m"));
  // A boolean in a c slot stays a boolean; the conversion to a number applies to w_succ.
  EXPECT_EQ(props[3].second, Bool(false));
  EXPECT_EQ(props[8].second, Int(1));  // w_succ as the number 1
}

struct DimensionCase {
  const char* name;
  Dimensions dimensions;
  std::vector<std::pair<std::string, DimensionValue>> expected;  // after category and msg
};

class ReportRecordDimensionTest : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(ReportRecordDimensionTest, Builds) {
  auto props = RecordProperties(BuildReportRecord(1, "m", GetParam().dimensions));
  // The erase below would run past the end of a shorter list, so this check has to stop the test
  // first.
  ASSERT_GE(props.size(), 2u);
  props.erase(props.begin(), props.begin() + 2);
  EXPECT_EQ(props, GetParam().expected);
}

// Slots take the last fitting value, while extras keep the first and accept text only. In
// SuccessNeedsABoolean the number 1 is dropped, the text "yes" becomes an extra and false fills
// the slot as 0, so the key w_succ appears twice. Extras sort as text, which puts "c19" before
// "c6".
INSTANTIATE_TEST_SUITE_P(
    Rules, ReportRecordDimensionTest,
    ::testing::Values(
        DimensionCase{"LaterSlotValueReplaces",
                      {{"c1", Text("a")}, {"c1", Int(3)}, {"bl5", Bool(true)}, {"bl5", Text("t")}},
                      {{"c1", Int(3)}, {"bl5", Text("t")}}},
        DimensionCase{
            "NumberKeyWithTextBecomesExtra", {{"wl_avgv2", Text("7")}}, {{"wl_avgv2", Text("7")}}},
        DimensionCase{"SuccessNeedsABoolean",
                      {{"w_succ", Int(1)}, {"w_succ", Text("yes")}, {"w_succ", Bool(false)}},
                      {{"w_succ", Int(0)}, {"w_succ", Text("yes")}}},
        DimensionCase{
            "FirstExtraStaysAndNonTextExtrasAreDropped",
            {{"k", Text("first")}, {"k", Text("second")}, {"n", Int(4)}, {"b", Bool(true)}},
            {{"k", Text("first")}}},
        DimensionCase{
            "KeysOutsideTheSlotsAreExtras",
            {{"c0", Text("x")}, {"c6", Text("y")}, {"c19", Text("z")}, {"bl", Text("w")}},
            {{"bl", Text("w")}, {"c0", Text("x")}, {"c19", Text("z")}, {"c6", Text("y")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportRecordTest, MediaEventValuesWinOverTheCallers) {
  // The caller's c1 "x" and wl_avgv1 1 give way to the event's name "open" and value 42, while c2,
  // which the event does not set, is kept. c19 and c20 lie outside the slots and therefore come
  // last, as extras.
  Dimensions dims = MediaEventDimensions(
      "open", 42, true, {{"c1", Text("x")}, {"wl_avgv1", Int(1)}, {"c2", Text("y")}}, "dev");
  auto props = RecordProperties(BuildReportRecord(194, "open", dims));
  EXPECT_EQ(props, (std::vector<std::pair<std::string, DimensionValue>>{{"category", Int(194)},
                                                                        {"msg", Text("open")},
                                                                        {"c1", Text("open")},
                                                                        {"c2", Text("y")},
                                                                        {"wl_avgv1", Int(42)},
                                                                        {"w_succ", Int(1)},
                                                                        {"c19", Text("1.5.0")},
                                                                        {"c20", Text("dev")}}));
}

// A clock the test moves by hand.
struct ManualClock {
  // Atomic because the concurrency test moves the clock on one thread while others read it through
  // the registry.
  std::atomic<std::int64_t> ns{1'000'000'000};
  // Fractions of a millisecond count: 0.001 ms adds 1000 ns. Anything below a nanosecond is cut
  // off.
  void AdvanceMs(double ms) { ns += static_cast<std::int64_t>(ms * 1e6); }
};

TEST(ReporterRegistryTest, SumsSamplesAndKeepsTheFirstFailure) {
  ManualClock clock;
  ReporterRegistry registry([&] { return clock.ns.load(); });
  registry.AddSample("open", 10, 0, "");
  registry.AddSample("open", 30, 5, "m5");
  registry.AddSample("open", 20, 7, "m7");
  registry.AddSample("close", 1, 0, "");
  // Taking hands the aggregates over and leaves the registry empty, as the last check confirms.
  StatAggregates taken = registry.TakeAggregates();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken.begin()->first, "close");  // category order
  const StatAggregate& a = taken.at("open");
  EXPECT_EQ(a.name, "open");
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.otherCount, 2u);
  EXPECT_EQ(a.sum, 60u);
  EXPECT_EQ(a.max, 30u);
  // The failure with code 5 came first, so code 7 and its message do not replace it, although its
  // sample still adds to the count and the sum.
  EXPECT_EQ(a.code, 5);
  EXPECT_EQ(a.codeMessage, "m5");
  EXPECT_TRUE(registry.TakeAggregates().empty());
}

// Samples summed in runs elsewhere and handed on run by run make the same
// aggregate as the samples added one by one.
TEST(ReporterRegistryTest, SamplesSummedElsewhereAddUpAsOneByOne) {
  struct Sample {
    std::uint64_t value;
    std::int32_t code;
    const char* message;
  };
  // Each case is a list of runs, and each run a list of samples. In the second case the failure m5
  // sits in the middle run and must survive the merge with the clean runs on both sides; in the
  // last, empty runs must change nothing.
  const std::vector<std::vector<Sample>> cases[] = {
      {{{10, 0, ""}, {30, 0, ""}}, {{20, 0, ""}}},
      {{{10, 0, ""}}, {{30, 5, "m5"}, {20, 7, "m7"}}, {{40, 0, ""}}},
      {{{30, 5, "m5"}}, {{20, 7, "m7"}, {1, 0, ""}}},
      {{}, {{2, 0, ""}, {3, 9, "m9"}}, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ManualClock clock;
    ReporterRegistry oneByOne([&] { return clock.ns.load(); });
    ReporterRegistry inRuns([&] { return clock.ns.load(); });
    for (const std::vector<Sample>& run : cases[i]) {
      // A fresh aggregate per run, so that samples of an earlier run are not handed on twice.
      StatAggregate summed;
      for (const Sample& s : run) {
        oneByOne.AddSample("open", s.value, s.code, s.message);
        AddSampleTo(summed, s.value, s.code, s.message);
      }
      inRuns.AddSamples("open", summed);
    }
    const StatAggregates expected = oneByOne.TakeAggregates();
    const StatAggregates got = inRuns.TakeAggregates();
    ASSERT_EQ(got.size(), expected.size());
    // Without samples there is no "open" entry, and at() would throw.
    if (expected.empty()) continue;
    const StatAggregate& e = expected.at("open");
    const StatAggregate& g = got.at("open");
    EXPECT_EQ(g.name, e.name);
    EXPECT_EQ(g.count, e.count);
    EXPECT_EQ(g.otherCount, e.otherCount);
    EXPECT_EQ(g.sum, e.sum);
    EXPECT_EQ(g.max, e.max);
    EXPECT_EQ(g.code, e.code);
    EXPECT_EQ(g.codeMessage, e.codeMessage);
  }
}

TEST(ReporterRegistryTest, HistoryCountsFlushesThatTookAggregatesAndTheirShortestGap) {
  ManualClock clock;
  ReporterRegistry registry([&] { return clock.ns.load(); });
  clock.AdvanceMs(600);
  // The flush is due, so the optional holds a value, but the map inside it is empty.
  EXPECT_TRUE(registry.TakeAggregatesIfDue()->empty());  // nothing to take: not counted
  registry.AddSample("a", 1, 0, "");
  clock.AdvanceMs(700);
  ASSERT_TRUE(registry.TakeAggregatesIfDue());
  EXPECT_EQ(registry.History().flushes, 1u);
  // A gap needs two flushes, and so far there has been one.
  EXPECT_FALSE(registry.History().shortestGapNs);
  registry.AddSample("a", 1, 0, "");
  clock.AdvanceMs(100);
  // Only 100 ms have passed since the last flush. The refused call leaves the sample in place and
  // does not restart the interval, so 400 ms more make it due.
  EXPECT_FALSE(registry.TakeAggregatesIfDue());
  clock.AdvanceMs(400);
  ASSERT_TRUE(registry.TakeAggregatesIfDue());
  registry.AddSample("a", 1, 0, "");
  clock.AdvanceMs(900);
  ASSERT_TRUE(registry.TakeAggregatesIfDue());
  EXPECT_EQ(registry.History().flushes, 3u);
  // The gaps were 100 + 400 = 500 ms and then 900 ms; the shorter one stays, in nanoseconds.
  EXPECT_EQ(registry.History().shortestGapNs, 500'000'000);
}

TEST(ReporterRegistryTest, FlushIsDueFromFiveHundredMilliseconds) {
  ManualClock clock;
  ReporterRegistry registry([&] { return clock.ns.load(); });
  clock.AdvanceMs(499.999);
  EXPECT_FALSE(registry.FlushDue());
  // This brings the time since construction to exactly 500 ms, which already counts as due.
  clock.AdvanceMs(0.001);
  EXPECT_TRUE(registry.FlushDue());
  registry.AddSample("a", 1, 0, "");
  ASSERT_TRUE(registry.TakeAggregatesIfDue().has_value());  // a flush starts the interval again
  EXPECT_FALSE(registry.FlushDue());
  registry.AddSample("a", 2, 0, "");
  EXPECT_FALSE(registry.TakeAggregatesIfDue().has_value())
      << "a second flush right after the first";
  clock.AdvanceMs(500);
  auto late = registry.TakeAggregatesIfDue();
  ASSERT_TRUE(late.has_value());
  // The sum is 2 and not 3 because the first sample left with the first flush.
  EXPECT_EQ(late->at("a").sum, 2u);
  clock.AdvanceMs(1234.9);
  // The 1234.9 ms since that flush are cut off, not rounded.
  EXPECT_EQ(registry.MillisecondsSinceFlush(), 1234);
}

// The flow with a manual clock, flush tasks started at once on the test's
// thread, and a flush wait that ends when the test releases it.
class StatisticsFlowTest : public ::testing::Test {
 protected:
  // The four hooks answer, in order, whether a flush can be delivered, how a flush task is
  // started, how it waits, and where the taken aggregates go.
  StatisticsFlowTest()
      : registry([this] { return clock.ns.load(); }),
        flow(registry,
             StatisticsHooks{
                 [this] { return canFlush.load(); },
                 [this](kit::task<void> t) { scope.Spawn(std::move(t), pool.GetExecutor()); },
                 [this]() -> kit::task<void> {
                   waits += 1;
                   // The wait holds its own reference, because ReleaseWait swaps the member for a
                   // new event before it sets the old one.
                   const std::shared_ptr<kit::ManualResetEvent> mine = gate;
                   co_await mine->Wait();
                 },
                 [this](StatAggregates a) { flushes.push_back(std::move(a)); }}) {}
  ~StatisticsFlowTest() override { pool.RequestStop(); }

  // Lets the waiting flush go on; a wait that starts meanwhile waits for the
  // next release.
  void ReleaseWait() { std::exchange(gate, std::make_shared<kit::ManualResetEvent>())->Set(); }

  // Members are built in this order, so the clock, the gate, the pool and the scope exist before
  // the registry and the flow that use them through the hooks.
  ManualClock clock;
  std::atomic<bool> canFlush{false};
  std::atomic<int> waits{0};
  // Needs no lock, since in these tests the flushes run on the test's own thread, inside
  // ReportAsync or ReleaseWait.
  std::vector<StatAggregates> flushes;
  std::shared_ptr<kit::ManualResetEvent> gate = std::make_shared<kit::ManualResetEvent>();
  kit::StaticThreadPool pool{1};
  kit::AsyncScope scope;
  ReporterRegistry registry;
  StatisticsFlow flow;
};

TEST_F(StatisticsFlowTest, WithoutTracersOneFlushWaitsAndSamplesStay) {
  flow.ReportAsync("a", 1, 0, "");
  flow.ReportAsync("a", 2, 0, "");
  clock.AdvanceMs(600);
  flow.ReportAsync("b", 3, 0, "");
  // The first sample started the wait. The one at 600 ms is past the interval, but canFlush is
  // false, so it joins the samples already gathered.
  EXPECT_EQ(waits.load(), 1) << "one waiting flush is enough";
  ::testing::internal::CaptureStdout();
  clock.AdvanceMs(100);
  ReleaseWait();
  // 600 + 100 ms have passed without a flush. The released flush prints this and takes nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "shouldFlush failed again, the current time duration is 700\n");
  EXPECT_TRUE(flushes.empty());

  // A tracer arrives: the next sample flushes everything gathered so far.
  canFlush = true;
  flow.ReportAsync("c", 4, 0, "");
  ASSERT_EQ(flushes.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, a] : flushes[0]) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(flushes[0].at("a").sum, 3u);
  // The sample "c" was flushed directly, 700 ms being past the interval, so no second wait was
  // started.
  EXPECT_EQ(waits.load(), 1);
}

TEST_F(StatisticsFlowTest, SamplesWithinTheIntervalShareOneLaterFlush) {
  canFlush = true;
  clock.AdvanceMs(500);
  flow.ReportAsync("a", 1, 0, "");  // due: flushed at once
  ASSERT_EQ(flushes.size(), 1u);
  // The first of these samples, 50 ms after the flush, starts a wait, and the other four find it
  // pending. The loop ends at 250 ms.
  for (int i = 0; i < 5; ++i) {
    clock.AdvanceMs(50);
    flow.ReportAsync("a", 10, 0, "");
  }
  EXPECT_EQ(flushes.size(), 1u);
  EXPECT_EQ(waits.load(), 1);
  clock.AdvanceMs(250);  // 500 ms after the first flush
  ReleaseWait();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1].at("a").count, 5u);
  EXPECT_EQ(flushes[1].at("a").sum, 50u);
  EXPECT_FALSE(registry.Waiting());
}

TEST_F(StatisticsFlowTest, SamplesAfterAFlushThatCameFirstGetTheirOwnWait) {
  canFlush = true;
  clock.AdvanceMs(500);
  flow.ReportAsync("a", 1, 0, "");  // due: flushed at once
  clock.AdvanceMs(100);
  flow.ReportAsync("b", 1, 0, "");  // waits
  ASSERT_EQ(waits.load(), 1);
  clock.AdvanceMs(410);
  // 100 + 410 ms after the first flush. The wait that "b" started is not cancelled by this and is
  // still pending when "d" arrives.
  flow.ReportAsync("c", 1, 0, "");  // due again: flushed at once, b with it
  ASSERT_EQ(flushes.size(), 2u);
  clock.AdvanceMs(40);
  flow.ReportAsync("d", 1, 0, "");  // a flush waits already
  clock.AdvanceMs(50);
  ::testing::internal::CaptureStdout();
  // 40 + 50 ms since the flush that "c" caused. As "d" is still in the registry, the released
  // flush starts a new wait, and that one takes the fresh gate.
  ReleaseWait();  // 90 ms after the last flush: not due
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "shouldFlush failed again, the current time duration is 90\n");
  EXPECT_EQ(waits.load(), 2) << "d is left without a waiting flush";
  // Completes the 500 ms, so the second release finds the flush due.
  clock.AdvanceMs(410);
  ReleaseWait();
  ASSERT_EQ(flushes.size(), 3u);
  EXPECT_EQ(flushes[2].size(), 1u);
  EXPECT_EQ(flushes[2].at("d").count, 1u);
  EXPECT_FALSE(registry.Waiting());
}

TEST_F(StatisticsFlowTest, NoSpanWhenTheSchedulerCannotDeliver) {
  // Ten times the interval, so canFlush alone holds the flush back, both at the sample and after
  // the wait.
  clock.AdvanceMs(5000);
  flow.ReportAsync("a", 1, 0, "");
  EXPECT_TRUE(flushes.empty());
  ::testing::internal::CaptureStdout();
  ReleaseWait();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(flushes.empty());
}

TEST(StatisticsFlowConcurrencyTest, SamplesFromManyThreadsAreCountedOnceWithOneWaitingFlush) {
  ManualClock clock;
  ReporterRegistry registry([&] { return clock.ns.load(); });
  kit::StaticThreadPool pool{2};
  kit::AsyncScope scope;
  kit::ManualResetEvent gate;
  std::atomic<int> waiting{0};
  std::atomic<int> mostWaiting{0};
  std::mutex flushedMutex;
  std::uint64_t flushed = 0;
  StatisticsFlow flow(
      registry,
      StatisticsHooks{[] { return true; },
                      [&](kit::task<void> t) { scope.Spawn(std::move(t), pool.GetExecutor()); },
                      [&]() -> kit::task<void> {
                        const int now = waiting.fetch_add(1) + 1;
                        int most = mostWaiting.load();
                        // Raises the maximum without a lock: a failed exchange reloads most, and
                        // the loop ends once the value is stored or another thread has stored one
                        // at least as high.
                        while (now > most && !mostWaiting.compare_exchange_weak(most, now)) {
                        }
                        co_await gate.Wait();
                        waiting.fetch_sub(1);
                      },
                      [&](StatAggregates a) {
                        // A sample that finds the flush due delivers it on its own thread, so this
                        // hook can run on several threads at once.
                        std::lock_guard lock(flushedMutex);
                        for (const auto& [name, aggregate] : a) flushed += aggregate.count;
                      }});
  constexpr int kThreads = 4;
  constexpr int kSamples = 2000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      for (int n = 0; n < kSamples; ++n) {
        flow.ReportAsync(i % 2 ? "odd" : "even", 1, 0, "");
        // One thread moves the clock, 20 steps of 300 ms in all, so flushes come due while the
        // other threads are still adding samples.
        if (i == 0 && n % 100 == 0) clock.AdvanceMs(300);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Makes the remainder due before the gate opens. In the other order the released flush could
  // find itself too early and leave samples behind.
  clock.AdvanceMs(500);
  gate.Set();  // the waiting flush, if any, takes what is left
  std::lock_guard lock(flushedMutex);
  // 4 × 2000 = 8000 samples: a lost one would lower the total, and one flushed twice would raise
  // it.
  EXPECT_EQ(flushed, std::uint64_t(kThreads) * kSamples);
  EXPECT_LE(mostWaiting.load(), 1);
  pool.RequestStop();
}

}  // namespace
}  // namespace mardel
