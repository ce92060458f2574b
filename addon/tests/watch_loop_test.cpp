#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_change_source.h"
#include "kit/async_scope.h"
#include "kit/events.h"
#include "kit/io_service.h"
#include "kit/static_thread_pool.h"
#include "kit_test_support.h"
#include "module/runtime.h"
#include "pexa/win/io_faults.h"
#include "watch/watch_core.h"

// The two watch loops over handles whose reads the test completes: what a
// read's records become, the overflow record, and the close, after which the
// loops end, every task lets go of the watch and nothing is delivered.

namespace mardel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChangeRecords;
using testing::FakeSource;

struct ErrorRecord {
  std::int32_t code;
  std::string codeText;
};

struct Sample {
  std::string category;
  std::int32_t code;
  std::string message;
  bool operator==(const Sample&) const = default;
};

// Records what the loops hand to script; every open gets a fresh fake.
class RecordingWatch final : public WatchCore {
 public:
  using WatchCore::WatchCore;

  void ReportWatchError(std::int32_t code, std::string, std::string codeText) override {
    std::lock_guard lock(mutex);
    errors.push_back({code, std::move(codeText)});
  }
  kit::task<void> NotifyWatchReady() override {
    if (duringReady) duringReady();
    readyCalls.fetch_add(1);
    co_return;
  }
  kit::task<void> FlushWatchEvents() override {
    auto self = std::static_pointer_cast<RecordingWatch>(shared_from_this());
    co_await self->runtime.pool->Schedule();
    std::vector<std::shared_ptr<WatchEvent>> taken = self->TakeEvents();
    if (taken.empty() || !self->running.load()) co_return;
    std::lock_guard lock(self->mutex);
    for (const auto& e : taken) {
      delivered.push_back(e->info.relativePath + " " + e->ActionName());
      deliveredBy.push_back(flushes);
      if (e->info.readable) readablePaths.push_back(e->info.relativePath);
    }
    ++flushes;
  }
  void CallError(std::string message) override {
    std::lock_guard lock(mutex);
    callErrors.push_back(std::move(message));
  }
  void Report(std::string category, std::uint64_t, std::int32_t code,
              std::string message) override {
    std::lock_guard lock(mutex);
    samples.push_back({std::move(category), code, std::move(message)});
  }
  // A fake handle on the root, or error 2 while the root folder does not
  // exist (or `missingOpens` says so).
  std::shared_ptr<ChangeSource> OpenRoot(std::uint32_t& error, std::uint32_t filter) override {
    if (realHandles) return WatchCore::OpenRoot(error, filter);
    if (missingOpens.fetch_sub(1) > 0 || !fs::is_directory(root)) {
      error = 2;
      return nullptr;
    }
    auto source = std::make_shared<FakeSource>(runtime.io);
    source->bindError = bindError.load();
    source->identity = {1, rootInode.load()};
    std::lock_guard lock(mutex);
    sources.push_back(source);
    return source;
  }

  // The folder the fake handles find: `rootInode` while the root folder
  // exists (as the fake handles say).
  // With `answerBeforeHold` a held look answers what it found before it
  // waited (a status query that returns late).
  std::optional<pexa::win::FolderIdentity> LookAtRoot() override {
    std::optional<pexa::win::FolderIdentity> early;
    if (answerBeforeHold.load()) early = FoundAtRoot();
    {
      std::unique_lock lock(lookMutex_);
      if (holdLooks_) {
        heldLooks.fetch_add(1);
        lookReleased_.wait(lock, [this] { return !holdLooks_; });
      }
    }
    if (answerBeforeHold.load()) return early;
    return FoundAtRoot();
  }
  std::optional<pexa::win::FolderIdentity> FoundAtRoot() {
    if (realHandles) return WatchCore::LookAtRoot();
    if (!fs::is_directory(root)) return std::nullopt;
    return pexa::win::FolderIdentity{1, rootInode.load()};
  }

  // The handle of loop `loop` (0 files, 1 folder names) with a read pending.
  std::shared_ptr<FakeSource> Pending(int loop) {
    constexpr std::uint32_t kFilter[2] = {0x11D, 0x2};
    std::lock_guard lock(mutex);
    for (const auto& s : sources) {
      if (!s->Closed() && s->started.load() > s->completions.load() &&
          s->filter.load() == kFilter[loop]) {
        return s;
      }
    }
    return nullptr;
  }
  // Reads started on every handle so far.
  int ReadsStarted() {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& s : sources) n += s->started.load();
    return n;
  }
  std::vector<std::string> Delivered() {
    std::lock_guard lock(mutex);
    return delivered;
  }
  std::vector<ErrorRecord> Errors() {
    std::lock_guard lock(mutex);
    return errors;
  }
  std::vector<Sample> Samples() {
    std::lock_guard lock(mutex);
    return samples;
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<FakeSource>> sources;  // guarded
  std::vector<std::string> delivered;                // guarded
  std::vector<int> deliveredBy;                      // guarded: the flush of each
  std::vector<std::string> readablePaths;            // guarded: of the readable events
  int flushes = 0;                                   // guarded: flushes that delivered
  std::vector<ErrorRecord> errors;                   // guarded
  std::vector<Sample> samples;                       // guarded
  std::vector<std::string> callErrors;               // guarded
  std::atomic<int> readyCalls{0};
  std::function<void()> duringReady;        // runs inside the ready notice
  bool realHandles = false;                 // inotify handles instead of fakes
  std::atomic<int> missingOpens{0};         // opens that fail as if the root were gone
  std::atomic<std::uint32_t> bindError{0};  // of the handles opened from now on
  std::atomic<std::uint64_t> rootInode{0};  // the root those handles find
  std::atomic<int> heldLooks{0};            // looks that waited in HoldLooks
  std::atomic<bool> answerBeforeHold{false};

  // While held, every look at the root waits (a file system that does not
  // answer).
  void HoldLooks(bool hold) {
    {
      std::lock_guard lock(lookMutex_);
      holdLooks_ = hold;
    }
    lookReleased_.notify_all();
  }

 private:
  std::mutex lookMutex_;
  std::condition_variable lookReleased_;
  bool holdLooks_ = false;  // guarded by lookMutex_

 public:
};

class WatchLoopTest : public ::testing::Test {
 protected:
  WatchLoopTest() : loop_([this] { io_.ProcessEvents(); }) {
    root_ = fs::temp_directory_path() / ("mardel_watch_loop_" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  ~WatchLoopTest() override {
    // Everything spawned has ended (each test joins), so the pool and the
    // loop go in the runtime's cleanup order.
    pool_.RefuseWork();
    io_.Stop();
    io_.WaitUntilOutOfLoop();
    pool_.RequestStop();
    pool_.Join();
    loop_.join();
    fs::remove_all(root_);
  }

  WatchRuntime Runtime() {
    WatchRuntime r;
    r.io = &io_;
    r.pool = &pool_;
    r.spawn = [this](kit::task<void> work) {
      scope_->Spawn(ScheduleOnPool(pool_, std::move(work)), pool_.GetExecutor());
    };
    r.fill.report = [this](std::string, std::uint64_t, std::int32_t, std::string) {
      const std::size_t n = queries_.fetch_add(1) + 1;
      if (afterQuery_) afterQuery_(n);
    };
    r.fill.retryWait = [this]() -> kit::task<void> { return PassGateThenHop(retryGate_, pool_); };
    return r;
  }
  static kit::task<void> PassGateThenHop(kit::ManualResetEvent& gate, kit::StaticThreadPool& pool) {
    co_await gate.Wait();
    co_await pool.Schedule();
  }

  // A watch with both loops started.
  std::shared_ptr<RecordingWatch> Start(bool realHandles = false) {
    auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
    watch->realHandles = realHandles;
    for (int loop = 0; loop < 2; ++loop) {
      scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
    }
    return watch;
  }

  // What the close function does, then the end of every task: the loops
  // have ended, no task holds the watch, and no loop failed.
  void CloseAndJoin(std::shared_ptr<RecordingWatch>& watch) {
    watch->running.store(false);
    watch->CancelPendingReads();
    watch->wake[0].Set();
    watch->wake[1].Set();
    {
      std::lock_guard lock(watch->mutex);
      EXPECT_TRUE(watch->callErrors.empty());
    }
    std::weak_ptr<RecordingWatch> weak = watch;
    watch.reset();
    testing::RunSync(scope_->Join(), pool_.GetExecutor());
    scope_ = std::make_shared<kit::AsyncScope>();
    EXPECT_TRUE(weak.expired()) << "a task still holds the watch after the close";
  }

  void Touch(const std::string& rel) { std::ofstream(root_ / rel) << "x"; }

  kit::IoService io_;
  std::thread loop_;
  kit::StaticThreadPool pool_{4};
  std::shared_ptr<kit::AsyncScope> scope_ = std::make_shared<kit::AsyncScope>();
  fs::path root_;
  std::atomic<std::size_t> queries_{0};    // file information queries of record tasks
  std::function<void(std::size_t)> afterQuery_;  // runs after the n-th query
  kit::ManualResetEvent retryGate_{true};  // a retry waits here while it is reset
};

TEST_F(WatchLoopTest, ARecordOfEachLoopBecomesItsEventAndAnEmptyReadAnOverflowRecord) {
  Touch("a.txt");
  fs::create_directories(root_ / "d");
  auto watch = Start();
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  EXPECT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));

  ASSERT_TRUE(watch->Pending(0)->Complete(0, ChangeRecords({{1, u"a.txt"}, {3, u"a.txt"}})));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(1) != nullptr; }));
  ASSERT_TRUE(watch->Pending(1)->Complete(0, ChangeRecords({{1, u"d"}})));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Delivered().size() == 3; }));
  auto delivered = watch->Delivered();
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, (std::vector<std::string>{"a.txt add", "a.txt change", "d addDir"}));

  // A 0-byte read: the kernel lost changes; the loop reads on.
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) != nullptr; }));
  ASSERT_TRUE(watch->Pending(0)->Complete(0, {}));
  ASSERT_TRUE(testing::Eventually([&] { return !watch->Errors().empty(); }));
  EXPECT_EQ(watch->Errors()[0].code, 1022);
  EXPECT_EQ(watch->Errors()[0].codeText, "OVERFLOW");
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) != nullptr; }));

  CloseAndJoin(watch);
}

// The ready callback may change the tree at once (a file written in it): no
// loop reads while the callback runs, so no record of its changes is read, nor
// its file's information taken, before it has returned.
TEST_F(WatchLoopTest, NoLoopReadsWhileTheReadyNoticeRuns) {
  Touch("w.txt");
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  RecordingWatch* w = watch.get();
  std::atomic<int> readsDuringReady{-1};
  w->duringReady = [w, &readsDuringReady] {
    // The loop that opened first has come to its reads, or to its wait; a
    // read it were to issue now would start within the bound below.
    if (!testing::Eventually([w] { return w->PendingReadSources() >= 1; })) return;
    testing::Eventually([w] { return w->ReadsStarted() > 0; }, 200ms);
    readsDuringReady.store(w->ReadsStarted());
  };
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));
  EXPECT_EQ(readsDuringReady.load(), 0);
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  ASSERT_TRUE(watch->Pending(0)->Complete(0, ChangeRecords({{1, u"w.txt"}, {3, u"w.txt"}})));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Delivered().size() == 2; }));
  CloseAndJoin(watch);
}

// The close comes while the loop that opened first still waits for the other
// loop's ready notice: the cancelled wait ends that loop, and both end.
TEST_F(WatchLoopTest, AWatchClosedWhileALoopWaitsForTheReadyNoticeEnds) {
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  RecordingWatch* w = watch.get();
  std::atomic<bool> waiting{false};
  std::atomic<bool> closed{false};
  w->duringReady = [w, &waiting, &closed] {
    waiting.store(testing::Eventually([w] { return w->PendingReadSources() >= 1; }));
    testing::Eventually([&closed] { return closed.load(); });
  };
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] { return waiting.load(); }));
  watch->running.store(false);
  watch->CancelPendingReads();
  closed.store(true);
  CloseAndJoin(watch);
}

// Under AddressSanitizer: reads full of records complete just before the
// watch is closed; the loops end and the watch is freed while its record
// tasks were still filling and queueing, with nothing touching its event
// queue afterwards.
TEST_F(WatchLoopTest, AClosedWatchIsFreedWhileItsRecordsAreInFlight) {
  std::vector<std::pair<std::uint32_t, std::u16string>> records;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i);
    Touch(name);
    records.push_back({1, std::u16string(name.begin(), name.end())});
  }
  const std::vector<std::byte> bytes = ChangeRecords(records);
  for (int round = 0; round < 30; ++round) {
    auto watch = Start();
    ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
    ASSERT_TRUE(watch->Pending(0)->Complete(0, bytes));
    if (round % 3 == 0) {
      // Some of it delivered before the close.
      ASSERT_TRUE(testing::Eventually([&] { return !watch->Delivered().empty(); }));
    }
    CloseAndJoin(watch);
  }
}

// A record still being read when its batch's other records are done (its
// first query failed and waits to be tried again), and a later batch read and
// filled meanwhile: the late record is delivered once read, never left for a
// later change to flush, and the later batch does not go out ahead of it.
TEST_F(WatchLoopTest, ARecordReadLateGoesOutNoLaterThanTheBatchesReadAfterIt) {
  Touch("late.txt");
  Touch("beside.txt");
  Touch("after.txt");
  auto watch = Start();
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  retryGate_.Reset();
  pexa::win::InjectIoFault(pexa::win::IoCall::Stat, "late.txt", 1, EBUSY);
  ASSERT_TRUE(
      watch->Pending(0)->Complete(0, ChangeRecords({{1, u"late.txt"}, {1, u"beside.txt"}})));
  ASSERT_TRUE(testing::Eventually([&] { return queries_.load() == 2; }));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) != nullptr; }));
  ASSERT_TRUE(watch->Pending(0)->Complete(0, ChangeRecords({{1, u"after.txt"}})));
  ASSERT_TRUE(testing::Eventually([&] { return queries_.load() == 3; }));
  retryGate_.Set();

  ASSERT_TRUE(testing::Eventually([&] { return watch->Delivered().size() == 3; }));
  std::map<std::string, int> flushOf;
  {
    std::lock_guard lock(watch->mutex);
    for (std::size_t i = 0; i < watch->delivered.size(); ++i)
      flushOf[watch->delivered[i]] = watch->deliveredBy[i];
  }
  ASSERT_EQ(flushOf.size(), 3u);
  EXPECT_LE(flushOf.at("late.txt add"), flushOf.at("after.txt add"));
  EXPECT_LE(flushOf.at("beside.txt add"), flushOf.at("after.txt add"));
  CloseAndJoin(watch);
}

// A batch's files of one folder are queried relative to the folder; renamed
// while they are (here right after the first query), the names are stale and
// their queries would describe the files under the folder's new name: none
// of the events queried after the rename is readable, as when each is
// queried by its own path.
TEST_F(WatchLoopTest, AFolderRenamedWhileItsFilesAreQueriedLeavesTheirEventsUnreadable) {
  fs::create_directories(root_ / "d");
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "e.txt", "f.txt"};
  for (const std::string& n : names) Touch("d/" + n);
  auto watch = Start();
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  afterQuery_ = [this](std::size_t n) {
    if (n == 1) fs::rename(root_ / "d", root_ / "d2");
  };
  ASSERT_TRUE(watch->Pending(0)->Complete(
      0, ChangeRecords({{1, u"d/a.txt"}, {1, u"d/b.txt"}, {3, u"d/b.txt"}, {1, u"d/c.txt"},
                        {1, u"d/e.txt"}, {1, u"d/f.txt"}})));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Delivered().size() == 6; }));
  {
    std::lock_guard lock(watch->mutex);
    EXPECT_LE(watch->readablePaths.size(), 1u) << ::testing::PrintToString(watch->readablePaths);
  }
  afterQuery_ = nullptr;
  CloseAndJoin(watch);
}

// Both loops find the root missing, but it exists again before the root poll
// has looked (no poll here at all): the loops wake themselves and open it. A
// loop whose open began before the other loop found the root missing cannot
// tell which folder its handle is on: it opens again, and the ready notice
// that follows its new handle may be a second one.
TEST_F(WatchLoopTest, ARootBackBeforeThePollLooksIsOpenedAgain) {
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  watch->missingOpens = 2;
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() >= 1; }));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  const auto errors = watch->Errors();
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0].codeText, "REMOVED");
  CloseAndJoin(watch);
}

// A root made after both loops parked for it, with no root poll at all (as
// when the poll's first look came only after the root was made, which it
// reports as no change): the parked loops look for it themselves and open it.
TEST_F(WatchLoopTest, ARootMadeAfterTheLoopsParkedIsOpenedWithoutThePoll) {
  const fs::path later = root_ / "made-later";
  WatchRuntime runtime = Runtime();
  runtime.rootLookInterval = 5ms;
  auto watch = std::make_shared<RecordingWatch>(later.string(), WatchOptions{}, runtime);
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] { return watch->Errors().size() == 2; }));
  fs::create_directories(later);
  ASSERT_TRUE(testing::Eventually(
      [&] { return watch->Pending(0) && watch->Pending(1) && watch->readyCalls.load() == 1; }));
  EXPECT_EQ(watch->Errors().size(), 2u);
  CloseAndJoin(watch);
}

// A root that does not exist: each loop's open fails once with 2 (also when
// the root poll found the root missing before the loops started), raises
// REMOVED and waits, with no further open, until the poll wakes it.
TEST_F(WatchLoopTest, AMissingRootFailsOneOpenPerLoopThenWaitsForThePoll) {
  const Sample failed{"CreateFileW(WatchLoop)", 2, "WatchLoop"};
  const Sample opened{"CreateFileW(WatchLoop)", 0, ""};
  for (const bool pollFirst : {false, true}) {
    SCOPED_TRACE(pollFirst ? "the poll found it missing first" : "the loops find it missing");
    const fs::path later = root_ / (pollFirst ? "polled" : "later");
    auto watch = std::make_shared<RecordingWatch>(later.string(), WatchOptions{}, Runtime());
    if (pollFirst) watch->OnRootLook(std::nullopt);
    for (int loop = 0; loop < 2; ++loop) {
      scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
    }
    ASSERT_TRUE(testing::Eventually([&] { return watch->Errors().size() == 2; }));
    for (const ErrorRecord& e : watch->Errors()) {
      EXPECT_EQ(e.code, 17);
      EXPECT_EQ(e.codeText, "REMOVED");
    }
    EXPECT_EQ(watch->Samples(), (std::vector<Sample>{failed, failed}));

    // What the poll does once it sees the root.
    fs::create_directories(later);
    watch->OnRootLook(watch->LookAtRoot());
    // A loop's read is issued before it raises the ready notice.
    ASSERT_TRUE(testing::Eventually(
        [&] { return watch->Pending(0) && watch->Pending(1) && watch->readyCalls.load() == 1; }));
    EXPECT_EQ(watch->Samples(), (std::vector<Sample>{failed, failed, opened, opened}));
    EXPECT_EQ(watch->Errors().size(), 2u);
    CloseAndJoin(watch);
  }
}

// Over real handles: folders made with `mkdir -p` and files written into them
// at once, round after round. A file may be written before its folder's watch
// exists; the walk of the new folder then finds it. Every folder gets its
// addDir and every file its add, one way or the other.
TEST_F(WatchLoopTest, MkdirPWithFilesAtOnceMissesNothing) {
  auto watch = Start(true);
  ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));
  constexpr int kRounds = 1000;
  std::set<std::string> expected;
  for (int round = 0; round < kRounds; ++round) {
    const std::string top = "r" + std::to_string(round);
    fs::create_directories(root_ / top / "b" / "c");
    for (const std::string& folder : {top, top + "/b", top + "/b/c"}) {
      Touch(folder + "/f.txt");
      expected.insert(folder + " addDir");
      expected.insert(folder + "/f.txt add");
    }
  }
  std::set<std::string> missing;
  // Polls what arrived for as long as the loops work on: a loaded machine is
  // slow, not stuck. A read's events are delivered together once all its
  // records are handled, and one read may hold every folder of the 1000
  // rounds, so progress is counted in deliveries and in the record tasks'
  // file queries; 20 s with neither ends the wait.
  std::size_t lastCount = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    const std::vector<std::string> delivered = watch->Delivered();
    const std::set<std::string> seen(delivered.begin(), delivered.end());
    missing.clear();
    std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(),
                        std::inserter(missing, missing.end()));
    const std::size_t count = delivered.size() + queries_.load();
    if (count != lastCount) {
      lastCount = count;
      lastProgress = std::chrono::steady_clock::now();
    }
    if (missing.empty() || std::chrono::steady_clock::now() - lastProgress > 20s) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << *missing.begin();
  EXPECT_TRUE(watch->Errors().empty());
  CloseAndJoin(watch);
}

// Over real handles: the root removed, or moved away, and made again at once,
// before anything polls it. The failed read of the old handle is seen: the
// loops close it and open the new folder (ready again), and what is written
// there is reported. A root moved away is a removed root (REMOVED), and what
// happens in the moved tree is no longer reported under the root's path.
TEST_F(WatchLoopTest, ARootRemovedOrMovedAwayAndMadeAgainAtOnceIsWatchedAgain) {
  struct Case {
    const char* name;
    bool moved;
  };
  const fs::path moved = root_.string() + ".old";
  for (const Case c : {Case{"removed", false}, Case{"moved away", true}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories(root_ / "sub");
    auto watch = Start(true);
    ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));
    if (c.moved) {
      fs::rename(root_, moved);
    } else {
      fs::remove_all(root_);
    }
    fs::create_directories(root_);
    // Ready again once both loops read the new folder (once per loop when
    // they reopen it one after the other).
    ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() >= 2; }))
        << "the new root is never opened";
    if (c.moved) std::ofstream(moved / "sub" / "stale.txt") << "x";
    // The loops reopen one after the other; a new folder that took the old
    // one's inode number cannot be told from it, so the second ready notice
    // may come before the file loop watches the new root: a new file each
    // round until one is reported.
    int round = 0;
    ASSERT_TRUE(testing::Eventually([&] {
      Touch("fresh" + std::to_string(round++) + ".txt");
      const auto d = watch->Delivered();
      return std::any_of(d.begin(), d.end(), [](const std::string& e) {
        return e.starts_with("fresh") && e.ends_with(".txt add");
      });
    }));
    for (const std::string& d : watch->Delivered()) EXPECT_EQ(d.find("stale"), std::string::npos);
    const auto errors = watch->Errors();
    for (const ErrorRecord& e : errors) EXPECT_EQ(e.codeText, "REMOVED");
    if (c.moved) {
      EXPECT_GE(errors.size(), 1u);
    }
    CloseAndJoin(watch);
    fs::remove_all(moved);
    fs::remove_all(root_);
  }
}

// The root comes to lead to another folder (a file system mounted on it): the
// folder-name loop's read fails and it opens the new folder while the file
// loop still holds its handle on the old one. That handle is left at once
// (the file loop's read is cancelled), both loops open the new folder, and
// the ready notice comes once both do, so once it has come a file written at
// the root is reported; it comes once.
TEST_F(WatchLoopTest, TheReadyNoticeAfterTheRootLeadsElsewhereWaitsForBothNewHandles) {
  Touch("after.txt");
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  watch->rootInode = 10;
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));
  const std::shared_ptr<FakeSource> stale = watch->Pending(0);

  watch->rootInode = 20;
  ASSERT_TRUE(watch->Pending(1)->Complete(5, {}));
  ASSERT_TRUE(testing::Eventually([&] {
    const auto now = watch->Pending(0);
    return now && now != stale && watch->Pending(1) && watch->readyCalls.load() == 2;
  }));
  EXPECT_TRUE(stale->Closed());
  EXPECT_EQ(watch->Pending(0)->RootIdentity().second, 20u);
  EXPECT_EQ(watch->Pending(1)->RootIdentity().second, 20u);
  ASSERT_TRUE(watch->Pending(0)->Complete(0, ChangeRecords({{1, u"after.txt"}})));
  ASSERT_TRUE(testing::Eventually([&] { return watch->Delivered().size() == 1; }));
  EXPECT_EQ(watch->Delivered()[0], "after.txt add");
  EXPECT_EQ(watch->readyCalls.load(), 2);
  CloseAndJoin(watch);
}

// The root poll finds the root leading elsewhere while the ready notice runs:
// the loop that raised it holds no pending read then, the other loop only its
// wait. Both leave the old folder and open the new one ("REMOVED" is raised
// by the loop that finds the root still marked missing), and the ready notice
// comes again; none goes on reading the folder left.
TEST_F(WatchLoopTest, ARootFoundElsewhereWhileNoReadIsPendingSendsBothLoopsToTheNewOne) {
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  RecordingWatch* w = watch.get();
  watch->rootInode = 10;
  w->duringReady = [w] {
    if (w->readyCalls.load() != 0) return;
    if (!testing::Eventually([w] { return w->PendingReadSources() >= 1; })) return;
    w->rootInode = 20;
    w->OnRootLook(pexa::win::FolderIdentity{1, 20});  // as the root poll does
  };
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  const auto removed = [&] {
    int n = 0;
    for (const ErrorRecord& e : watch->Errors()) n += e.codeText == "REMOVED" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(testing::Eventually([&] { return removed() >= 1 && watch->readyCalls.load() == 2; }))
      << removed() << " REMOVED, " << watch->readyCalls.load() << " ready notices";
  ASSERT_TRUE(testing::Eventually([&] { return watch->Pending(0) && watch->Pending(1); }));
  EXPECT_EQ(watch->Pending(0)->RootIdentity().second, 20u);
  EXPECT_EQ(watch->Pending(1)->RootIdentity().second, 20u);
  CloseAndJoin(watch);
}

// The root poll hands its look to a worker: a look at the path that hangs (a
// file system that does not answer) holds up neither the poll's thread nor
// the root's life that the loops ask, and it counts once it answers.
TEST_F(WatchLoopTest, ARootLookThatHangsHoldsUpNeitherThePollNorTheRootsLife) {
  auto watch = Start();
  ASSERT_TRUE(testing::Eventually(
      [&] { return watch->Pending(0) && watch->Pending(1) && watch->readyCalls.load() == 1; }));
  watch->rootInode = 20;  // the path leads elsewhere now
  watch->HoldLooks(true);
  // The futures are ready at once unless their call waits for the look: the
  // waits only bound how long a failing case takes.
  auto poll = std::async(std::launch::async,
                         [&] { watch->HandRootLook(pexa::win::FolderIdentity{1, 20}); });
  EXPECT_EQ(poll.wait_for(10s), std::future_status::ready) << "the poll waited for the look";
  EXPECT_TRUE(testing::Eventually([&] { return watch->heldLooks.load() == 1; }));
  auto asked = std::async(std::launch::async, [&] { return watch->life.Current(); });
  EXPECT_EQ(asked.wait_for(10s), std::future_status::ready) << "the root's life waited for it";
  watch->HoldLooks(false);
  poll.wait();
  asked.wait();
  ASSERT_TRUE(testing::Eventually([&] {
    const auto files = watch->Pending(0);
    const auto names = watch->Pending(1);
    return files && names && files->RootIdentity().second == 20 &&
           names->RootIdentity().second == 20;
  }));
  CloseAndJoin(watch);
}

// A look that the root's life takes after a poll answers late, with what it
// found before the root was removed; the poll that saw the removal came
// while it was out. That poll is acted on once the late look returns: both
// loops leave their handles and tell the removal.
TEST_F(WatchLoopTest, APollWhileALookIsOutIsActedOnOnceTheLookReturns) {
  auto watch = Start();
  ASSERT_TRUE(testing::Eventually(
      [&] { return watch->Pending(0) && watch->Pending(1) && watch->readyCalls.load() == 1; }));
  watch->answerBeforeHold = true;
  watch->HoldLooks(true);
  // A poll that saw the path lead elsewhere for a moment: the root's life
  // looks again, and that look (which finds the root as it stands) is slow.
  watch->HandRootLook(pexa::win::FolderIdentity{1, 20});
  ASSERT_TRUE(testing::Eventually([&] { return watch->heldLooks.load() == 1; }));
  fs::remove_all(root_);
  watch->HandRootLook(std::nullopt);  // the next poll, while that look is out
  watch->HoldLooks(false);
  const auto removed = [&] {
    int n = 0;
    for (const ErrorRecord& e : watch->Errors()) n += e.codeText == "REMOVED" ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(testing::Eventually([&] { return removed() == 2; })) << removed() << " REMOVED";
  EXPECT_EQ(watch->heldLooks.load(), 1);
  CloseAndJoin(watch);
}

// Tying a freshly opened handle to the completion port fails: the loop ends
// with the failure's code in its error.
TEST_F(WatchLoopTest, AHandleThatCannotBeTiedToThePortEndsItsLoopWithTheCode) {
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  watch->bindError = 87;
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] {
    std::lock_guard lock(watch->mutex);
    return watch->callErrors.size() == 2;
  }));
  {
    std::lock_guard lock(watch->mutex);
    for (const std::string& e : watch->callErrors) {
      EXPECT_EQ(e,
                "std::exception in WatchLoop, the loop is closed: \n"
                "CreateIoCompletionPort failed with code 87");
    }
    watch->callErrors.clear();
  }
  EXPECT_EQ(watch->readyCalls.load(), 0);
  EXPECT_EQ(watch->openHandles.load(), 0);
  CloseAndJoin(watch);
}

// A handle that cannot be tied to the port for want of descriptors is
// closed and opened again, as a failed open is, until it can be.
TEST_F(WatchLoopTest, AHandleOutOfDescriptorsForThePortIsOpenedAgain) {
  auto watch = std::make_shared<RecordingWatch>(root_.string(), WatchOptions{}, Runtime());
  watch->bindError = 4;
  for (int loop = 0; loop < 2; ++loop) {
    scope_->Spawn(ScheduleOnPool(pool_, WatchLoop(watch, loop)), pool_.GetExecutor());
  }
  ASSERT_TRUE(testing::Eventually([&] {
    std::lock_guard lock(watch->mutex);
    return watch->sources.size() >= 4;
  }));
  watch->bindError = 0;
  ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));
  EXPECT_EQ(watch->openHandles.load(), 2);
  {
    std::lock_guard lock(watch->mutex);
    EXPECT_TRUE(watch->callErrors.empty());
    for (const auto& source : watch->sources) {
      if (source->bindError != 0) {
        EXPECT_TRUE(source->Closed());
      }
    }
  }
  CloseAndJoin(watch);
}

// Over real handles, run after run: folders made and filled at once, every
// file renamed at once and half of the new names removed. The walk of a new
// folder must report no name whose rename or removal then reaches no loop.
// Events of one read may be queued in any order, so a name counts as
// standing when it was reported present and never reported gone; the names
// standing must be the files on disk.
TEST_F(WatchLoopTest, ChurnInNewFoldersInventsAndLosesNoFile) {
  auto watch = Start(true);
  ASSERT_TRUE(testing::Eventually([&] { return watch->readyCalls.load() == 1; }));
  constexpr int kRuns = 6;
  constexpr int kFolders = 40;
  constexpr int kFiles = 50;
  std::set<std::string> onDisk;
  std::vector<std::string> invented;
  std::vector<std::string> lost;
  for (int run = 0; run < kRuns; ++run) {
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = "r" + std::to_string(run) + "-" + std::to_string(f);
      fs::create_directories(root_ / folder);
      for (int i = 0; i < kFiles; ++i) Touch(folder + "/a" + std::to_string(i));
      for (int i = 0; i < kFiles; ++i) {
        fs::rename(root_ / folder / ("a" + std::to_string(i)),
                   root_ / folder / ("b" + std::to_string(i)));
      }
      for (int i = 0; i < kFiles; i += 2) fs::remove(root_ / folder / ("b" + std::to_string(i)));
      for (int i = 1; i < kFiles; i += 2) onDisk.insert(folder + "/b" + std::to_string(i));
    }
    // The files the events leave standing, against the disk; waits while the
    // loops work on (progress in deliveries and file queries) until both
    // agree and stay so, or nothing moves for 10 s.
    std::set<std::string> standing;
    std::size_t lastCount = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
      std::set<std::string> present;
      std::set<std::string> gone;
      for (const std::string& d : watch->Delivered()) {
        const std::size_t space = d.rfind(' ');
        const std::string path = d.substr(0, space);
        const std::string action = d.substr(space + 1);
        if (action == "add" || action == "rename" || action == "change") present.insert(path);
        if (action == "unlink" || action == "renameOld") gone.insert(path);
      }
      standing.clear();
      std::set_difference(present.begin(), present.end(), gone.begin(), gone.end(),
                          std::inserter(standing, standing.end()));
      const std::size_t count = watch->Delivered().size() + queries_.load();
      const auto now = std::chrono::steady_clock::now();
      if (count != lastCount) {
        lastCount = count;
        lastProgress = now;
      }
      if ((standing == onDisk && now - lastProgress > 300ms) || now - lastProgress > 10s) break;
      std::this_thread::sleep_for(20ms);
    }
    std::set_difference(standing.begin(), standing.end(), onDisk.begin(), onDisk.end(),
                        std::back_inserter(invented));
    std::set_difference(onDisk.begin(), onDisk.end(), standing.begin(), standing.end(),
                        std::back_inserter(lost));
    if (!invented.empty() || !lost.empty()) break;
  }
  EXPECT_TRUE(invented.empty()) << invented.size() << " invented, first " << invented.front();
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost, first " << lost.front();
  EXPECT_TRUE(watch->Errors().empty());
  CloseAndJoin(watch);
}

}  // namespace
}  // namespace mardel
