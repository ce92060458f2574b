#pragma once

// The life of a watched root, for a watch that reads it through two change
// handles (one per loop): the one place that decides whether the root is
// there, whether the handles watch the folder its path leads to now, when the
// watch is ready, and when a loop tells that the root was removed.
//
// States: absent (found missing, no handle left), opening (there, not both
// handles open on it), open (both handles open on the folder the path leads
// to; the ready notice is raised on entering it), lost (found missing while
// handles are still held), replaced (the path leads to another folder than a
// handle holds: a link re-pointed, a file system mounted on it or taken off).
// Each loss or replacement starts a new generation: a handle, read or wait of
// an older one is stale, and the watch cancels every pending one and wakes
// every loop. The folder a handle holds is the one its open descriptor names,
// compared with the path's on every look.
//
// The path is looked at through `Services::look` and time read through
// `Services::now`, so a test drives both.
//
// Any thread; one lock guards the state, and no service is called under it
// but `now`. A look (a status query of the path, which a hung file system
// may hold for long) is taken outside it: callers on other threads go on
// meanwhile, and what the look found counts only against the state it was
// taken for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace pexa::win {

// A folder as the file system names it.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

class WatchRootLife {
 public:
  using Clock = std::chrono::steady_clock;

  enum class State { kAbsent, kOpening, kOpen, kLost, kReplaced };

  struct Services {
    // The folder the root's path leads to now; none when nothing is there.
    std::function<std::optional<FolderIdentity>()> look;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // How often an absent root is looked for.
    Clock::duration lookInterval = std::chrono::milliseconds(5007);
  };

  // What the caller does after a call, in this order.
  struct Steps {
    bool cancel = false;  // a new generation: cancel every pending read and wait
    bool wake = false;    // set the wake-up events of both loops
    bool ready = false;   // raise the ready notice (then the waiting loop reads)
  };

  // What a loop does with the handle it has just opened.
  enum class Opened {
    kReady,  // the pair is complete: this loop raises the ready notice
    kWait,   // the other handle is not open yet: wait for the notice
    kStale,  // the handle does not hold the root as it is now: close it
  };

  explicit WatchRootLife(Services services);
  WatchRootLife(const WatchRootLife&) = delete;
  WatchRootLife& operator=(const WatchRootLife&) = delete;

  State Current() const;
  std::uint64_t Generation() const;
  // Whether the root is missing (lost or absent): reads stop, records are
  // dropped.
  bool Missing() const;

  // A loop starts to open the root: the generation its handle will belong to.
  std::uint64_t BeginOpen(int loop);
  // The open of `loop`, begun in `generation`, gave a handle on `identity`
  // (read from its descriptor).
  std::pair<Opened, Steps> HandleOpened(int loop, std::uint64_t generation,
                                        FolderIdentity identity);
  // The open failed; `missing` when nothing is at the root's path.
  Steps OpenFailed(int loop, std::uint64_t generation, bool missing);
  // A read of a handle of `generation` found the root gone.
  Steps FoundMissing(std::uint64_t generation);
  // A read of a handle of `generation` found that the folder it holds is no
  // longer the root (deleted, or a file system taken off it). The other
  // handle, on the same folder, is as stale, though a new folder at the path
  // may have the same identity: both are opened again. Nothing is told for
  // it; a root missing now is found so by the opens.
  Steps RootLeft(std::uint64_t generation);
  // The loop closed its handle (none open any more).
  void HandleClosed(int loop);

  // The most looks one call of Looked takes: the first, and those taken
  // again because the state changed under a look or a poll joined it.
  static constexpr int kMostLooks = 5;

  // A look at the path from outside (the root poll): `found` is what it saw.
  // A look that differs from what the handles hold is taken again here
  // before it counts, and again at once while the state changes under it,
  // up to kMostLooks looks; the last one counts against the state as it
  // stands then. One call at a time takes looks: a look that differs and
  // comes while one is taken joins it (the call returns nothing at once, and
  // the call under way looks once more before it decides, within the same
  // bound).
  Steps Looked(std::optional<FolderIdentity> found);

  // A loop without a handle, after a loss or a replacement: whether it tells
  // the host that the root was removed (once per loop and generation), and
  // whether it waits for the root to come back (it looks at the path first).
  struct Leave {
    bool removed = false;
    bool park = false;
    Steps steps;
  };
  Leave LeaveHandle(int loop);

  // While the root is absent: when the watch looks for it next.
  std::optional<Clock::time_point> NextLook() const;
  // The look for an absent root, when it is due.
  Steps LookIfDue();

 private:
  struct Handle {
    bool open = false;
    std::uint64_t generation = 0;
    FolderIdentity identity;
  };

  // Under the lock.
  Steps NewGenerationLocked(State next);
  Steps EndGenerationLocked(std::uint64_t generation, State next);
  void SettleLocked();
  Steps BackLocked();

  Services services_;
  mutable std::mutex mutex_;
  std::uint64_t changes_ = 0;  // guarded: counts the changes of the state below
  State state_ = State::kOpening;  // guarded, as all below
  std::uint64_t generation_ = 0;
  Handle handles_[2];
  std::optional<std::uint64_t> removedIn_[2];  // the generation each loop told
  bool looking_ = false;  // a call of Looked takes its looks
  bool lookDue_ = false;  // a look joined it since its last one was taken
  Clock::time_point lastLook_{};
};

}  // namespace pexa::win
