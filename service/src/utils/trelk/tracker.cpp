/*
 * Gathers time marks, flags and texts for one report and flattens them into a key-to-text map,
 * which `send` passes to the shared `TrelkCore`. `mark` turns points in time into millisecond
 * durations, counted from another mark or from the start time set by construction and
 * `reset_marks`. No method holds two of the field mutexes at once, so their order cannot deadlock,
 * but a record taken during changes may mix older and newer fields.
 */
#include "utils/trelk/tracker.h"

#include <string_view>

#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/trelk/core.h"

namespace tessel_vuder::utils::trelk {
namespace {

constexpr std::string_view kCustomPrefix = "c";
constexpr std::string_view kSuccPrefix = "w_succ";
constexpr std::string_view kBlPrefix = "w_bl";
constexpr std::string_view kDurationPrefix = "wl_avgv";
constexpr std::string_view kCategoryKey = "category";
constexpr std::string_view kMsgKey = "w_msg";

// Slot 0 gives the bare prefix: `w_succ` for slot 0, `w_succ2` for slot 2.
std::string slot_key(std::string_view prefix, std::uint8_t slot) {
  std::string key(prefix);
  if (slot != 0) key += std::to_string(slot);
  return key;
}

// The returned copy is made before the guard unlocks, so the caller can work on it without the
// mutex.
template <typename T>
T locked_copy(std::mutex& mutex, const T& value) {
  std::lock_guard lock(mutex);
  return value;
}

}  // namespace

// A null `core` is replaced by a binding without library, so `send` can use `core_` without a null
// check.
Tracker::Tracker(std::uint8_t category, std::shared_ptr<TrelkCore> core)
    : start_(clock::steady_now()),
      category_(category),
      core_(core ? std::move(core) : TrelkCore::without_library()) {}

Tracker Tracker::create(std::uint8_t category, std::shared_ptr<TrelkCore> core) {
  return Tracker(category, std::move(core));
}

// The copy gets mutexes of its own but shares `core_`, so both trackers report through the same
// binding.
Tracker::Tracker(const Tracker& other)
    : durations_(locked_copy(other.durations_mutex_, other.durations_)),
      marks_(locked_copy(other.marks_mutex_, other.marks_)),
      succ_(locked_copy(other.succ_mutex_, other.succ_)),
      custom_(locked_copy(other.custom_mutex_, other.custom_)),
      extra_(locked_copy(other.extra_mutex_, other.extra_)),
      bl_(locked_copy(other.bl_mutex_, other.bl_)),
      start_(locked_copy(other.start_mutex_, other.start_)),
      msg_(locked_copy(other.msg_mutex_, other.msg_)),
      category_(other.category_),
      core_(other.core_) {}

void Tracker::put_extra(const std::string& key, const std::string& value) {
  std::lock_guard lock(extra_mutex_);
  extra_[key] = value;
}

void Tracker::set_msg(const std::string& msg) {
  std::lock_guard lock(msg_mutex_);
  msg_ = msg;
}

void Tracker::set_custom(std::uint8_t slot, const std::string& text) {
  if (slot < 1 || slot > 15) return;
  std::lock_guard lock(custom_mutex_);
  custom_[slot] = text;
}

void Tracker::set_bl(std::uint8_t slot, const std::string& text) {
  if (slot < 1 || slot > 10) return;
  std::lock_guard lock(bl_mutex_);
  bl_[slot] = text;
}

void Tracker::set_succ(std::uint8_t slot, bool value) {
  if (slot > 4) return;
  std::lock_guard lock(succ_mutex_);
  succ_[slot] = value;
}

void Tracker::reset_marks() {
  {
    std::lock_guard lock(marks_mutex_);
    marks_.clear();
  }
  {
    std::lock_guard lock(durations_mutex_);
    durations_.clear();
  }
  std::lock_guard lock(start_mutex_);
  start_ = clock::steady_now();
}

bool Tracker::get_mark(std::uint8_t slot) const {
  std::lock_guard lock(marks_mutex_);
  return marks_.contains(slot);
}

void Tracker::mark(std::uint8_t slot, bool use_ref, std::uint8_t ref_slot) {
  if (slot < 1 || slot > 15) {
    console::print_line("[tracker] over-mark-idx: " + std::to_string(slot));
    return;
  }
  const clock::SteadyTime now = clock::steady_now();
  std::optional<clock::SteadyTime> ref_mark;
  {
    std::lock_guard lock(marks_mutex_);
    // The mark moves on every call, even when the duration is already fixed. It is stored before
    // the `ref_slot` lookup, so a slot that refers to itself finds `now` and gets 0 ms.
    marks_[slot] = now;
    if (use_ref) {
      if (auto it = marks_.find(ref_slot); it != marks_.end()) ref_mark = it->second;
    }
  }
  {
    std::lock_guard lock(durations_mutex_);
    if (durations_.contains(slot)) return;
  }
  const clock::SteadyTime base = ref_mark ? *ref_mark : locked_copy(start_mutex_, start_);
  // With the base at 1000 ms and `now` at 1250 ms this gives 250. Another thread can move the base
  // past `now`, which gives 0 instead of a negative number.
  const auto ms =
      base > now ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - base).count();
  std::lock_guard lock(durations_mutex_);
  // The lock was released after the check above, so another thread may have stored a duration
  // meanwhile; `try_emplace` keeps that first one.
  durations_.try_emplace(slot, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

Record Tracker::record() const {
  const auto custom = locked_copy(custom_mutex_, custom_);
  const auto succ = locked_copy(succ_mutex_, succ_);
  const auto durations = locked_copy(durations_mutex_, durations_);
  const auto bl = locked_copy(bl_mutex_, bl_);

  Record out;
  out[std::string(kCategoryKey)] = std::to_string(category_);
  out[std::string(kMsgKey)] = locked_copy(msg_mutex_, msg_);
  // Order decides clashes: an extra pair replaces the category or message under the same key, and
  // the slot keys written below replace an extra pair.
  for (const auto& [key, value] : locked_copy(extra_mutex_, extra_)) out[key] = value;
  for (const auto& [slot, text] : custom) {
    if (!text.empty()) out[slot_key(kCustomPrefix, slot)] = text;
  }
  for (const auto& [slot, flag] : succ) out[slot_key(kSuccPrefix, slot)] = flag ? "1" : "0";
  for (const auto& [slot, text] : bl) out[slot_key(kBlPrefix, slot)] = text;
  for (const auto& [slot, ms] : durations)
    out[slot_key(kDurationPrefix, slot)] = std::to_string(ms);
  return out;
}

void Tracker::send() const {
  const Record rec = record();
  // `has_value()` tells an answer from a lookup error; the false that comes back without a library
  // is an answer too.
  const bool answered = core_->send(rec).has_value();
  console::print_line("[tracker] send trelk success? " + std::string(debug_bool(answered)));
}

}  // namespace tessel_vuder::utils::trelk
