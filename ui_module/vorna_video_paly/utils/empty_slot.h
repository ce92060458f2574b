#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

// A slot is a body that a lower layer of the package leaves to a higher one:
// a callback, a table or a factory that the lower layer declares and the
// composition root (screens/compose.h) fills before the window starts. Using
// a slot that was never filled is a fault of the composition: the user of the
// slot calls reportEmptySlot with the slot's name and goes on as if the slot
// did nothing. The first report of each slot goes to the console; in strict
// mode (the tests' main turns it on) the program ends at once, with the
// slot's name on stderr, so that a test never passes on a silent no-op.
// Any thread.
void reportEmptySlot(std::string_view name);

// Asks whether one slot is filled. Each layer that leaves slots open adds a
// probe for each of them (internal::registerSlotProbes, when the package
// loads), so that the composition can be checked slot by slot.
struct SlotProbe {
  std::string name;
  std::function<bool()> filled;
};

namespace internal {
// Adds `probes` to the package's list and returns true, so that a constant
// at namespace scope adds them during static initialisation (only then:
// not synchronised).
bool registerSlotProbes(std::vector<SlotProbe> probes);
// Every probe added so far, in the order added.
const std::vector<SlotProbe>& slotProbes();

void setStrictSlots(bool strict);
bool strictSlots();
// The slots reported so far, each once, in the order of their first report.
std::vector<std::string> reportedEmptySlots();
void forgetReportedEmptySlots();
}  // namespace internal

}  // namespace vorna
