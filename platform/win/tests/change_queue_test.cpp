/*
 * Checks ChangeQueue by running one sequence of steps on it and on ReferenceQueue, a slow model of
 * the same behaviour, and comparing the two as it goes. A Step carries an operation and its
 * arguments; Apply carries it out on both queues, compares the results, and at the end drains
 * both. The free Read decodes the buffer that Fill wrote into the same "action name" texts as the
 * model's own Read. Time is a manual clock that the steps move, so nothing sleeps. The sequences
 * come from a table of named cases and from seeded random ones.
 */
#include "change_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pexa::win::dirchange::queue_test {
namespace {

using Clock = std::chrono::steady_clock;
// The filter handed to Fill. The reference filters nothing, so a change that this value held back
// would show up as a difference between the reads.
constexpr std::uint32_t kAll = 0x11F;

// The queue as plainly as it can be said: one list of changes in which a
// held move-out is a marker in its place, the held move-outs beside it, and
// the listed files in the order they were found. Every operation a linear
// pass; nothing counted or indexed.
class ReferenceQueue {
 public:
  void Push(Change c) { changes.push_back(std::move(c)); }

  // The order matters: listed files go in first, then the held move-outs become removals, then the
  // overflow entry follows them all. Releasing the move-outs also takes away the markers at which
  // Read stops, so later reads can reach the overflow. The time passed is unused because `all` is
  // true.
  std::vector<int> Overflow() {
    QueueListed();
    std::vector<int> watches = ReleaseDue({}, true);
    // Action 0 stands for the overflow; Read gives it a read of its own.
    changes.push_back({0, false, {}});
    return watches;
  }

  void HoldMoveOut(std::uint32_t cookie, bool isDir, std::string name, Clock::time_point now,
                   std::vector<int> watches, std::vector<Change> listed) {
    // The marker takes the move-out's place among the changes, while the details go into `held`.
    // The two are matched by cookie alone. The name is copied here because the next statement
    // moves it away.
    changes.push_back({kActionHeld, isDir, name, cookie});
    held.push_back(
        {cookie, isDir, std::move(name), now + kPairWait, std::move(watches), std::move(listed)});
  }

  // Takes the first held move-out with the cookie but rewrites the latest marker with it. The two
  // differ only when a cookie is held twice, which the random sequences bring about by reusing
  // cookies 1 to 3. An unknown cookie gives nullopt and changes nothing.
  std::optional<ChangeQueue::Paired> PairMoveIn(std::uint32_t cookie, bool isDir,
                                                const std::string& to) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i].cookie != cookie) continue;
      // A copy, since the erase below destroys the element while its name, listed files and events
      // are still needed.
      const Held h = held[i];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      const std::size_t at = Marker(cookie);
      if (at == changes.size()) {
        changes.push_back({notify::kActionRenamedOld, h.isDir, h.name});
        changes.push_back({notify::kActionRenamedNew, isDir, to});
      } else {
        changes[at].action = notify::kActionRenamedOld;
        changes[at].cookie = cookie;
        // The new name goes directly behind the old one, so the pair stays together in the
        // move-out's place. With changes "held d, add b", a move-in as e gives "old d, new e, add
        // b".
        changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                       {notify::kActionRenamedNew, isDir, to});
      }
      return ChangeQueue::Paired{h.isDir, h.name, h.listed, h.events};
    }
    return std::nullopt;
  }

  // Turns due markers into removals where they stand and returns the watches of the released
  // move-outs in the order they were held. A move-out is due when its time equals `now`: held at 0
  // ms with a wait of 10 ms, it stays at 9 and goes at 10. Events and listed files kept with it
  // are dropped.
  std::vector<int> ReleaseDue(Clock::time_point now, bool all) {
    std::vector<int> released;
    std::vector<Held> kept;
    for (Held& h : held) {
      if (!all && h.due > now) {
        kept.push_back(h);
        continue;
      }
      const std::size_t at = Marker(h.cookie);
      if (at != changes.size()) changes[at].action = notify::kActionRemoved;
      released.insert(released.end(), h.watches.begin(), h.watches.end());
    }
    held = kept;
    return released;
  }

  // Takes the watch out of every held move-out, so a later release does not return it, and drops
  // the events already kept for it, so a later pairing does not hand them over.
  void Claim(int wd) {
    for (Held& h : held) {
      std::erase(h.watches, wd);
      std::erase_if(h.events, [wd](const KernelEvent& e) { return e.wd == wd; });
    }
  }

  // Kept by the latest held move-out that holds the watch.
  bool Keep(const KernelEvent& e) {
    // Goes backwards because two move-outs can hold one watch. If d holds 30 and 31 and d/s, held
    // later, holds 31 and 32, an event on 31 goes to d/s. False means that no held move-out wanted
    // the event.
    for (std::size_t i = held.size(); i > 0; --i) {
      const std::vector<int>& w = held[i - 1].watches;
      if (std::find(w.begin(), w.end(), e.wd) == w.end()) continue;
      held[i - 1].events.push_back(e);
      return true;
    }
    return false;
  }

  void List(Change c) { listed.push_back(std::move(c)); }

  void ListFolder(const std::string& rel) { listedFolders.push_back(rel); }

  // True once for each listing: the erase removes the name, so a second call with it gives false.
  bool TakeListedFolder(const std::string& rel) {
    return std::erase(listedFolders, rel) != 0;
  }

  // Listed folders under `folder` are forgotten without being returned; only the files are handed
  // back. Both the taken and the kept files stay in the order they were found.
  std::vector<Change> TakeListedUnder(const std::string& folder) {
    std::erase_if(listedFolders, [&](const std::string& f) { return Under(f, folder); });
    std::vector<Change> taken, kept;
    for (Change& c : listed) (Under(c.name, folder) ? taken : kept).push_back(c);
    listed = kept;
    return taken;
  }

  void RelistUnder(std::vector<Change> files, const std::string& from, const std::string& to) {
    // Folders must be renamed before the TakeListedUnder call below, which would otherwise erase
    // those still under the old name.
    for (std::string& f : listedFolders) {
      if (Under(f, from)) f = to + f.substr(from.size());
    }
    for (Change& c : TakeListedUnder(from)) files.push_back(c);
    // Files passed in and files still listed are renamed alike, by swapping the front of the name:
    // d/x from d to e becomes e/x. They go to the end of the list, the passed ones first.
    for (Change& c : files) {
      if (Under(c.name, from)) c.name = to + c.name.substr(from.size());
      listed.push_back(c);
    }
  }

  std::optional<Change> TakeListed(const std::string& rel) {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].name != rel) continue;
      Change c = listed[i];
      listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(i));
      return c;
    }
    return std::nullopt;
  }

  // Lets a caller put a listed file's add ahead of a later change to that file. A name that is not
  // listed queues nothing.
  void QueueListedFirst(const std::string& rel) {
    if (std::optional<Change> c = TakeListed(rel)) Push(*c);
  }

  void QueueListed() {
    changes.insert(changes.end(), listed.begin(), listed.end());
    listed.clear();
    listedFolders.clear();
  }

  void DropFileChangesUnder(const std::string& folder) {
    // Only adds and modifications of files below the folder go. Removals, renames and changes of
    // folders keep their places.
    std::erase_if(changes, [&](const Change& c) {
      return (c.action == notify::kActionAdded || c.action == notify::kActionModified) &&
             !c.isDir && c.name != folder && Under(c.name, folder);
    });
  }

  // What one read with every change kept and room for all takes: the
  // records up to a held move-out; an overflow alone, after those before it.
  std::vector<std::string> Read() {
    std::vector<std::string> records;
    while (!changes.empty()) {
      const Change& c = changes.front();
      // Nothing behind a held move-out may come out before it is paired or released, or the order
      // of changes would be lost.
      if (c.action == kActionHeld) break;
      if (c.action == 0) {
        // An overflow that follows records stays at the front for the next read. The changes "add
        // a, overflow, add b" therefore take three reads.
        if (records.empty()) {
          records.push_back("overflow");
          changes.erase(changes.begin());
        }
        break;
      }
      records.push_back(std::to_string(c.action) + " " + c.name);
      changes.erase(changes.begin());
    }
    return records;
  }

  bool Holding() const { return !held.empty(); }
  bool Empty() const { return changes.empty(); }

 private:
  struct Held {
    std::uint32_t cookie;
    bool isDir;
    std::string name;
    // A time on the clock the caller passes in, compared only with the `now` given to ReleaseDue.
    Clock::time_point due;
    std::vector<int> watches;
    std::vector<Change> listed;
    // Empty when the move-out is held, then filled by Keep; handed over by PairMoveIn or dropped
    // on release.
    std::vector<KernelEvent> events;
  };

  // The last held marker with `cookie`, or the end.
  std::size_t Marker(std::uint32_t cookie) const {
    for (std::size_t i = changes.size(); i > 0; --i) {
      // The action is checked as well as the cookie because an entry keeps its cookie after it has
      // become a rename or a removal, and a reused cookie would otherwise find that old entry.
      if (changes[i - 1].action == kActionHeld && changes[i - 1].cookie == cookie) return i - 1;
    }
    return changes.size();
  }

  std::vector<Change> changes;
  std::vector<Held> held;
  std::vector<Change> listed;
  std::vector<std::string> listedFolders;
};

// Decodes what Fill wrote. Each record starts with three 32-bit numbers: the offset to the next
// record (0 in the last), the action, and the name's length in bytes. The UTF-16 name follows at
// byte 12, so a length of 6 means three units. The large buffer keeps a read from ending early for
// want of room, which the reference does not model.
std::vector<std::string> Read(ChangeQueue& q) {
  std::vector<std::byte> buffer(1 << 16);
  std::uint32_t bytes = 0;
  std::vector<std::string> records;
  const Filled filled =
      q.Fill(kAll, buffer.data(), static_cast<std::uint32_t>(buffer.size()), bytes);
  if (filled == Filled::kOverflow) records.push_back("overflow");
  for (std::uint32_t off = 0; off < bytes;) {
    std::uint32_t head[3];
    std::memcpy(head, buffer.data() + off, sizeof head);
    std::u16string name(head[2] / 2, u'\0');
    std::memcpy(name.data(), buffer.data() + off + 12, head[2]);
    records.push_back(std::to_string(head[1]) + " " + RecordTextToName(name));
    if (head[0] == 0) break;
    off += head[0];
  }
  return records;
}

// Only action and name go into the text, so comparisons made through it cover those two and the
// order.
std::vector<std::string> Names(const std::vector<Change>& changes) {
  std::vector<std::string> names;
  for (const Change& c : changes) names.push_back(std::to_string(c.action) + " " + c.name);
  return names;
}

// Makes a pairing one line of text, so that a mismatch prints readably; "none" stands for a cookie
// that was not held.
std::string Describe(const std::optional<ChangeQueue::Paired>& p) {
  if (!p) return "none";
  std::string s = (p->isDir ? "dir " : "file ") + p->from;
  for (const std::string& n : Names(p->listed)) s += ", " + n;
  for (const KernelEvent& e : p->events) s += ", event " + std::to_string(e.wd) + " " + e.name;
  return s;
}

// One step applied to both queues; the results of each compared.
enum class Op {
  kPush,
  kHold,
  kPair,
  kRelease,
  kClaim,
  kList,
  kTakeListedUnder,
  kRelist,
  kListedFirst,
  kTakeListed,
  kQueueListed,
  kDropFileChanges,
  kOverflow,
  kKeep,
  kListFolder,
  kTakeListedFolder,
  kRead,
  // Must stay last: the random test draws operations from the values below it. A new operation
  // goes before it and needs a case in Apply.
  kCount
};

struct Step {
  // The default makes a bare Step a read, which kReadStep relies on.
  Op op = Op::kRead;
  std::uint32_t action = 1;  // kPush
  bool isDir = false;
  std::string name;          // the change's, or the folder's
  std::string to;            // kRelist's new name
  std::uint32_t cookie = 0;  // kHold, kPair
  int wd = 0;                // kHold's first watch, kClaim's
  int advanceMs = 0;         // the clock moves on before the step
};

Step Push(std::uint32_t action, bool isDir, std::string name) {
  Step s;
  s.op = Op::kPush;
  s.action = action;
  s.isDir = isDir;
  s.name = std::move(name);
  return s;
}
// `wd` is the first of two watches; Apply holds wd and wd + 1.
Step Hold(bool isDir, std::string name, std::uint32_t cookie, int wd, int advanceMs = 0) {
  Step s;
  s.op = Op::kHold;
  s.isDir = isDir;
  s.name = std::move(name);
  s.cookie = cookie;
  s.wd = wd;
  s.advanceMs = advanceMs;
  return s;
}
Step Pair(bool isDir, std::string to, std::uint32_t cookie) {
  Step s;
  s.op = Op::kPair;
  s.isDir = isDir;
  s.name = std::move(to);
  s.cookie = cookie;
  return s;
}
Step After(Op op, int advanceMs) {
  Step s;
  s.op = op;
  s.advanceMs = advanceMs;
  return s;
}
Step On(Op op, std::string name, int wd = 0) {
  Step s;
  s.op = op;
  s.name = std::move(name);
  s.wd = wd;
  return s;
}
Step Relist(std::string from, std::string to) {
  Step s;
  s.op = Op::kRelist;
  s.name = std::move(from);
  s.to = std::move(to);
  return s;
}
const Step kReadStep;

// A failed ASSERT here returns from Apply only, so a caller that wants to stop has to ask
// HasFailure itself.
void Apply(const std::vector<Step>& steps, const std::string& trace) {
  SCOPED_TRACE(trace);
  ChangeQueue q;
  ReferenceQueue ref;
  Clock::time_point now{std::chrono::hours(1)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " op " + std::to_string(static_cast<int>(s.op)) +
                 " " + s.name);
    now += std::chrono::milliseconds(s.advanceMs);
    switch (s.op) {
      case Op::kPush:
        q.Push({s.action, s.isDir, s.name});
        ref.Push({s.action, s.isDir, s.name});
        break;
      case Op::kHold: {
        // Two neighbouring watches let holds overlap: first watches 30 and 31 share watch 31,
        // which tests who keeps its events.
        const std::vector<int> watches{s.wd, s.wd + 1};
        ref.HoldMoveOut(s.cookie, s.isDir, s.name, now, watches, ref.TakeListedUnder(s.name));
        // The listed files leave the list before the hold begins and travel with the move-out
        // until a pairing returns them.
        q.HoldMoveOut(s.cookie, s.isDir, s.name, now, watches, q.TakeListedUnder(s.name));
        break;
      }
      case Op::kPair:
        EXPECT_EQ(Describe(q.PairMoveIn(s.cookie, s.isDir, s.name)),
                  Describe(ref.PairMoveIn(s.cookie, s.isDir, s.name)));
        break;
      case Op::kRelease:
        EXPECT_EQ(q.ReleaseDue(now, false), ref.ReleaseDue(now, false));
        break;
      case Op::kClaim:
        q.Claim(s.wd);
        ref.Claim(s.wd);
        break;
      case Op::kList:
        q.List({notify::kActionAdded, false, s.name});
        ref.List({notify::kActionAdded, false, s.name});
        break;
      case Op::kTakeListedUnder:
        EXPECT_EQ(Names(q.TakeListedUnder(s.name)), Names(ref.TakeListedUnder(s.name)));
        break;
      case Op::kRelist:
        q.RelistUnder({}, s.name, s.to);
        ref.RelistUnder({}, s.name, s.to);
        break;
      case Op::kListedFirst:
        q.QueueListedFirst(s.name);
        ref.QueueListedFirst(s.name);
        break;
      case Op::kTakeListed: {
        const std::optional<Change> a = q.TakeListed(s.name);
        const std::optional<Change> b = ref.TakeListed(s.name);
        // Presence is enough to compare: the name is the one asked for, and each change listed by
        // these steps is a file's add.
        EXPECT_EQ(a.has_value(), b.has_value());
        break;
      }
      case Op::kQueueListed:
        q.QueueListed();
        ref.QueueListed();
        break;
      case Op::kDropFileChanges:
        q.DropFileChangesUnder(s.name);
        ref.DropFileChangesUnder(s.name);
        break;
      case Op::kOverflow:
        EXPECT_EQ(q.Overflow(), ref.Overflow());
        break;
      case Op::kKeep: {
        const KernelEvent e{s.wd, s.action, s.cookie, s.name};
        EXPECT_EQ(q.Keep(e), ref.Keep(e));
        break;
      }
      case Op::kListFolder:
        q.ListFolder(s.name);
        ref.ListFolder(s.name);
        break;
      case Op::kTakeListedFolder:
        EXPECT_EQ(q.TakeListedFolder(s.name), ref.TakeListedFolder(s.name));
        break;
      case Op::kRead:
      // Not an operation; it is named here so that the switch covers the whole enum.
      case Op::kCount:
        EXPECT_EQ(Read(q), ref.Read());
        break;
    }
    // Checked after each step, since many operations return nothing. A difference ends the
    // sequence, as the steps after it would only repeat it.
    ASSERT_EQ(q.Holding(), ref.Holding());
    ASSERT_EQ(q.Empty(), ref.Empty());
  }
  // Everything out, the held move-outs as removals.
  EXPECT_EQ(q.Overflow(), ref.Overflow());
  // One read more than there are steps is enough. Each overflow takes one read, and each group of
  // records before one needs a step of its own: "push, overflow" plus the final overflow makes two
  // steps and three reads. The bound also ends the loop if the reference never empties.
  for (std::size_t i = 0; i <= steps.size() && !ref.Empty(); ++i) EXPECT_EQ(Read(q), ref.Read());
  EXPECT_TRUE(q.Empty());
}

// Cases a drain meets, each a sequence of operations.
TEST(ChangeQueueTest, TableOfSequencesAgainstTheReferenceQueue) {
  // Rows hold no expected results; the reference supplies them, so a row only chooses which steps
  // to take.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"a move-out paired in its place, what came after it behind it",
       {Push(1, false, "a"), Hold(true, "d", 7, 10), Push(1, false, "b"), kReadStep,
        Pair(true, "e", 7), kReadStep}},
      {"a lone move-out a removal once due on the clock, not before",
       {Hold(false, "f", 3, 20), Push(3, false, "g"), After(Op::kRelease, 9), kReadStep,
        After(Op::kRelease, 1), kReadStep}},
      {"a watch claimed back stays when the move-out goes",
       {Hold(true, "d", 4, 30), On(Op::kClaim, "", 30), After(Op::kRelease, 50), kReadStep}},
      {"a listed file follows its folder's rename; a change of it puts the add first",
       {On(Op::kList, "d/x"), On(Op::kList, "d/y"), Hold(true, "d", 5, 40), Pair(true, "e", 5),
        Relist("d", "e"), On(Op::kListedFirst, "e/y"), Push(3, false, "e/y"),
        After(Op::kQueueListed, 0), kReadStep}},
      {"adds and changes of files under a renamed folder dropped, the rest kept",
       {Push(1, true, "c/sub"), Push(1, false, "c/sub/s.txt"), Push(1, false, "c/sub-1/t.txt"),
        Push(3, false, "c/sub/s.txt"), Push(2, false, "c/sub/r.txt"), Push(3, true, "c/sub/d"),
        On(Op::kDropFileChanges, "c/sub"), kReadStep, Push(1, false, "c/sub/u.txt"),
        On(Op::kDropFileChanges, "c/sub"), kReadStep}},
      {"events of a held folder's watches go with its move-out: to its move-in, or nowhere",
       {Hold(true, "d", 7, 10), On(Op::kKeep, "new.txt", 10), On(Op::kKeep, "deep.txt", 11),
        On(Op::kKeep, "other.txt", 12), Pair(true, "e", 7), On(Op::kKeep, "late.txt", 10),
        Hold(true, "f", 8, 20), On(Op::kKeep, "x.txt", 21), After(Op::kRelease, 10),
        On(Op::kKeep, "y.txt", 21), kReadStep}},
      {"a watch claimed back keeps none of its events; a folder moved out of one held",
       {Hold(true, "d", 3, 30), On(Op::kKeep, "a.txt", 30), On(Op::kKeep, "b.txt", 31),
        On(Op::kClaim, "", 30), Hold(true, "d/s", 4, 31), On(Op::kKeep, "c.txt", 31),
        Pair(true, "e", 3), On(Op::kKeep, "d.txt", 31), Pair(true, "e/s", 4)}},
      {"a folder a walk listed: its creation event once, not after its removal or the drain",
       {On(Op::kListFolder, "n/sub"), On(Op::kTakeListedFolder, "n/sub"),
        On(Op::kTakeListedFolder, "n/sub"), On(Op::kListFolder, "n/sub"),
        On(Op::kTakeListedUnder, "n"), On(Op::kTakeListedFolder, "n/sub"),
        On(Op::kListFolder, "m/sub"), Relist("m", "k"), On(Op::kTakeListedFolder, "m/sub"),
        On(Op::kTakeListedFolder, "k/sub"), On(Op::kListFolder, "p"), After(Op::kQueueListed, 0),
        On(Op::kTakeListedFolder, "p")}},
      {"an overflow after the listed files and held move-outs, alone in its read",
       {Push(1, false, "a"), On(Op::kList, "n/f"), Hold(true, "h", 9, 60), After(Op::kOverflow, 0),
        Push(1, false, "b"), kReadStep, kReadStep, kReadStep}},
  };
  for (const auto& row : rows) Apply(row.steps, row.name);
}

// Random sequences over a few names, folders and cookies: the queue does
// what the reference does, step by step.
TEST(ChangeQueueTest, RandomSequencesAgainstTheReferenceQueue) {
  // a/b lies below a, while c-1 merely begins with the text of c. In byte order c-1/f0 also falls
  // between c and c/f0, so names under c are not next to c itself.
  const std::vector<std::string> folders{"a", "a/b", "c", "c-1"};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    // A plain remainder instead of a library distribution, whose results may differ between
    // standard libraries; a seed named in a failure gives the same steps elsewhere.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<Step> steps;
    int files = 0;
    for (int i = 0; i < 60; ++i) {
      Step s;
      s.op = static_cast<Op>(pick(static_cast<std::size_t>(Op::kCount)));
      const std::string& folder = folders[pick(folders.size())];
      // A third of the names are the folder itself and the rest one of four files, so steps often
      // meet the same name.
      s.name = pick(3) == 0 ? folder : folder + "/f" + std::to_string(pick(4));
      s.isDir = pick(2) == 0;
      s.action = 1 + static_cast<std::uint32_t>(pick(3));
      s.cookie = 1 + static_cast<std::uint32_t>(pick(3));
      s.wd = 1 + static_cast<int>(pick(6));
      // From 0 to 7 ms a step, so a release finds some move-outs due and others still waiting.
      s.advanceMs = static_cast<int>(pick(8));
      // A listing finds each file once: names never repeat among listed files.
      if (s.op == Op::kList) s.name = folder + "/l" + std::to_string(++files);
      if (s.op == Op::kRelist) {
        s.name = folder;
        // Shares the counter with the listed files, so a new folder name never meets an earlier
        // one and listed names stay unique after a rename.
        s.to = "r" + std::to_string(++files);
      }
      if (s.op == Op::kHold || s.op == Op::kDropFileChanges) s.name = folder;
      steps.push_back(s);
    }
    Apply(steps, "seed " + std::to_string(seed));
    // Stops at the first failing seed, so the output shows one sequence to follow.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace pexa::win::dirchange::queue_test
