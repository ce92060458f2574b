#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "utils/clock.h"

// The reporting record of update runs: time marks and the durations derived
// from them, success flags, numbered texts, free pairs, a message and a fixed
// category, sent as one map of texts through the reporting binding. Every
// field but the category has a mutex of its own; any thread. A copy copies each
// field under its own mutex.
namespace tessel_vuder::utils::trelk {

class TrelkCore;

// The record as it is sent: key texts to value texts.
using Record = std::map<std::string, std::string>;

class Tracker {
 public:
  // A tracker of `category` that sends through `core` (none: nothing is sent).
  static Tracker create(std::uint8_t category, std::shared_ptr<TrelkCore> core);

  Tracker(const Tracker& other);
  Tracker& operator=(const Tracker&) = delete;

  void put_extra(const std::string& key, const std::string& value);
  void set_msg(const std::string& msg);
  // Slots 1 to 15; others are dropped.
  void set_custom(std::uint8_t slot, const std::string& text);
  // Slots 1 to 10; others are dropped.
  void set_bl(std::uint8_t slot, const std::string& text);
  // Slots 0 to 4; others are dropped.
  void set_succ(std::uint8_t slot, bool value);

  // Forgets marks and durations; durations count from now.
  void reset_marks();
  bool get_mark(std::uint8_t slot) const;
  // Marks `slot` (1 to 15) now; its first mark after a reset fixes its
  // duration, from the mark of `ref_slot` when `use_ref` and it has one, else
  // from the start.
  void mark(std::uint8_t slot, bool use_ref, std::uint8_t ref_slot);

  // The record the tracker holds now.
  Record record() const;
  // Sends `record()` and prints whether the send answered an error.
  void send() const;

  std::uint8_t category() const { return category_; }

 private:
  Tracker(std::uint8_t category, std::shared_ptr<TrelkCore> core);

  mutable std::mutex durations_mutex_;
  std::map<std::uint8_t, std::uint32_t> durations_;
  mutable std::mutex marks_mutex_;
  std::map<std::uint8_t, clock::SteadyTime> marks_;
  mutable std::mutex succ_mutex_;
  std::map<std::uint8_t, bool> succ_;
  mutable std::mutex custom_mutex_;
  std::map<std::uint8_t, std::string> custom_;
  mutable std::mutex extra_mutex_;
  std::map<std::string, std::string> extra_;
  mutable std::mutex bl_mutex_;
  std::map<std::uint8_t, std::string> bl_;
  mutable std::mutex start_mutex_;
  clock::SteadyTime start_;
  mutable std::mutex msg_mutex_;
  std::string msg_;
  const std::uint8_t category_;
  const std::shared_ptr<TrelkCore> core_;
};

}  // namespace tessel_vuder::utils::trelk
