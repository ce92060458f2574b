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
  ++changes_;
  handles_[loop] = {};
  if (state_ == State::kOpen) state_ = State::kOpening;
  return generation_;
}

std::pair<WatchRootLife::Opened, WatchRootLife::Steps> WatchRootLife::HandleOpened(
    int loop, std::uint64_t generation, FolderIdentity identity) {
  // Begun before the root was last lost or replaced: what it holds may be
  // the folder left.
  const auto stale = [&] {
    handles_[loop] = {};
    SettleLocked();
    return std::pair{Opened::kStale, Steps{}};
  };
  {
    std::lock_guard lock(mutex_);
    ++changes_;
    handles_[loop] = {};
    if (generation != generation_) return stale();
  }
  // Taken after the handle's open, so it is no older than the handle.
  const std::optional<FolderIdentity> now = services_.look();
  std::lock_guard lock(mutex_);
  ++changes_;
  if (generation != generation_) return stale();
  handles_[loop] = {};
  Steps steps;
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
  ++changes_;
  handles_[loop] = {};
  if (state_ == State::kOpen) state_ = State::kOpening;
  if (missing) return EndGenerationLocked(generation, State::kLost);
  SettleLocked();
  return {};
}

WatchRootLife::Steps WatchRootLife::FoundMissing(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  ++changes_;
  return EndGenerationLocked(generation, State::kLost);
}

WatchRootLife::Steps WatchRootLife::RootLeft(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  ++changes_;
  const std::uint64_t before = generation_;
  Steps steps = EndGenerationLocked(generation, State::kReplaced);
  if (generation_ != before) removedIn_[0] = removedIn_[1] = generation_;
  return steps;
}

void WatchRootLife::HandleClosed(int loop) {
  std::lock_guard lock(mutex_);
  ++changes_;
  handles_[loop] = {};
  if (state_ == State::kOpen) state_ = State::kOpening;
  SettleLocked();
}

WatchRootLife::Steps WatchRootLife::Looked(std::optional<FolderIdentity> found) {
  const auto differs = [this](const FolderIdentity& at) {
    for (const Handle& h : handles_) {
      if (h.open && h.generation == generation_ && h.identity != at) return true;
    }
    return false;
  };
  // Under the lock: whether `at` leaves the root as it stands.
  const auto asItStands = [&](const std::optional<FolderIdentity>& at) {
    const bool missing = state_ == State::kLost || state_ == State::kAbsent;
    return missing ? !at : (at && !differs(*at));
  };
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    if (asItStands(found)) return {};
    // Another call takes its looks now: this look joins it, which looks once
    // more before it decides. No second look waits on the file system.
    if (looking_) {
      lookDue_ = true;
      return {};
    }
    looking_ = true;
    lookDue_ = false;
    seen = changes_;
  }
  // The look may be older than the handles: taken again, now, out of the
  // lock. It counts only if nothing changed while it was taken and no look
  // joined it meanwhile; otherwise it is taken again at once, up to
  // kMostLooks looks in all: the last one decides against the state as it
  // stands then, so a loss or a re-pointed root seen by a poll is never given
  // up, and a state that keeps changing (or polls that keep joining) cannot
  // hold the call. (A look that decides wrongly costs a reopen: the loops
  // then open what the path leads to.)
  for (int looks = 1;; ++looks) {
    try {
      found = services_.look();
    } catch (...) {
      std::lock_guard lock(mutex_);
      looking_ = false;
      throw;
    }
    std::lock_guard lock(mutex_);
    const bool last = looks >= kMostLooks;
    // A look that joined may be newer than this one.
    if (std::exchange(lookDue_, false) && !last) {
      seen = changes_;
      continue;
    }
    if (asItStands(found)) {
      looking_ = false;
      return {};
    }
    if (changes_ != seen && !last) {
      seen = changes_;
      continue;
    }
    looking_ = false;
    ++changes_;
    const bool missing = state_ == State::kLost || state_ == State::kAbsent;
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
}

WatchRootLife::Leave WatchRootLife::LeaveHandle(int loop) {
  Leave leave;
  {
    std::lock_guard lock(mutex_);
    ++changes_;
    handles_[loop] = {};
    if (removedIn_[loop] != generation_) {
      removedIn_[loop] = generation_;
      leave.removed = true;
    }
    SettleLocked();
    if (state_ != State::kLost && state_ != State::kAbsent) return leave;
  }
  // Made again before anything looked: no look to come would see a change.
  const bool there = services_.look().has_value();
  std::lock_guard lock(mutex_);
  // Brought back meanwhile: the loop opens it without waiting.
  if (state_ != State::kLost && state_ != State::kAbsent) return leave;
  ++changes_;
  if (there) {
    leave.steps = BackLocked();
  } else {
    leave.park = true;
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
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kAbsent) return {};
    const Clock::time_point now = services_.now();
    if (now < lastLook_ + services_.lookInterval) return {};
    lastLook_ = now;
  }
  if (!services_.look()) return {};
  std::lock_guard lock(mutex_);
  if (state_ != State::kAbsent) return {};
  ++changes_;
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
