// Fires the danmaku wall controller at random timelines over 100,000 items
// spread across 120 minutes, and compares the time per firing with a
// reference that scans every item with the same due test. Each firing hands
// out the items of the second before its timeline. Fails when the firing is
// not at least 20 times faster. Medians of several runs, in one process.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "vexo_video_plugin/component/barrage/danmu/barrage.h"

namespace {

using vexo::BarrageWallController;
using vexo::BarrageWallValue;
using vexo::Bullet;

constexpr int kItems = 100'000;
constexpr std::int64_t kSpanMs = 120LL * 60'000;
constexpr std::int64_t kWindowMs = 1'000;
constexpr int kFirings = 100;
constexpr int kRuns = 5;
constexpr double kMinRatio = 20.0;

// The reference: every item of every minute through the same due test, the
// result published as the firing does.
void fireByFullScan(BarrageWallController& controller) {
  const BarrageWallValue& value = controller.value();
  std::vector<Bullet> waiting;
  for (const auto& [minute, items] : value.bullets->map()) {
    for (const auto& item : items) {
      if (value.showedTimeBefore < item.showTime && item.showTime <= controller.timeLine) {
        waiting.push_back(item);
      }
    }
  }
  if (waiting.empty()) return;
  const auto count = static_cast<std::int64_t>(waiting.size());
  controller.setValue(value.copyWith({}, count, controller.timeLine, std::move(waiting)));
}

struct Sample {
  double micros = 0;           // per firing
  std::int64_t handedOut = 0;  // items handed out over the run
};

template <class Fire>
Sample measure(BarrageWallController& controller, const std::vector<std::int64_t>& timeLines,
               Fire&& fire) {
  std::vector<double> samples;
  std::int64_t handedOut = 0;
  for (int run = 0; run < kRuns; ++run) {
    handedOut = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::int64_t at : timeLines) {
      controller.timeLine = at;
      controller.setValue(
          controller.value().copyWith({}, {}, at - kWindowMs, std::vector<Bullet>{}));
      const std::int64_t before = controller.value().processedSize;
      fire(controller);
      handedOut += controller.value().processedSize - before;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    samples.push_back(took.count() / static_cast<double>(timeLines.size()));
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], handedOut};
}

}  // namespace

int main() {
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<std::int64_t> showTime(0, kSpanMs - 1);
  std::vector<Bullet> items;
  items.reserve(kItems);
  for (int i = 0; i < kItems; ++i)
    items.push_back(Bullet{"item " + std::to_string(i), showTime(random)});
  std::vector<std::int64_t> timeLines;
  for (int i = 0; i < kFirings; ++i) timeLines.push_back(showTime(random));

  BarrageWallController controller;
  controller.setValue(BarrageWallValue::fromList(items));

  const Sample firing =
      measure(controller, timeLines, [](BarrageWallController& c) { c.tryFire(); });
  const Sample scan = measure(controller, timeLines, fireByFullScan);
  const double ratio = scan.micros / firing.micros;
  std::printf(
      "%d items over %lld minutes, %d firings: firing %.2f us, full scan %.2f us per firing; "
      "%.1fx faster (at least %.0fx); items handed out %lld (scan %lld)\n",
      kItems, static_cast<long long>(kSpanMs / 60'000), kFirings, firing.micros, scan.micros, ratio,
      kMinRatio, static_cast<long long>(firing.handedOut), static_cast<long long>(scan.handedOut));
  return ratio >= kMinRatio ? 0 : 1;
}
