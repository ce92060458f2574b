// The clock-driven parts of CommonUtil: request ids, the current time, the
// throttle table and the module's one debounce timer, all on the engine clock.
#include <fmt/format.h>
#include <tulo/clock.h>

#include <chrono>
#include <map>
#include <random>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

constexpr std::chrono::milliseconds kDebounceDelay{300};
constexpr int kUuidRandomMax = 99999;

// One engine for the process: ids made in the same millisecond must still get
// different random parts, which a source seeded per call from the time would
// not give.
std::mt19937_64& uuidEngine() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// Time of the last run per throttle id.
std::map<std::string, std::int64_t>& startTimeMap() {
  static std::map<std::string, std::int64_t> map{
      {std::string(common_constants::kDefaultThrottleId), 0}};
  return map;
}

// The module's one pending debounced action. Never destroyed, so that no
// timer is cancelled on an engine clock that is already gone at exit.
tulo::Timer& debounceTimer() {
  static auto* timer = new tulo::Timer;
  return *timer;
}

std::int64_t nowMillis() {
  auto sinceEpoch = tulo::clock().wallNow().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() / 1000;
}

}  // namespace

std::string CommonUtil::uuid() {
  std::uniform_int_distribution<int> random(0, kUuidRandomMax);
  return fmt::format("{}{:x}", nowMillis(), random(uuidEngine()));
}

double CommonUtil::currentTimeMillis() {
  return static_cast<double>(nowMillis());
}

void CommonUtil::throttle(const std::function<void()>& action, const ThrottleOptions& options) {
  auto& table = startTimeMap();
  auto found = table.find(options.throttleId);
  std::int64_t last = found == table.end() ? 0 : found->second;
  if (nowMillis() - last > options.durationTime) {
    action();
    table[options.throttleId] = nowMillis();
  }
}

void CommonUtil::debounce(std::function<void()> action) {
  debounceTimer() = tulo::Timer::singleShot(kDebounceDelay, [action = std::move(action)] {
    // Clear the timer first: the action may debounce again.
    auto run = action;
    debounceTimer() = tulo::Timer();
    run();
  });
}

namespace internal {

void resetCommonUtilState() {
  debounceTimer() = tulo::Timer();
  startTimeMap() = {{std::string(common_constants::kDefaultThrottleId), 0}};
}

void seedUuidRandom(std::optional<std::uint64_t> seed) {
  uuidEngine().seed(seed ? *seed : std::random_device{}());
}

}  // namespace internal
}  // namespace vorna
