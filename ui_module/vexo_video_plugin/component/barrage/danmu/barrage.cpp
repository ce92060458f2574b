/*
 * Stores timed items, publishes the ones that fall due and animates them across tracks. A change
 * travels as a new BarrageWallValue set on the controller's notifier, and the wall's listener runs
 * inside that call, so a firing has been handled by the time tryFire returns. From append the path
 * is tryFire, handleBullets, place and nextChannel; tickAnimations then moves the items, and a
 * later firing frees the tracks they have cleared. highLevelBullets is shared state: the wall puts
 * high-level items without a track there, and tryFire adds them to the next firing. The wall needs
 * a layout before it can place anything.
 */
#include "vexo_video_plugin/component/barrage/danmu/barrage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace vexo {
namespace {

using namespace std::chrono_literals;

constexpr auto kTickInterval = 100ms;
constexpr auto kCleanupInterval = 100ms;
constexpr auto kFrameInterval = 16ms;
constexpr int kCrossingMs = 14'000;
constexpr int kOffsetBound = 3'000;
constexpr int kLooks = 20;

}  // namespace

void HashList::appendByMinutes(const std::vector<Bullet>& items) {
  for (Bullet item : items) {
    // The set treats two items with equal showTime and order as duplicates and drops the second. A
    // fresh order per item keeps both of two items due at 61,000 ms, which land in bucket 1.
    item.order = m_nextOrder++;
    m_map[keyOf(item.showTime)].insert(std::move(item));
  }
}

const std::set<Bullet, BulletOrder>* HashList::find(std::int64_t key) const {
  auto it = m_map.find(key);
  return it == m_map.end() ? nullptr : &it->second;
}

std::string HashList::toString() const {
  std::ostringstream out;
  out << "HashList{";
  bool first = true;
  for (const auto& [key, items] : m_map) {
    if (!first) out << ", ";
    first = false;
    out << key << ": " << items.size();
  }
  out << "}";
  return out.str();
}

BarrageWallValue BarrageWallValue::fromList(const std::vector<Bullet>& items) {
  BarrageWallValue value;
  value.bullets->appendByMinutes(items);
  value.size = static_cast<std::int64_t>(items.size());
  return value;
}

// An absent argument keeps the current field. The copy shares the item store with this value,
// since only the pointer is copied.
BarrageWallValue BarrageWallValue::copyWith(std::optional<double> newFactor,
                                            std::optional<std::int64_t> processed,
                                            std::optional<std::int64_t> showed,
                                            std::optional<std::vector<Bullet>> waiting) const {
  BarrageWallValue out = *this;
  if (newFactor) out.factor = *newFactor;
  if (processed) out.processedSize += *processed;
  if (showed) out.showedTimeBefore = *showed;
  if (waiting) out.waitingList = std::move(*waiting);
  return out;
}

BarrageWallValue BarrageWallValue::appendList(const std::vector<Bullet>& items,
                                              std::vector<Bullet> waiting) const {
  BarrageWallValue out = *this;
  // The store is shared, so the items also become visible through the value this was derived from;
  // the new size is set on the copy alone.
  out.bullets->appendByMinutes(items);
  out.size += static_cast<std::int64_t>(items.size());
  out.waitingList = std::move(waiting);
  return out;
}

// Swapping in another store detaches the result from values that share the old one. The speed
// factor carries over.
BarrageWallValue BarrageWallValue::clone(std::shared_ptr<HashList> newBullets,
                                         std::vector<Bullet> waiting) const {
  BarrageWallValue out = *this;
  out.bullets = std::move(newBullets);
  out.waitingList = std::move(waiting);
  out.showedTimeBefore = 0;
  out.processedSize = 0;
  return out;
}

std::string BarrageWallValue::toString() const {
  std::ostringstream out;
  out << "BarrageWallValue{showedTimeBefore: " << showedTimeBefore << ", size: " << size
      << ", processed: " << processedSize << ", waitings: " << waitingList.size() << "}";
  return out.str();
}

BarrageWallController::BarrageWallController() : m_value(BarrageWallValue::fromList({})) {}

void BarrageWallController::initialize() {
  startTimer();
}

void BarrageWallController::startTimer() {
  // While paused no tick is started, which is why play sets the status before it calls this.
  if (m_status.value() == InnerBarrageStatus::pause) return;
  m_tick.cancel();
  // Firing happens through append and updateTimeLine; the tick only ends
  // itself once the controller is disposed.
  m_tick = tulo::Timer::periodic(kTickInterval, [this] {
    if (m_isDisposed) m_tick.cancel();
  });
}

void BarrageWallController::play(std::optional<std::int64_t> at) {
  m_status.set(InnerBarrageStatus::play);
  if (at) {
    timeLine = *at;
    // Moving the lower bound to the new position keeps items at or before it from counting as due.
    setValue(value().copyWith({}, {}, *at));
  }
  startTimer();
}

void BarrageWallController::pause() {
  m_status.set(InnerBarrageStatus::pause);
  m_tick.cancel();
}

void BarrageWallController::reset() {
  m_tick.cancel();
  // The listeners see the empty value first and the reset status last, when the timeline is
  // already 0.
  setValue(value().clone(std::make_shared<HashList>(), {}));
  timeLine = 0;
  m_status.set(InnerBarrageStatus::reset);
}

void BarrageWallController::append(const std::vector<Bullet>& items,
                                   std::optional<std::int64_t> at) {
  setValue(value().appendList(items, {}));
  // Outside play the items are stored but nothing fires and the timeline stays where it is.
  if (m_status.value() != InnerBarrageStatus::play) return;
  timeLine = at.value_or(timeLine);
  // After a jump back the due window would be empty, so it reopens 100 ms wide. With
  // showedTimeBefore at 65,000 and a timeline of 61,000, the bound becomes 60,900 and items from
  // 60,901 to 61,000 are due.
  if (timeLine < value().showedTimeBefore) setValue(value().copyWith({}, {}, timeLine - 100));
  tryFire();
}

void BarrageWallController::updateTimeLine(std::int64_t at, bool fire) {
  timeLine = at;
  if (!fire) return;
  // The lower bound moves up to the timeline before the firing, so the due window is empty and
  // this firing carries just the held-back high-level items. The empty waiting list keeps the
  // previous firing from being placed again.
  setValue(value().copyWith({}, {}, at, std::vector<Bullet>{}));
  tryFire();
}

void BarrageWallController::updateSpeed(double factor) {
  // The listener runs on this change too; without the empty list it would place the last firing a
  // second time.
  setValue(value().copyWith(factor, {}, {}, std::vector<Bullet>{}));
}

bool BarrageWallController::checkItem(const Bullet& item) const {
  // The window excludes its lower end and includes its upper one, so consecutive firings don't
  // share an item. With 5,000 shown before and a timeline of 6,000, an item at 5,000 is out and
  // one at 6,000 is in.
  return value().showedTimeBefore < item.showTime && item.showTime <= timeLine;
}

void BarrageWallController::tryFire() {
  // Only the bucket of the current minute is searched: a timeline of 125,000 looks in bucket 2.
  // Without that bucket the held-back high-level items stay held back as well.
  const auto* minute = value().bullets->find(HashList::keyOf(timeLine));
  if (!minute) return;
  std::vector<Bullet> waiting;
  for (const auto& item : *minute) {
    if (checkItem(item)) waiting.push_back(item);
  }
  if (waiting.empty() && highLevelBullets.empty()) return;
  waiting.insert(waiting.end(), highLevelBullets.begin(), highLevelBullets.end());
  // Counted before the list is moved into the new value. Publishing timeLine as the new lower
  // bound marks these items as handed out.
  const auto count = static_cast<std::int64_t>(waiting.size());
  setValue(value().copyWith({}, count, timeLine, std::move(waiting)));
}

void BarrageWallController::dispose() {
  if (!m_isDisposed) m_tick.cancel();
  m_isDisposed = true;
  m_value.clear();
  m_enabled.clear();
  m_status.clear();
}

RandomInt defaultRandom() {
  // Copies of the returned function share this engine and so continue one sequence instead of
  // repeating each other's draws.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine](int bound) {
    // The distribution requires its lower end not to exceed its upper one, which a bound of 0 or
    // less would violate.
    if (bound <= 0) return 0;
    return std::uniform_int_distribution<int>(0, bound - 1)(*engine);
  };
}

BarrageWall::BarrageWall(Options options) : m_options(std::move(options)) {
  if (!m_options.random) m_options.random = defaultRandom();
  if (!m_options.measure) {
    // A rough width of 8 units per byte, not per character: "hello" gives 40, and multi-byte UTF-8
    // text comes out wider.
    m_options.measure = [](const Bullet& b) { return 8.0 * static_cast<double>(b.text.size()); };
  }
  m_controller = m_options.controller;
  if (!m_controller) {
    m_controller = std::make_shared<BarrageWallController>();
    m_ownsController = true;
  } else if (m_controller->value().size == 0) {
    m_controller->setValue(BarrageWallValue::fromList({}));
  }
  m_controller->initialize();
  m_valueListener = m_controller->valueNotifier().listen([this] { handleBullets(); });
  m_enabledListener = m_controller->enabledNotifier().listen([this] {
    if (m_options.changed) m_options.changed();
  });
  m_statusListener = m_controller->statusNotifier().listen([this] { onStatus(); });
  m_cleanup = tulo::Timer::periodic(kCleanupInterval, [this] { cleanup(); });
}

BarrageWall::~BarrageWall() {
  m_cleanup.cancel();
  m_frames.cancel();
  m_itemAnimations.clear();
  // A disposed controller has already cleared its listeners. Otherwise they must go, because they
  // capture this wall and a shared controller can outlive it.
  if (!m_controller->isDisposed()) {
    m_controller->valueNotifier().unlisten(m_valueListener);
    m_controller->enabledNotifier().unlisten(m_enabledListener);
    m_controller->statusNotifier().unlisten(m_statusListener);
  }
  if (m_ownsController) m_controller->dispose();
}

void BarrageWall::layout(double width, double availableHeight) {
  m_width = width;
  m_viewHeight = availableHeight;
  const double area = m_options.height.value_or(availableHeight);
  // The tracks are not rebuilt here but by the next handleBullets that gets past its early
  // returns. The first layout needs no flag, since the missing track count triggers the build.
  if (m_lastHeight && *m_lastHeight != area) m_recompute = true;
  m_lastHeight = area;
}

void BarrageWall::setVisible(bool visible) {
  m_visible = visible;
  if (!visible) {
    m_frames.cancel();
  } else {
    startAnimationClock();
  }
}

int BarrageWall::calcSafeHeight() const {
  const double area = m_lastHeight.value_or(0);
  // An unbounded area can't be converted to int, so the available height stands in, without
  // deducting the bottom strip.
  if (std::isinf(area)) return static_cast<int>(m_viewHeight.value_or(0));
  return static_cast<int>(area - m_options.safeBottomHeight);
}

void BarrageWall::handleBullets() {
  const auto& value = m_controller->value();
  if (!m_controller->isEnabled()) return;
  if (value.waitingList.empty() && m_controller->highLevelBullets.empty()) return;
  if (!m_width || !m_lastHeight) return;
  if (m_controller->statusNotifier().value() == InnerBarrageStatus::pause) return;
  if (!m_totalChannels || m_recompute) {
    m_recompute = false;
    const int safe = calcSafeHeight();
    const int n = std::max(0, safe / m_options.maxBulletHeight);
    m_totalChannels = n;
    // With a safe height of 200 and a track height of 25, n is 8 and the mask is 511, which covers
    // tracks 0 to 8. From n = 63 the shift would reach the full 64 bits and be undefined, so all
    // bits are set directly.
    m_channelMask = n >= 63 ? std::numeric_limits<std::uint64_t>::max() : (1ULL << (n + 1)) - 1;
    for (int i = 0; i <= n; ++i) m_trackOffsets.push_back(m_options.random(kOffsetBound));
  }
  const double distance = 2 * *m_width;
  // A factor of 1.0 gives 1.25, while 0.5 gives 0.75 and is raised to 1.0. It applies to items
  // already crossing, too.
  m_speedFactor = std::max(1.0, value.factor + 0.25);
  releaseChannels();
  // The waiting high-level items are in the waiting list of a firing; a value
  // without one (a new speed, stored items) must not lose them.
  if (value.waitingList.empty()) return;
  // Cleared before placing, because place puts back the items that still find no track; clearing
  // afterwards would lose them.
  m_controller->highLevelBullets.clear();
  const std::vector<Bullet> waiting = value.waitingList;
  for (const auto& item : waiting) place(item, distance);
  if (m_options.changed) m_options.changed();
}

void BarrageWall::place(const Bullet& item, double distance) {
  const auto track = nextChannel();
  if (!track) {
    // Without a free track a high-level item waits for the next firing, and a normal one is
    // dropped.
    if (item.level == BarrageLevel::high) m_controller->highLevelBullets.push_back(item);
    return;
  }
  const int offset = *track < static_cast<int>(m_trackOffsets.size()) ? m_trackOffsets[*track] : 0;
  ItemAnimation animation;
  animation.bullet = item;
  animation.track = *track;
  // Offsets run from 0 to 2,999, so tracks differ in pace: an offset of 2,000 gives 12,000 ms,
  // which a speed factor of 1.25 shortens to 9,600 ms of real time.
  animation.duration = std::chrono::milliseconds(kCrossingMs - offset);
  animation.distance = distance;
  animation.running = true;
  animation.look = m_options.random(kLooks);
  animation.id = ++m_nextAnimation;
  // An earlier item may still be crossing on this track; ownership lets the newest one alone
  // update the track's position.
  m_trackOwner[*track] = animation.id;
  m_itemAnimations.push_back(std::move(animation));
  m_trackPositions[*track] = BulletPos{0.0, m_options.measure(item), false};
  startAnimationClock();
}

// Marks the returned track as used, so a caller has to place an item on it or release it. With no
// tracks built, or with n at 0, the result is empty.
std::optional<int> BarrageWall::nextChannel() {
  const int n = m_totalChannels.value_or(0);
  if (m_usedChannel == m_channelMask) return std::nullopt;
  // The probe starts at a random track from 0 to n - 2 and wraps after n. It takes n steps over n
  // + 1 tracks: with n = 8 and a start at 5 it tries 5 to 8, then 0 to 3.
  int i = n - 1 > 0 ? m_options.random(n - 1) : 0;
  for (int probe = 0; probe < n; ++probe) {
    // Tracks above 63 have no bit in the mask, so they count as free and are not marked.
    if (i > 63 || (m_usedChannel & (1ULL << i)) == 0) {
      if (i <= 63) m_usedChannel |= 1ULL << i;
      return i;
    }
    i = i < n ? i + 1 : 0;
  }
  return std::nullopt;
}

void BarrageWall::releaseChannels(bool force) {
  for (auto& [track, pos] : m_trackPositions) {
    // An item of width 40 frees its track once it has travelled more than 48, so the next one
    // can't overlap its tail at the start. The flag limits this to one release per placed item,
    // and force frees tracks regardless.
    if ((!pos.released && pos.hasExtraSpace()) || force) {
      pos.released = true;
      if (track <= 63) m_usedChannel &= m_channelMask ^ (1ULL << track);
    }
  }
}

void BarrageWall::onStatus() {
  switch (m_controller->statusNotifier().value()) {
    case InnerBarrageStatus::play:
      for (auto& a : m_itemAnimations) a.running = !a.completed;
      startAnimationClock();
      break;
    case InnerBarrageStatus::pause:
      for (auto& a : m_itemAnimations) a.running = false;
      break;
    case InnerBarrageStatus::reset:
      for (auto& a : m_itemAnimations) a.running = false;
      releaseChannels(true);
      // The list is emptied from a later timer call, not inside the status notification.
      m_afterFrame = tulo::Timer::singleShot(0ms, [this] {
        m_itemAnimations.clear();
        if (m_options.changed) m_options.changed();
      });
      break;
  }
}

void BarrageWall::startAnimationClock() {
  if (!m_visible || m_frames.isActive()) return;
  if (std::none_of(m_itemAnimations.begin(), m_itemAnimations.end(),
                   [](const auto& a) { return a.running; })) {
    return;
  }
  // Restarting the frame time here keeps a hidden or paused stretch from counting as one huge
  // step.
  m_lastFrame = tulo::clock().now();
  m_frames = tulo::Timer::periodic(kFrameInterval, [this] { tickAnimations(); });
}

void BarrageWall::tickAnimations() {
  const auto now = tulo::clock().now();
  const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastFrame);
  m_lastFrame = now;
  bool anyRunning = false;
  for (auto& a : m_itemAnimations) {
    if (!a.running) continue;
    // The item moves `speedFactor` times faster than its duration says.
    a.elapsed += std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(step.count()) * m_speedFactor));
    const double t = std::min(
        1.0, static_cast<double>(a.elapsed.count()) / static_cast<double>(a.duration.count()));
    a.value = a.distance * t;
    if (t >= 1.0) {
      a.completed = true;
      a.running = false;
    }
    anyRunning = anyRunning || a.running;
    auto pos = m_trackPositions.find(a.track);
    if (pos != m_trackPositions.end() && m_trackOwner[a.track] == a.id)
      pos->second.travelled = a.value;
  }
  // The clock stops itself once nothing runs, which also covers a pause; changed is still called
  // so the last position gets shown.
  if (!anyRunning) m_frames.cancel();
  if (m_options.changed) m_options.changed();
}

void BarrageWall::cleanup() {
  // Finished items are erased here rather than in the frame loop, which is iterating over the same
  // vector.
  std::erase_if(m_itemAnimations, [](const ItemAnimation& a) { return a.completed; });
}

}  // namespace vexo
