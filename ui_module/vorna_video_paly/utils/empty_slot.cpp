/*
 * Handles the use of slots that were left unfilled and collects the probes that tell which ones
 * are filled. A report aborts the process in strict mode; otherwise the name is remembered and
 * logged the first time. The shared state lives in function-local statics, built on first use, so
 * probes can be registered during static initialisation whatever the order of the source files.
 */
#include "vorna_video_paly/utils/empty_slot.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

std::atomic<bool>& strict() {
  static std::atomic<bool> held{false};
  return held;
}

struct Reported {
  std::mutex lock;
  std::vector<std::string> names;
};

Reported& reported() {
  static Reported held;
  return held;
}

std::vector<SlotProbe>& probes() {
  static std::vector<SlotProbe> held;
  return held;
}

}  // namespace

void reportEmptySlot(std::string_view name) {
  if (strict().load()) {
    std::fprintf(stderr, "empty slot used: %.*s (the composition root did not fill it)\n",
                 static_cast<int>(name.size()), name.data());
    std::fflush(stderr);
    std::abort();
  }
  Reported& held = reported();
  {
    // The lock covers the lookup and the insert together, so two threads cannot both log one name,
    // and it is released before the console is called.
    std::lock_guard guard(held.lock);
    if (std::find(held.names.begin(), held.names.end(), name) != held.names.end()) return;
    held.names.emplace_back(name);
  }
  VnConsole::error("empty slot used: " + std::string(name), std::nullopt, false);
}

namespace internal {
bool registerSlotProbes(std::vector<SlotProbe> added) {
  std::vector<SlotProbe>& held = probes();
  held.insert(held.end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  return true;
}
const std::vector<SlotProbe>& slotProbes() {
  return probes();
}
void setStrictSlots(bool on) {
  strict().store(on);
}
bool strictSlots() {
  return strict().load();
}
std::vector<std::string> reportedEmptySlots() {
  Reported& held = reported();
  std::lock_guard guard(held.lock);
  return held.names;
}
// A name reported again after this is logged again.
void forgetReportedEmptySlots() {
  Reported& held = reported();
  std::lock_guard guard(held.lock);
  held.names.clear();
}
}  // namespace internal

}  // namespace vorna
