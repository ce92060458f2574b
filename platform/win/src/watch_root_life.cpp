#include "pexa/win/watch_root_life.h"

#include <utility>

namespace pexa::win {

WatchRootLife::WatchRootLife(Services services) : services_(std::move(services)) {}

WatchRootLife::State WatchRootLife::Current() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t WatchRootLife::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool WatchRootLife::Missing() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kLost || state_ == State::kAbsent;
}

std::uint64_t WatchRootLife::BeginOpen(int loop) {
  std::lock_guard lock(mutex_);
  handles_[loop] = {};
  if (state_ == State::kOpen) state_ = State::kOpening;
  return generation_;
}

std::pair<WatchRootLife::Opened, WatchRootLife::Steps> WatchRootLife::HandleOpened(
    int loop, std::uint64_t generation, FolderIdentity identity) {
  std::lock_guard lock(mutex_);
  handles_[loop] = {};
  // Begun before the root was last lost or replaced: what it holds may be
  // the folder left.
  if (generation != generation_) {
    SettleLocked();
    return {Opened::kStale, {}};
  }
  Steps steps;
  const std::optional<FolderIdentity> now = services_.look();
  if (!now) {
    steps = NewGenerationLocked(State::kLost);
    SettleLocked();
    return {Opened::kStale, steps};
  }
  const Handle& other = handles_[1 - loop];
  const bool otherHere = other.open && other.generation == generation_;
  // The path leads elsewhere than this handle, or than the other one (which
  // the path led to at its open): the handles watch folders the root left.
  if (*now != identity || (otherHere && other.identity != identity)) {
    steps = NewGenerationLocked(State::kReplaced);
    SettleLocked();
    return {Opened::kStale, steps};
  }
  // An open proves the root there: a watch that found it missing (the poll
  // before this loop's first open) wakes the other loop.
  if (state_ == State::kLost || state_ == State::kAbsent) steps = BackLocked();
  handles_[loop] = {true, generation_, identity};
  if (otherHere) {
    state_ = State::kOpen;
    steps.ready = true;
    return {Opened::kReady, steps};
  }
  state_ = State::kOpening;
  return {Opened::kWait, steps};
}

WatchRootLife::Steps WatchRootLife::OpenFailed(int loop, std::uint64_t generation, bool missing) {
  std::lock_guard lock(mutex_);
  handles_[loop] = {};
  if (state_ == State::kOpen) state_ = State::kOpening;
  if (missing) return EndGenerationLocked(generation, State::kLost);
  SettleLocked();
  return {};
}

WatchRootLife::Steps WatchRootLife::FoundMissing(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return EndGenerationLocked(generation, State::kLost);
}

WatchRootLife::Steps WatchRootLife::RootLeft(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  const std::uint64_t before = generation_;
  Steps steps = EndGenerationLocked(generation, State::kReplaced);
  if (generation_ != before) removedIn_[0] = removedIn_[1] = generation_;
  return steps;
}

void WatchRootLife::HandleClosed(int loop) {
  std::lock_guard lock(mutex_);
  handles_[loop] = {};
  if (state_ == State::kOpen) state_ = State::kOpening;
  SettleLocked();
}

WatchRootLife::Steps WatchRootLife::Looked(std::optional<FolderIdentity> found) {
  std::lock_guard lock(mutex_);
  const bool missing = state_ == State::kLost || state_ == State::kAbsent;
  const auto differs = [this](const FolderIdentity& at) {
    for (const Handle& h : handles_) {
      if (h.open && h.generation == generation_ && h.identity != at) return true;
    }
    return false;
  };
  // As it stands: nothing to do.
  if (missing ? !found : (found && !differs(*found))) return {};
  // The look may be older than the handles: taken again, now.
  found = services_.look();
  Steps steps;
  if (!found) {
    if (!missing) steps = NewGenerationLocked(State::kLost);
  } else if (missing) {
    steps = BackLocked();
  } else if (differs(*found)) {
    steps = NewGenerationLocked(State::kReplaced);
  }
  SettleLocked();
  return steps;
}

WatchRootLife::Leave WatchRootLife::LeaveHandle(int loop) {
  std::lock_guard lock(mutex_);
  handles_[loop] = {};
  Leave leave;
  if (removedIn_[loop] != generation_) {
    removedIn_[loop] = generation_;
    leave.removed = true;
  }
  if (state_ == State::kLost || state_ == State::kAbsent) {
    // Made again before anything looked: no look to come would see a change.
    if (services_.look()) {
      leave.steps = BackLocked();
    } else {
      leave.park = true;
    }
  }
  SettleLocked();
  return leave;
}

std::optional<WatchRootLife::Clock::time_point> WatchRootLife::NextLook() const {
  std::lock_guard lock(mutex_);
  if (state_ != State::kAbsent) return std::nullopt;
  return lastLook_ + services_.lookInterval;
}

WatchRootLife::Steps WatchRootLife::LookIfDue() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kAbsent) return {};
  const Clock::time_point now = services_.now();
  if (now < lastLook_ + services_.lookInterval) return {};
  lastLook_ = now;
  if (!services_.look()) return {};
  return BackLocked();
}

WatchRootLife::Steps WatchRootLife::NewGenerationLocked(State next) {
  ++generation_;
  state_ = next;
  Steps steps;
  steps.cancel = true;
  return steps;
}

WatchRootLife::Steps WatchRootLife::EndGenerationLocked(std::uint64_t generation, State next) {
  Steps steps;
  // A finding about a handle of an older generation, or a root known
  // missing, changes nothing.
  if (generation == generation_ && state_ != State::kLost && state_ != State::kAbsent) {
    steps = NewGenerationLocked(next);
  }
  SettleLocked();
  return steps;
}

void WatchRootLife::SettleLocked() {
  const bool held = handles_[0].open || handles_[1].open;
  if (held) return;
  if (state_ == State::kLost) {
    state_ = State::kAbsent;
    lastLook_ = services_.now();
  } else if (state_ == State::kReplaced) {
    state_ = State::kOpening;
  }
}

WatchRootLife::Steps WatchRootLife::BackLocked() {
  state_ = State::kOpening;
  Steps steps;
  steps.wake = true;
  return steps;
}

}  // namespace pexa::win
