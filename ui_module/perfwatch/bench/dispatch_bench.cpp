// Pushes an endFrame RenderEvent through the monitor to 14 no-op observers,
// with its AfterEvent to 2 more, and compares the time per event with a plain
// loop that calls the same 16 observers directly. Fails when the dispatch
// costs more than 5 times the loop. Medians of several runs, in one process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "perfwatch/performance.h"
#include "perfwatch/src/event/performance_event_center.h"
#include "perfwatch/src/observer/timing_observer.h"

namespace {

using namespace perfwatch;

class NoOpObserver final : public TimingObserver {
 public:
  explicit NoOpObserver(EventKind kind) : m_kind(kind) {}
  void onReceivedEvent(const PerformanceEvent& event) override {
    // Keeps the call from being optimised away.
    m_seen += event.index();
  }
  std::vector<EventKind> subscribedEventList() const override { return {m_kind}; }
  std::size_t seen() const { return m_seen; }

 private:
  EventKind m_kind;
  std::size_t m_seen = 0;
};

constexpr int kEvents = 200'000;
constexpr int kRuns = 7;
constexpr double kMaxRatio = 5.0;

template <class F>
double nanosPerEvent(F&& run) {
  std::vector<double> samples;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) run();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    samples.push_back(took.count() / kEvents);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<NoOpObserver>> observers;
  for (int i = 0; i < 14; ++i)
    observers.push_back(std::make_unique<NoOpObserver>(eventKind<RenderEvent>()));
  for (int i = 0; i < 2; ++i)
    observers.push_back(std::make_unique<NoOpObserver>(eventKind<AfterEvent>()));
  for (auto& o : observers)
    PerformanceEventCenter::instance().subscribe(*o, o->subscribedEventList());

  Performance monitor;
  const PerformanceEvent endFrame = RenderEvent{RenderEventType::endFrame, nullptr};
  const PerformanceEvent after = AfterEvent{&endFrame};
  std::vector<TimingObserver*> direct;
  for (auto& o : observers) direct.push_back(o.get());

  const double dispatch = nanosPerEvent([&] { monitor.pushEvent(endFrame); });
  const double loop = nanosPerEvent([&] {
    for (std::size_t i = 0; i < 14; ++i) direct[i]->onReceivedEvent(endFrame);
    for (std::size_t i = 14; i < 16; ++i) direct[i]->onReceivedEvent(after);
  });
  std::size_t seen = 0;
  for (auto& o : observers) seen += o->seen();
  const double ratio = dispatch / loop;
  std::printf("dispatch %.1f ns, direct loop %.1f ns per event: ratio %.2f (at most %.1f) [%zu]\n",
              dispatch, loop, ratio, kMaxRatio, seen);
  return ratio <= kMaxRatio ? 0 : 1;
}
