#include "pexa/win/watch_root_life.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace pexa::win {
namespace {

using namespace std::chrono_literals;
using Life = WatchRootLife;

constexpr FolderIdentity kA{1, 10};
constexpr FolderIdentity kB{1, 20};
constexpr FolderIdentity kMount{2, 1};
constexpr std::optional<FolderIdentity> kNone;

// What a loop, the poll or the clock does, in the order of the rows.
enum class Do {
  kBeginOpen,     // `loop` starts to open the root
  kOpened,        // its open (begun at its last kBeginOpen) gave a handle on `at`
  kOpenFailed,    // its open failed, the root missing when `at` is none
  kFoundMissing,  // a read of its handle found the root gone
  kRootLeft,      // a read of its handle found its folder no longer the root
  kClosed,        // it closed its handle
  kLeave,         // it leaves its handle after a loss or replacement
  kLooked,        // the root poll saw `at`
  kLookIfDue,     // the clock's look for an absent root
  kAdvance,       // the fake clock moves on by `by`
};

struct Step {
  Do what;
  int loop = 0;
  std::optional<FolderIdentity> at;
  // What the path gives the looks the step makes, in order: a look more, or
  // fewer, fails the row.
  std::vector<std::optional<FolderIdentity>> looks;
  std::string expect;  // "<outcome and steps>; <state> g<generation>"
  std::chrono::milliseconds by{0};
};

struct Row {
  const char* name;
  std::vector<Step> steps;
};

const char* StateName(Life::State s) {
  switch (s) {
    case Life::State::kAbsent:
      return "absent";
    case Life::State::kOpening:
      return "opening";
    case Life::State::kOpen:
      return "open";
    case Life::State::kLost:
      return "lost";
    case Life::State::kReplaced:
      return "replaced";
  }
  return "?";
}

std::string Flags(const Life::Steps& s) {
  std::string text;
  if (s.cancel) text += " cancel";
  if (s.wake) text += " wake";
  return text;
}

// Both loops open on `at`, the pair's ready notice raised.
std::vector<Step> BothOpenOn(FolderIdentity at, const char* generation = "g0") {
  const std::string g = generation;
  return {{Do::kBeginOpen, 0, {}, {}, "-; opening " + g},
          {Do::kBeginOpen, 1, {}, {}, "-; opening " + g},
          {Do::kOpened, 0, at, {at}, "wait; opening " + g},
          {Do::kOpened, 1, at, {at}, "ready; open " + g}};
}

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

const std::vector<Row> kRows = {
    {"both handles on the root: one ready notice; a look as it stands looks no more",
     Then(BothOpenOn(kA), {{Do::kLooked, 0, kA, {}, "-; open g0"}})},
    {"a link re-pointed while the first handle opened: that handle is stale at once",
     Then({{Do::kBeginOpen, 0, {}, {}, "-; opening g0"},
           {Do::kBeginOpen, 1, {}, {}, "-; opening g0"},
           {Do::kOpened, 0, kA, {kB}, "stale cancel; opening g1"},
           {Do::kOpened, 1, kA, {}, "stale; opening g1"},
           {Do::kLeave, 0, {}, {}, "removed; opening g1"},
           {Do::kLeave, 1, {}, {}, "removed; opening g1"}},
          BothOpenOn(kB, "g1"))},
    {"a mount between the two opens: the first handle is left too",
     {{Do::kBeginOpen, 0, {}, {}, "-; opening g0"},
      {Do::kBeginOpen, 1, {}, {}, "-; opening g0"},
      {Do::kOpened, 0, kA, {kA}, "wait; opening g0"},
      {Do::kOpened, 1, kMount, {kMount}, "stale cancel; replaced g1"},
      {Do::kClosed, 0, {}, {}, "-; opening g1"},
      {Do::kLeave, 0, {}, {}, "removed; opening g1"},
      {Do::kLeave, 1, {}, {}, "removed; opening g1"}}},
    {"re-pointed after the ready notice: any look that differs counts, once",
     Then(BothOpenOn(kA), {{Do::kLooked, 0, kB, {kB}, "cancel; replaced g1"},
                           {Do::kLooked, 0, kB, {}, "-; replaced g1"},
                           {Do::kClosed, 0, {}, {}, "-; replaced g1"},
                           {Do::kClosed, 1, {}, {}, "-; opening g1"}})},
    {"a look older than the handles is taken again before it counts",
     Then(BothOpenOn(kB),
          {{Do::kLooked, 0, kA, {kB}, "-; open g0"}, {Do::kLooked, 0, kNone, {kB}, "-; open g0"}})},
    {"removed: both loops tell and park; the clock's look finds the new folder",
     Then(BothOpenOn(kA), {{Do::kLooked, 0, kNone, {kNone}, "cancel; lost g1"},
                           {Do::kFoundMissing, 1, {}, {}, "-; lost g1"},
                           {Do::kClosed, 0, {}, {}, "-; lost g1"},
                           {Do::kLeave, 0, {}, {kNone}, "removed park; lost g1"},
                           {Do::kClosed, 1, {}, {}, "-; absent g1"},
                           {Do::kLeave, 1, {}, {kNone}, "removed park; absent g1"},
                           {Do::kAdvance, 0, {}, {}, "-; absent g1", 5006ms},
                           {Do::kLookIfDue, 0, {}, {}, "-; absent g1"},
                           {Do::kAdvance, 0, {}, {}, "-; absent g1", 1ms},
                           {Do::kLookIfDue, 0, {}, {kNone}, "-; absent g1"},
                           {Do::kAdvance, 0, {}, {}, "-; absent g1", 5007ms},
                           {Do::kLookIfDue, 0, {}, {kB}, "wake; opening g1"},
                           {Do::kBeginOpen, 0, {}, {}, "-; opening g1"},
                           {Do::kBeginOpen, 1, {}, {}, "-; opening g1"},
                           {Do::kOpened, 0, kB, {kB}, "wait; opening g1"},
                           {Do::kOpened, 1, kB, {kB}, "ready; open g1"}})},
    {"a loop waiting for the notice while the other's open finds the root gone is "
     "cancelled, and the root made again as a new folder is opened by both",
     {{Do::kBeginOpen, 1, {}, {}, "-; opening g0"},
      {Do::kOpened, 1, kA, {kA}, "wait; opening g0"},
      {Do::kBeginOpen, 0, {}, {}, "-; opening g0"},
      {Do::kOpenFailed, 0, kNone, {}, "cancel; lost g1"},
      {Do::kLeave, 0, {}, {kNone}, "removed park; lost g1"},
      {Do::kLooked, 0, kB, {kB}, "wake; opening g1"},
      {Do::kClosed, 1, {}, {}, "-; opening g1"},
      {Do::kLeave, 1, {}, {}, "removed; opening g1"},
      {Do::kBeginOpen, 1, {}, {}, "-; opening g1"},
      {Do::kBeginOpen, 0, {}, {}, "-; opening g1"},
      {Do::kOpened, 1, kB, {kB}, "wait; opening g1"},
      {Do::kOpened, 0, kB, {kB}, "ready; open g1"}}},
    {"a root missing from the start: each loop's failed open tells once, then parks",
     {{Do::kBeginOpen, 0, {}, {}, "-; opening g0"},
      {Do::kOpenFailed, 0, kNone, {}, "cancel; absent g1"},
      {Do::kLeave, 0, {}, {kNone}, "removed park; absent g1"},
      {Do::kBeginOpen, 1, {}, {}, "-; absent g1"},
      {Do::kOpenFailed, 1, kNone, {}, "-; absent g1"},
      {Do::kLeave, 1, {}, {kNone}, "removed park; absent g1"},
      {Do::kLeave, 1, {}, {kNone}, "park; absent g1"}}},
    {"the poll found the root missing before the first opens: an open proves it back",
     {{Do::kLooked, 0, kNone, {kNone}, "cancel; absent g1"},
      {Do::kBeginOpen, 0, {}, {}, "-; absent g1"},
      {Do::kOpened, 0, kA, {kA}, "wait wake; opening g1"},
      {Do::kBeginOpen, 1, {}, {}, "-; opening g1"},
      {Do::kOpened, 1, kA, {kA}, "ready; open g1"}}},
    {"a root made again before anything looked: the leaving loop wakes the other",
     Then(BothOpenOn(kA), {{Do::kFoundMissing, 0, {}, {}, "cancel; lost g1"},
                           {Do::kClosed, 0, {}, {}, "-; lost g1"},
                           {Do::kClosed, 1, {}, {}, "-; absent g1"},
                           {Do::kLeave, 0, {}, {kB}, "removed wake; opening g1"},
                           {Do::kLeave, 1, {}, {}, "removed; opening g1"}})},
    {"a failed open for another reason leaves the root there; the pair waits",
     Then(BothOpenOn(kA), {{Do::kClosed, 1, {}, {}, "-; opening g0"},
                           {Do::kBeginOpen, 1, {}, {}, "-; opening g0"},
                           {Do::kOpenFailed, 1, kA, {}, "-; opening g0"},
                           {Do::kBeginOpen, 1, {}, {}, "-; opening g0"},
                           {Do::kOpened, 1, kA, {kA}, "ready; open g0"}})},
    {"the folder both handles hold deleted and made again with the same identity: both "
     "open again, nothing told; a root missing then is told by the opens",
     Then(Then(BothOpenOn(kA), {{Do::kRootLeft, 1, {}, {}, "cancel; replaced g1"},
                                {Do::kClosed, 1, {}, {}, "-; replaced g1"},
                                {Do::kLeave, 1, {}, {}, "-; replaced g1"},
                                {Do::kRootLeft, 0, {}, {}, "-; replaced g1"},
                                {Do::kClosed, 0, {}, {}, "-; opening g1"},
                                {Do::kLeave, 0, {}, {}, "-; opening g1"}}),
          Then(BothOpenOn(kA, "g1"), {{Do::kRootLeft, 0, {}, {}, "cancel; replaced g2"},
                                      {Do::kClosed, 0, {}, {}, "-; replaced g2"},
                                      {Do::kClosed, 1, {}, {}, "-; opening g2"},
                                      {Do::kBeginOpen, 0, {}, {}, "-; opening g2"},
                                      {Do::kOpenFailed, 0, kNone, {}, "cancel; absent g3"},
                                      {Do::kLeave, 0, {}, {kNone}, "removed park; absent g3"}}))},
};

class Script {
 public:
  std::optional<FolderIdentity> Look() {
    if (answers_.empty()) {
      ADD_FAILURE() << "a look the row does not expect";
      return std::nullopt;
    }
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Give(const std::vector<std::optional<FolderIdentity>>& looks) {
    answers_.assign(looks.begin(), looks.end());
  }
  std::size_t Left() const { return answers_.size(); }

 private:
  std::deque<std::optional<FolderIdentity>> answers_;
};

TEST(WatchRootLife, TransitionsInTheirExactOrder) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Script script;
    Life::Clock::time_point now{};
    Life::Services services;
    services.look = [&script] { return script.Look(); };
    services.now = [&now] { return now; };
    Life life(services);
    std::uint64_t begun[2] = {0, 0};
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      script.Give(step.looks);
      std::string outcome;
      switch (step.what) {
        case Do::kBeginOpen:
          begun[step.loop] = life.BeginOpen(step.loop);
          break;
        case Do::kOpened: {
          auto [opened, steps] = life.HandleOpened(step.loop, begun[step.loop], *step.at);
          outcome = opened == Life::Opened::kReady  ? "ready"
                    : opened == Life::Opened::kWait ? "wait"
                                                    : "stale";
          EXPECT_EQ(steps.ready, opened == Life::Opened::kReady);
          outcome += Flags(steps);
          break;
        }
        case Do::kOpenFailed:
          outcome = Flags(life.OpenFailed(step.loop, begun[step.loop], !step.at));
          break;
        case Do::kFoundMissing:
          outcome = Flags(life.FoundMissing(life.Generation() - 1));
          outcome += Flags(life.FoundMissing(life.Generation()));
          break;
        case Do::kRootLeft:
          outcome = Flags(life.RootLeft(begun[step.loop]));
          break;
        case Do::kClosed:
          life.HandleClosed(step.loop);
          break;
        case Do::kLeave: {
          const Life::Leave leave = life.LeaveHandle(step.loop);
          if (leave.removed) outcome += " removed";
          if (leave.park) outcome += " park";
          outcome += Flags(leave.steps);
          break;
        }
        case Do::kLooked:
          outcome = Flags(life.Looked(step.at));
          break;
        case Do::kLookIfDue:
          outcome = Flags(life.LookIfDue());
          break;
        case Do::kAdvance:
          now += step.by;
          break;
      }
      if (!outcome.empty() && outcome.front() == ' ') outcome.erase(0, 1);
      if (outcome.empty()) outcome = "-";
      EXPECT_EQ(
          outcome + "; " + StateName(life.Current()) + " g" + std::to_string(life.Generation()),
          step.expect);
      EXPECT_EQ(script.Left(), 0u) << "looks the row gave that were not taken";
    }
  }
}

// While the root is absent the next look is due one interval after the last;
// otherwise none is.
TEST(WatchRootLife, TheNextLookIsDueOnlyWhileTheRootIsAbsent) {
  Life::Clock::time_point now{};
  Life::Services services;
  services.look = [] { return kNone; };
  services.now = [&now] { return now; };
  services.lookInterval = 100ms;
  Life life(services);
  EXPECT_EQ(life.NextLook(), std::nullopt);
  now += 7ms;
  life.OpenFailed(0, life.BeginOpen(0), true);
  EXPECT_EQ(life.NextLook(), now + 100ms);
  now += 100ms;
  life.LookIfDue();
  EXPECT_EQ(life.NextLook(), now + 100ms);
}

// The root poll's look, once it differs from what the handles hold, is acted
// on however its looks go: taken again at once while the loops change the
// state under it (not given up), and a poll that comes while it is taken
// joins it (no look of its own, one more look of the call under way); at
// most Life::kMostLooks looks a call, the last one deciding.
TEST(WatchRootLife, APollsLookIsTakenAgainUntilItCountsAndLaterPollsJoinIt) {
  struct Look {
    std::optional<FolderIdentity> answer;
    std::function<void(Life&)> meanwhile;  // while the look is out (another thread)
  };
  struct Poll {
    std::optional<FolderIdentity> found;
    std::vector<Look> looks;  // every look the poll's call takes, in order
    std::string expect;       // "<steps>; <state> g<generation>"
  };
  struct Case {
    const char* name;
    std::vector<Poll> polls;  // after both handles opened on kA
  };
  const auto closed = [](int loop) { return [loop](Life& life) { life.HandleClosed(loop); }; };
  const auto begun = [](int loop) { return [loop](Life& life) { life.BeginOpen(loop); }; };
  const auto failedAgain = [](Life& life) { life.OpenFailed(1, life.Generation(), false); };
  // A read of a handle of a generation long gone: a change of nothing.
  const auto staleRead = [](Life& life) { life.FoundMissing(life.Generation() + 7); };
  int looksTaken = 0;
  // Another poll's look comes in: it returns at once, and takes no look.
  const auto pollComes = [&looksTaken](std::optional<FolderIdentity> found) {
    return [&looksTaken, found](Life& life) {
      const int before = looksTaken;
      EXPECT_EQ(Flags(life.Looked(found)), "");
      EXPECT_EQ(looksTaken, before) << "a poll took a look while another was out";
    };
  };
  const std::vector<Case> cases = {
      {"a loss while one loop reopens under five looks in a row",
       {{kNone,
         {{kNone, closed(1)},
          {kNone, begun(1)},
          {kNone, failedAgain},
          {kNone, begun(1)},
          {kNone, {}}},
         " cancel; lost g1"}}},
      {"a re-pointed root while reads of old handles keep changing the state",
       {{kB,
         {{kB, staleRead}, {kB, staleRead}, {kB, staleRead}, {kB, staleRead}, {kB, {}}},
         " cancel; replaced g1"}}},
      {"the root removed during a slow look that still saw it: the poll meanwhile joins",
       {{kB, {{kA, pollComes(kNone)}, {kNone, {}}}, " cancel; lost g1"},
        {kB, {{kB, {}}}, " wake; opening g1"}}},
      {"a poll that joins a look under change: one look more, then it counts",
       {{kNone, {{kNone, closed(1)}, {kNone, pollComes(kNone)}, {kNone, {}}}, " cancel; lost g1"}}},
      // Bounded: however the state goes on changing, or polls go on joining,
      // the call takes Life::kMostLooks looks, and the last one decides.
      {"a state that changes under every look: the last look the bound allows decides",
       {{kNone, std::vector<Look>(Life::kMostLooks, Look{kNone, staleRead}), " cancel; lost g1"},
        {kA, std::vector<Look>(Life::kMostLooks, Look{kA, begun(0)}), " wake; opening g1"}}},
      {"polls that join every look: the last look the bound allows decides",
       {{kB, std::vector<Look>(Life::kMostLooks, Look{kB, pollComes(kB)}),
         " cancel; replaced g1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Life::Clock::time_point now{};
    std::deque<Look> script;
    Life* self = nullptr;
    Life::Services services;
    services.now = [&now] { return now; };
    services.look = [&]() -> std::optional<FolderIdentity> {
      ++looksTaken;
      if (script.empty()) {
        ADD_FAILURE() << "a look the case does not expect";
        return kNone;
      }
      Look look = script.front();
      script.pop_front();
      if (look.meanwhile) look.meanwhile(*self);
      return look.answer;
    };
    Life life(services);
    self = &life;
    script = {{kA, {}}, {kA, {}}};
    const std::uint64_t g0 = life.BeginOpen(0);
    const std::uint64_t g1 = life.BeginOpen(1);
    life.HandleOpened(0, g0, kA);
    ASSERT_TRUE(life.HandleOpened(1, g1, kA).second.ready);
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i + 1));
      const Poll& poll = c.polls[i];
      now += services.lookInterval;
      script.assign(poll.looks.begin(), poll.looks.end());
      looksTaken = 0;
      const std::string steps = Flags(life.Looked(poll.found));
      EXPECT_EQ(steps + "; " + StateName(life.Current()) + " g" + std::to_string(life.Generation()),
                poll.expect);
      EXPECT_EQ(looksTaken, static_cast<int>(poll.looks.size()));
    }
  }
}

// A look that blocks (a status query on a hung file system) holds no lock:
// while it is taken, another thread changes the root's life without waiting
// for it, and what the look then found counts only against the state as it
// is once the look returns.
TEST(WatchRootLife, ALookHoldsNoLockAndCountsOnlyForTheStateItWasTakenFor) {
  struct Case {
    const char* name;
    std::function<void(Life&)> setUp;
    std::function<std::string(Life&)> call;  // the call whose first look blocks
    std::optional<FolderIdentity> found;     // what every look finds from the call on
    std::function<void(Life&)> meanwhile;    // on another thread, inside that look
    std::string expect;
  };
  const auto bothOpenOnA = [](Life& life) {
    const std::uint64_t g0 = life.BeginOpen(0);
    const std::uint64_t g1 = life.BeginOpen(1);
    life.HandleOpened(0, g0, kA);
    life.HandleOpened(1, g1, kA);
  };
  const auto reopenBoth = [](Life& life) {
    life.HandleClosed(0);
    life.HandleClosed(1);
    const std::uint64_t g0 = life.BeginOpen(0);
    const std::uint64_t g1 = life.BeginOpen(1);
    life.HandleOpened(0, g0, kB);
    life.HandleOpened(1, g1, kB);
  };
  const auto state = [](Life& life) { life.Current(); };
  const std::vector<Case> cases = {
      {"the poll's look taken again, while both loops open the folder it finds", bothOpenOnA,
       [](Life& life) { return Flags(life.Looked(kB)); }, kB, reopenBoth, "; open g0"},
      {"the poll's look taken again, while a loop closes its handle", bothOpenOnA,
       [](Life& life) { return Flags(life.Looked(kNone)); }, kNone,
       [](Life& life) { life.HandleClosed(0); }, " cancel; lost g1"},
      {"a loop's open", [](Life& life) { life.BeginOpen(0); },
       [](Life& life) { return life.HandleOpened(0, 0, kA).first == Life::Opened::kWait
                                   ? std::string(" wait")
                                   : std::string(" other"); },
       kA, state, " wait; opening g0"},
      {"a loop that leaves its handle after a loss",
       [&](Life& life) {
         bothOpenOnA(life);
         life.FoundMissing(0);
         life.HandleClosed(0);
       },
       [](Life& life) {
         const Life::Leave leave = life.LeaveHandle(0);
         return std::string(leave.removed ? " removed" : "") + (leave.park ? " park" : "") +
                Flags(leave.steps);
       },
       kNone, state, " removed park; lost g1"},
      {"the clock's look for an absent root",
       [](Life& life) { life.OpenFailed(0, life.BeginOpen(0), true); },
       [](Life& life) { return Flags(life.LookIfDue()); }, kA, state, " wake; opening g1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FolderIdentity> answer = kA;
    bool blockNext = false;
    std::future<void> other;
    bool held = false;
    Life::Clock::time_point now{};
    Life* self = nullptr;
    Life::Services services;
    services.now = [&now] { return now; };
    services.look = [&]() -> std::optional<FolderIdentity> {
      if (!blockNext) return answer;
      blockNext = false;
      other = std::async(std::launch::async, c.meanwhile, std::ref(*self));
      // Ready at once unless the call holds the lock: the wait only bounds
      // how long a failing case takes.
      held = other.wait_for(10s) != std::future_status::ready;
      return answer;
    };
    Life life(services);
    self = &life;
    c.setUp(life);
    now += services.lookInterval;
    answer = c.found;
    blockNext = true;
    const std::string outcome = c.call(life);
    if (other.valid()) other.wait();
    EXPECT_FALSE(blockNext) << "the call took no look";
    EXPECT_FALSE(held) << "the other thread waited for the look";
    EXPECT_EQ(outcome + "; " + StateName(life.Current()) + " g" + std::to_string(life.Generation()),
              c.expect);
  }
}

}  // namespace
}  // namespace pexa::win
