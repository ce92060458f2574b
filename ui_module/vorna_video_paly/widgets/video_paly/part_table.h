#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace vorna {

// A new empty part named `name`: it draws nothing and takes no pointer input.
std::unique_ptr<QWidget> emptyPart(std::string_view name);

// A builder of a part: a new view of the slot, or nullptr for the next
// builder in line.
using PartBuilder = std::function<std::unique_ptr<QWidget>()>;

// One entry of a screen's table of parts: the slot, the object name of the
// slot's empty part, and the built-in builder (nullptr for the empty part).
template <class Slot>
struct PartEntry {
  Slot slot;
  std::string_view name;
  std::unique_ptr<QWidget> (*build)();
};

// The parts of one screen's slots: the built-in entries of the screen's
// table, and the builders that replace some of them. A slot's part is the
// replacing builder's, else the built-in builder's, else an empty part named
// after the slot. UI event loop only.
template <class Slot>
class PartTable {
 public:
  explicit PartTable(std::span<const PartEntry<Slot>> entries) : m_entries(entries) {}

  std::unique_ptr<QWidget> build(Slot slot) const {
    if (auto found = m_replaced.find(slot); found != m_replaced.end()) {
      if (auto part = found->second()) return part;
    }
    const PartEntry<Slot>& builtIn = entry(slot);
    if (builtIn.build) {
      if (auto part = builtIn.build()) return part;
    }
    return emptyPart(builtIn.name);
  }

  // Replaces the built-in builder of `slot`; nullptr restores it.
  void setBuilder(Slot slot, PartBuilder builder) {
    if (builder) {
      m_replaced[slot] = std::move(builder);
    } else {
      m_replaced.erase(slot);
    }
  }

  std::string_view name(Slot slot) const { return entry(slot).name; }

  // Whether a builder replaces the built-in one of `slot`.
  bool replaced(Slot slot) const { return m_replaced.contains(slot); }
  // Whether the table has a built-in builder for `slot`.
  bool hasBuiltIn(Slot slot) const { return entry(slot).build != nullptr; }

  // Puts `entries` in place of the built-in entries; the replacing builders
  // stay. `entries` must outlive the table's use.
  void setEntries(std::span<const PartEntry<Slot>> entries) { m_entries = entries; }

 private:
  const PartEntry<Slot>& entry(Slot slot) const {
    for (const PartEntry<Slot>& candidate : m_entries) {
      if (candidate.slot == slot) return candidate;
    }
    return m_entries.front();
  }

  std::span<const PartEntry<Slot>> m_entries;
  std::map<Slot, PartBuilder> m_replaced;
};

// The built-in builder of a part that is a default-constructed `Part`.
template <class Part>
std::unique_ptr<QWidget> makePart() {
  return std::make_unique<Part>();
}

}  // namespace vorna
