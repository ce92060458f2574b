#include "change_queue.h"

#include <iterator>
#include <utility>

namespace pexa::win::dirchange {

// The files listings found under `folder`, out of the listing queue.
std::vector<Change> ChangeQueue::TakeListedUnder(const std::string& folder) {
  std::vector<Change> taken;
  if (listedFiles.empty()) return taken;
  std::deque<Change> kept;
  for (Change& c : listedFiles) {
    if (Under(c.name, folder)) {
      listedNames.erase(c.name);
      taken.push_back(std::move(c));
    } else {
      kept.push_back(std::move(c));
    }
  }
  listedFiles = std::move(kept);
  return taken;
}

// Listed files of a folder renamed from `from` to `to` take the new name:
// a listing joins the names it reads to the path the folder had when it
// was opened, and an add never names a path that does not lead to the file.
void ChangeQueue::RelistUnder(std::vector<Change> files, const std::string& from,
                              const std::string& to) {
  for (Change& c : TakeListedUnder(from)) files.push_back(std::move(c));
  for (Change& c : files) {
    if (Under(c.name, from)) c.name = to + c.name.substr(from.size());
    listedNames.insert(c.name);
    listedFiles.push_back(std::move(c));
  }
}

// The queued place of the held move-out with `cookie` (the end when it has
// none). Searched from the back: a drain under a stream of renames queues
// thousands of changes, and a move-in mostly follows its move-out at once.
std::deque<Change>::iterator ChangeQueue::HeldPlace(std::uint32_t cookie) {
  for (auto it = changes.end(); it != changes.begin();) {
    --it;
    if (it->action == kActionHeld && it->cookie == cookie) return it;
  }
  return changes.end();
}

// A change of a file that a listing found in this drain: the listing's add
// goes first.
void ChangeQueue::QueueListedFirst(const std::string& rel) {
  if (std::optional<Change> listed = TakeListed(rel)) changes.push_back(std::move(*listed));
}

// The listing's add of `rel`, out of the listing queue.
std::optional<Change> ChangeQueue::TakeListed(const std::string& rel) {
  if (listedNames.erase(rel) == 0) return std::nullopt;
  for (auto it = listedFiles.begin(); it != listedFiles.end(); ++it) {
    if (it->name == rel) {
      Change taken = std::move(*it);
      listedFiles.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

// The files that listings found, after what the drain read.
void ChangeQueue::QueueListed() {
  changes.insert(changes.end(), std::make_move_iterator(listedFiles.begin()),
                 std::make_move_iterator(listedFiles.end()));
  listedFiles.clear();
  listedNames.clear();
}

}  // namespace pexa::win::dirchange
