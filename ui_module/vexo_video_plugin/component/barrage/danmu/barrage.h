#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tulo/clock.h"

// The danmaku engine: items bucketed by the minute at which they are due, the
// controller that hands out the due ones, and the wall that lays them out on
// tracks and moves them across. Engine thread only.
namespace vexo {

enum class BarrageLevel { normal, high };

// One item to show.
struct Bullet {
  std::string text;
  std::int64_t showTime = 0;  // ms on the video timeline
  BarrageLevel level = BarrageLevel::normal;
  std::uint64_t order = 0;  // insertion order, set by HashList

  bool operator==(const Bullet&) const = default;
};

// Items within a minute: by show time, then by insertion.
struct BulletOrder {
  bool operator()(const Bullet& a, const Bullet& b) const {
    return a.showTime != b.showTime ? a.showTime < b.showTime : a.order < b.order;
  }
};

// The items by minute of the timeline.
class HashList {
 public:
  // The whole minute of a timeline in ms.
  static std::int64_t keyOf(std::int64_t timeLineMs) { return timeLineMs * 1000 / 60'000'000; }

  void appendByMinutes(const std::vector<Bullet>& items);
  bool hasData() const { return !m_map.empty(); }
  const std::set<Bullet, BulletOrder>* find(std::int64_t key) const;
  const std::unordered_map<std::int64_t, std::set<Bullet, BulletOrder>>& map() const {
    return m_map;
  }
  std::string toString() const;

 private:
  std::unordered_map<std::int64_t, std::set<Bullet, BulletOrder>> m_map;
  std::uint64_t m_nextOrder = 0;
};

// The value the wall controller publishes. Its item store is shared by the
// values derived from it.
struct BarrageWallValue {
  std::shared_ptr<HashList> bullets = std::make_shared<HashList>();
  std::int64_t showedTimeBefore = 0;
  std::int64_t size = 0;
  std::int64_t processedSize = 0;
  std::vector<Bullet> waitingList;
  double factor = 1.0;

  static BarrageWallValue fromList(const std::vector<Bullet>& items);
  // `processedSize` is added to the current count.
  BarrageWallValue copyWith(std::optional<double> factor = {},
                            std::optional<std::int64_t> processedSize = {},
                            std::optional<std::int64_t> showedTimeBefore = {},
                            std::optional<std::vector<Bullet>> waitingList = {}) const;
  BarrageWallValue appendList(const std::vector<Bullet>& items, std::vector<Bullet> waiting) const;
  BarrageWallValue clone(std::shared_ptr<HashList> newBullets, std::vector<Bullet> waiting) const;
  std::string toString() const;
};

enum class InnerBarrageStatus { play, pause, reset };

// A value with listeners told on every change. Engine thread only.
template <class T>
class Notifier {
 public:
  explicit Notifier(T value) : m_value(std::move(value)) {}
  const T& value() const { return m_value; }
  void set(T value) {
    m_value = std::move(value);
    notify();
  }
  int listen(std::function<void()> listener) {
    m_listeners.emplace(++m_nextId, std::move(listener));
    return m_nextId;
  }
  void unlisten(int id) { m_listeners.erase(id); }
  void clear() { m_listeners.clear(); }

 private:
  void notify() {
    auto copy = m_listeners;
    for (auto& [id, listener] : copy) {
      if (m_listeners.count(id)) listener();
    }
  }
  T m_value;
  std::map<int, std::function<void()>> m_listeners;
  int m_nextId = 0;
};

// Holds the items to show and hands out the due ones. Engine thread only.
class BarrageWallController {
 public:
  BarrageWallController();

  const BarrageWallValue& value() const { return m_value.value(); }
  void setValue(BarrageWallValue value) { m_value.set(std::move(value)); }
  Notifier<BarrageWallValue>& valueNotifier() { return m_value; }
  Notifier<bool>& enabledNotifier() { return m_enabled; }
  Notifier<InnerBarrageStatus>& statusNotifier() { return m_status; }

  std::int64_t timeLine = 0;
  std::vector<Bullet> highLevelBullets;

  void initialize();
  void startTimer();
  void play(std::optional<std::int64_t> timeLine = {});
  void pause();
  void reset();
  void enable() { m_enabled.set(true); }
  void disable() { m_enabled.set(false); }
  bool isEnabled() const { return m_enabled.value(); }
  // Without a timeline while playing, the current `timeLine` is used.
  void append(const std::vector<Bullet>& items, std::optional<std::int64_t> timeLine = {});
  void updateTimeLine(std::int64_t timeLine, bool fire);
  void updateSpeed(double factor);
  void tryFire();
  void dispose();
  bool isDisposed() const { return m_isDisposed; }
  bool tickActive() const { return m_tick.isActive(); }

 private:
  // An item is due once the timeline has passed it and it was not handed out.
  bool checkItem(const Bullet& item) const;

  Notifier<BarrageWallValue> m_value;
  Notifier<bool> m_enabled{true};
  Notifier<InnerBarrageStatus> m_status{InnerBarrageStatus::play};
  tulo::Timer m_tick;
  bool m_isDisposed = false;
};

// The place of a track's item: how far it moved in and how wide it is.
struct BulletPos {
  double travelled = 0;
  double width = 0;
  bool released = false;
  bool hasExtraSpace() const { return travelled > width + 8.0; }
};

// Uniform integers in 0 … bound − 1; injectable for tests.
using RandomInt = std::function<int(int bound)>;
RandomInt defaultRandom();

// One item crossing the wall.
struct ItemAnimation {
  Bullet bullet;
  int track = 0;
  int look = 0;  // the 0 … 19 draw of the item's view
  std::chrono::milliseconds duration{0};
  double distance = 0;  // 0 → 2 × width
  double value = 0;
  std::chrono::milliseconds elapsed{0};
  bool running = false;
  bool completed = false;
  std::uint64_t id = 0;
};

// The track layout of the wall: tracks of the track height within the safe
// height, picked at random in a 64-bit occupancy mask, and the crossing
// animations of the items on them, driven by the engine clock. The view that
// shows it measures item widths through `measure`. Engine thread only.
class BarrageWall {
 public:
  struct Options {
    std::shared_ptr<BarrageWallController> controller;  // none: the wall owns one
    std::optional<double> height;                       // area height; none: available
    int safeBottomHeight = 0;
    int maxBulletHeight = 25;
    RandomInt random;
    std::function<double(const Bullet&)> measure;  // item width
    std::function<void()> changed;                 // the view should repaint
  };

  explicit BarrageWall(Options options);
  ~BarrageWall();
  BarrageWall(const BarrageWall&) = delete;
  BarrageWall& operator=(const BarrageWall&) = delete;

  // Takes the available size at a layout.
  void layout(double width, double availableHeight);
  // A new area height and free bottom strip, taken at the next layout.
  void setArea(std::optional<double> height, int safeBottomHeight) {
    m_options.height = height;
    m_options.safeBottomHeight = safeBottomHeight;
  }
  // The animation clock runs only while the view is visible.
  void setVisible(bool visible);

  BarrageWallController& controller() { return *m_controller; }
  double areaHeight() const { return m_lastHeight.value_or(0); }
  std::optional<int> totalChannels() const { return m_totalChannels; }
  std::uint64_t channelMask() const { return m_channelMask; }
  std::uint64_t usedChannel() const { return m_usedChannel; }
  const std::vector<int>& trackOffsets() const { return m_trackOffsets; }
  const std::map<int, BulletPos>& trackPositions() const { return m_trackPositions; }
  const std::vector<ItemAnimation>& itemAnimations() const { return m_itemAnimations; }
  double speedFactor() const { return m_speedFactor; }
  int trackHeight() const { return m_options.maxBulletHeight; }

  // The next free track, or none (exposed for tests of the probing).
  std::optional<int> nextChannel();
  void releaseChannels(bool force = false);

 private:
  void handleBullets();
  int calcSafeHeight() const;
  void place(const Bullet& item, double distance);
  void onStatus();
  void tickAnimations();
  void cleanup();
  void startAnimationClock();

  Options m_options;
  std::shared_ptr<BarrageWallController> m_controller;
  bool m_ownsController = false;
  int m_valueListener = 0;
  int m_statusListener = 0;
  int m_enabledListener = 0;
  std::optional<double> m_width;
  std::optional<double> m_lastHeight;
  std::optional<double> m_viewHeight;
  bool m_recompute = false;
  std::optional<int> m_totalChannels;
  std::uint64_t m_channelMask = 0;
  std::uint64_t m_usedChannel = 0;
  std::vector<int> m_trackOffsets;
  std::vector<ItemAnimation> m_itemAnimations;
  std::map<int, BulletPos> m_trackPositions;
  std::map<int, std::uint64_t> m_trackOwner;  // the animation whose item holds the track
  std::uint64_t m_nextAnimation = 0;
  double m_speedFactor = 1.0;
  bool m_visible = true;
  tulo::Timer m_cleanup;
  tulo::Timer m_frames;
  tulo::Clock::TimePoint m_lastFrame{};
  tulo::Timer m_afterFrame;
};

}  // namespace vexo
