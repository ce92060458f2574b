/*
 * Queues folder changes until Fill turns them into records, keeping two kinds of undecided news
 * apart. A move-out enters the queue at once as a held placeholder, with its details in held_
 * under the same cookie; PairMoveIn later turns the placeholder into a rename pair, or ReleaseDue
 * turns it into a removal, so either keeps its place in the order. Listed files wait outside the
 * queue until they are taken, moved to a new folder name or pushed. heldWatches_ counts how often
 * each watch appears in held_, and each change to those lists has to keep it in step.
 */
#include "change_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "record_text.h"

namespace pexa::win::dirchange {

namespace {

bool IsFileChange(const Change& c) {
  return !c.isDir && (c.action == notify::kActionAdded || c.action == notify::kActionModified);
}

}  // namespace

void ChangeQueue::Push(Change change) {
  if (IsFileChange(change)) ++fileChanges_;
  changes_.push_back(std::move(change));
}

// Settles everything undecided before the action 0 entry, which therefore comes last. The empty
// time passed to ReleaseDue has no effect, since `all` is set. The caller gets the watches of the
// released move-outs.
std::vector<int> ChangeQueue::Overflow() {
  QueueListed();
  std::vector<int> watches = ReleaseDue({}, true);
  changes_.push_back({0, false, {}});
  return watches;
}

Filled ChangeQueue::Fill(std::uint32_t filter, std::byte* buffer, std::uint32_t size,
                         std::uint32_t& bytes) {
  const Filled filled = FillRecords(changes_, filter, buffer, size, bytes);
  // The count of queued file changes is an upper bound; exact again when empty.
  if (changes_.empty()) fileChanges_ = 0;
  return filled;
}

void ChangeQueue::HoldMoveOut(std::uint32_t cookie, bool isDir, std::string name,
                              Clock::time_point now, std::vector<int> watches,
                              std::vector<Change> listed) {
  // Copies the name, because the held_ entry below moves it away.
  changes_.push_back({kActionHeld, isDir, name, cookie});
  for (const int wd : watches) ++heldWatches_[wd];
  held_.push_back({cookie, isDir, std::move(name), now + kPairWait, std::move(watches),
                   std::move(listed), {}});
}

void ChangeQueue::Unindex(int wd) {
  const auto it = heldWatches_.find(wd);
  // Dropping the entry at zero matters: Keep takes mere presence in the map as a sign that some
  // move-out holds the watch.
  if (it != heldWatches_.end() && --it->second == 0) heldWatches_.erase(it);
}

bool ChangeQueue::Keep(const KernelEvent& event) {
  if (!heldWatches_.contains(event.wd)) return false;
  // The latest move-out that holds the watch: a folder moved out of one
  // that was moved out before.
  for (auto h = held_.rbegin(); h != held_.rend(); ++h) {
    if (std::find(h->watches.begin(), h->watches.end(), event.wd) != h->watches.end()) {
      h->events.push_back(event);
      return true;
    }
  }
  return false;
}

// With the queue [A, held 7, B], a move-in with cookie 7 gives [A, old name, new name, B]. Without
// a placeholder the pair goes to the end. An unknown cookie changes nothing and gives nullopt.
std::optional<ChangeQueue::Paired> ChangeQueue::PairMoveIn(std::uint32_t cookie, bool isDir,
                                                           const std::string& to) {
  auto from = held_.begin();
  while (from != held_.end() && from->cookie != cookie) ++from;
  if (from == held_.end()) return std::nullopt;
  // The pair takes the move-out's place.
  auto place = HeldPlace(from->cookie);
  if (place == changes_.end()) {
    place = changes_.insert(place, {notify::kActionRenamedOld, from->isDir, from->name});
  } else {
    place->action = notify::kActionRenamedOld;
  }
  // Inserting may invalidate `place`, so it is not used after this.
  changes_.insert(std::next(place), {notify::kActionRenamedNew, isDir, to});
  for (const int wd : from->watches) Unindex(wd);
  Paired paired{from->isDir, std::move(from->name), std::move(from->listed),
                std::move(from->events)};
  held_.erase(from);
  return paired;
}

std::vector<int> ChangeQueue::ReleaseDue(Clock::time_point now, bool all) {
  std::vector<int> released;
  for (auto it = held_.begin(); it != held_.end();) {
    if (all || it->due <= now) {
      const auto place = HeldPlace(it->cookie);
      // With no placeholder left in the queue no removal is reported, but the watches are still
      // released.
      if (place != changes_.end()) place->action = notify::kActionRemoved;
      for (const int wd : it->watches) Unindex(wd);
      released.insert(released.end(), it->watches.begin(), it->watches.end());
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  return released;
}

void ChangeQueue::Claim(int wd) {
  // Erases the whole count at once, so the loop must not call Unindex for this watch as well.
  heldWatches_.erase(wd);
  for (Held& h : held_) {
    std::erase(h.watches, wd);
    std::erase_if(h.events, [wd](const KernelEvent& e) { return e.wd == wd; });
  }
}

void ChangeQueue::ClaimIf(const std::function<bool(int wd)>& claimed) {
  for (Held& h : held_) {
    std::erase_if(h.watches, [&](int wd) {
      if (!claimed(wd)) return false;
      // Lowers the count by one for each entry removed, unlike Claim, as other move-outs may still
      // list the watch.
      Unindex(wd);
      std::erase_if(h.events, [wd](const KernelEvent& e) { return e.wd == wd; });
      return true;
    });
  }
}

void ChangeQueue::ListFolder(const std::string& rel) {
  listedFolders_.insert(rel);
  ++listings_;
}

bool ChangeQueue::TakeListedFolder(const std::string& rel) {
  return listedFolders_.erase(rel) != 0;
}

void ChangeQueue::List(Change file) {
  listedNames_.insert(file.name);
  listedFiles_.push_back(std::move(file));
  ++listings_;
}

std::vector<Change> ChangeQueue::TakeListedUnder(const std::string& folder) {
  // Comes before the early return, so listed folders are dropped even when no files are listed.
  std::erase_if(listedFolders_, [&](const std::string& f) { return Under(f, folder); });
  std::vector<Change> taken;
  if (listedFiles_.empty()) return taken;
  std::deque<Change> kept;
  for (Change& c : listedFiles_) {
    if (Under(c.name, folder)) {
      listedNames_.erase(c.name);
      taken.push_back(std::move(c));
    } else {
      kept.push_back(std::move(c));
    }
  }
  listedFiles_ = std::move(kept);
  return taken;
}

void ChangeQueue::RelistUnder(std::vector<Change> files, const std::string& from,
                              const std::string& to) {
  // Names are collected first, since changing the set while walking it could upset the iteration.
  std::vector<std::string> folders;
  for (const std::string& f : listedFolders_) {
    if (Under(f, from)) folders.push_back(f);
  }
  for (const std::string& f : folders) {
    listedFolders_.erase(f);
    // From "a" to "b", the folder "a/x" becomes "b" + "/x" = "b/x".
    listedFolders_.insert(to + f.substr(from.size()));
  }
  for (Change& c : TakeListedUnder(from)) files.push_back(std::move(c));
  for (Change& c : files) {
    if (Under(c.name, from)) c.name = to + c.name.substr(from.size());
    listedNames_.insert(c.name);
    listedFiles_.push_back(std::move(c));
  }
}

std::deque<Change>::iterator ChangeQueue::HeldPlace(std::uint32_t cookie) {
  for (auto it = changes_.end(); it != changes_.begin();) {
    --it;
    if (it->action == kActionHeld && it->cookie == cookie) return it;
  }
  return changes_.end();
}

void ChangeQueue::QueueListedFirst(const std::string& rel) {
  if (std::optional<Change> listed = TakeListed(rel)) Push(std::move(*listed));
}

std::optional<Change> ChangeQueue::TakeListed(const std::string& rel) {
  // The name set answers a miss without walking the listed files.
  if (listedNames_.erase(rel) == 0) return std::nullopt;
  for (auto it = listedFiles_.begin(); it != listedFiles_.end(); ++it) {
    if (it->name == rel) {
      Change taken = std::move(*it);
      listedFiles_.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

void ChangeQueue::QueueListed() {
  for (Change& c : listedFiles_) Push(std::move(c));
  listedFiles_.clear();
  listedNames_.clear();
  listedFolders_.clear();
}

void ChangeQueue::DropFileChangesUnder(const std::string& folder) {
  // The count may be too high but not too low, so zero means there is nothing to drop.
  if (fileChanges_ == 0) return;
  std::size_t left = 0;
  std::erase_if(changes_, [&](const Change& c) {
    if (!IsFileChange(c)) return false;
    // The size test spares an entry named exactly like the folder; only longer names below it go.
    // Removals, renames and placeholders stay too.
    if (c.name.size() > folder.size() && Under(c.name, folder)) return true;
    ++left;
    return false;
  });
  fileChanges_ = left;
}

}  // namespace pexa::win::dirchange
