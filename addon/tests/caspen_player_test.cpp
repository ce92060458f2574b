// The native media player over the SDK stand-in: its operations, the waits its
// tasks make, the flags and records of notifications, and the listener loops.
// The test thread plays the script thread.

#include "media/caspen_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit_test_support.h"
#include "media/media_text.h"
#include "media_test_support.h"
#include "scheduler_test_support.h"

namespace mardel {
namespace {

using testing::EnsureLoaded;
using testing::Eventually;
using testing::TheSandbox;

// One call of the player's report service. SetUp fills it and drops the service's fourth argument,
// a string, so no test can check that text here.
struct Record {
  std::string name;
  std::int32_t number;
  bool success;
  Dimensions dimensions;
  std::thread::id thread;
};

// What the player reported, and the facts it posted.
struct Sink {
  // Guards both vectors. The services append on whatever thread the player reports from, which may
  // be a thread that a test started to call Notify.
  std::mutex mutex;
  std::vector<Record> records;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> facts;

  // Copies the matches out in the order they came, so the caller can go through them without the
  // lock while further reports arrive.
  std::vector<Record> Named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Record> found;
    for (const auto& r : records) {
      if (r.name == name) found.push_back(r);
    }
    return found;
  }
};

// Gives the first entry with that key, or null when there is none. The pointer leads into `r`, so
// it is good only as long as that record is neither destroyed nor changed.
const DimensionValue* Field(const Record& r, const std::string& key) {
  for (const auto& [k, v] : r.dimensions) {
    if (k == key) return &v;
  }
  return nullptr;
}

// A scripted payload handed straight to Notify.
struct FakePayload {
  // Has to stay the first member: the struct is passed as a CaspenObject*, and the table is looked
  // for at the start of the object.
  const CaspenPayloadTable* table;
  std::vector<std::pair<std::string, std::string>> pairs;
};
// The entries take no captures, so they convert to plain function pointers and find their data
// through `self`. The entry that takes a key answers null for each one, so the pairs can be read
// only by index, with the count from the first entry.
const CaspenPayloadTable kFakePayloadTable = {
    {{'c', 's', 'v', 't'}, CASPEN_KIND_PAYLOAD, 0},
    [](CaspenObject* self) {
      return static_cast<std::int32_t>(reinterpret_cast<FakePayload*>(self)->pairs.size());
    },
    [](CaspenObject*, const char*) -> const char* { return nullptr; },
    [](CaspenObject* self, std::int32_t i, CaspenObject* key, CaspenObject* value) -> std::int32_t {
      auto& pairs = reinterpret_cast<FakePayload*>(self)->pairs;
      // The sign is tested before the cast, since a negative index would turn into a huge unsigned
      // one. An answer of 0 means no such pair, 1 means both texts were handed over.
      if (i < 0 || static_cast<std::size_t>(i) >= pairs.size()) return 0;
      // Key and value are receivers with tables of their own: the text goes in through the
      // receiver's `set`, not through a return value.
      auto set = [](CaspenObject* o, const std::string& t) {
        reinterpret_cast<const CaspenTextReceiverTable*>(o->table)->set(o, t.c_str());
      };
      set(key, pairs[i].first);
      set(value, pairs[i].second);
      return 1;
    },
};

// Each test gets a fresh player whose services write into `sink`. The services capture the
// fixture, so the player must be done with them before the fixture goes.
class PlayerTest : public testing::SchedulerTest {
 protected:
  void SetUp() override {
    EnsureLoaded();
    PlayerServices services;
    services.scheduler = &scheduler;
    services.report = [this](std::string name, std::int32_t number, bool success, std::string,
                             Dimensions dimensions) {
      std::lock_guard lock(sink.mutex);
      sink.records.push_back(
          {std::move(name), number, success, std::move(dimensions), std::this_thread::get_id()});
    };
    services.fact = [this](std::string category, std::map<std::string, std::string> fields) {
      std::lock_guard lock(sink.mutex);
      sink.facts.emplace_back(std::move(category), std::move(fields));
    };
    services.runOnScriptThread = [this](std::move_only_function<void()> fn) {
      runtime.RunOnScriptThread(std::move(fn));
    };
    player = CaspenPlayer::Create(std::move(services));
    // Cleared after Create, so the recorded calls begin with those the test itself causes. Tests
    // that count entries or pick calls by position depend on it.
    TheSandbox().ClearCalls();
  }
  // `player` is null when SetUp stopped early. Dispose comes before the reset because a listener
  // task holds its own shared pointer, so dropping this one alone might not end the player. Tests
  // that have already disposed it rely on a second Dispose doing nothing.
  void TearDown() override {
    if (player) player->Dispose();
    player.reset();
    RunLoop();
  }

  // Runs the script thread's loop until `condition` holds.
  void RunUntil(const std::function<bool()>& condition) {
    // The loop is polled without blocking, so a condition that another thread fulfils is noticed
    // too. Passing the deadline is a fatal failure, but it returns only from this helper: the
    // calling test goes on with its next line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
      uv_run(&loop, UV_RUN_NOWAIT);
      std::this_thread::yield();
    }
  }

  // With no name it lists every recorded call, in the order made.
  std::vector<std::string> Entries(const char* name = nullptr) {
    std::vector<std::string> entries;
    for (const auto& call : TheSandbox().Calls()) {
      auto entry = call["entry"].get<std::string>();
      if (name == nullptr || entry == name) entries.push_back(entry);
    }
    return entries;
  }

  Sink sink;
  // Declared after `sink`, and so destroyed before it: the services never outlive the records they
  // append to.
  std::shared_ptr<CaspenPlayer> player;
  const std::thread::id scriptThread = std::this_thread::get_id();
};

// One awaited status, and the thread the task resumed on.
struct Outcome {
  // Written last by Await and read first by the tests. Status and thread are plain fields, and
  // only a reader that has seen `done` true may read them while the task could be on another
  // thread.
  std::atomic<bool> done{false};
  std::int32_t status = 0;
  std::thread::id thread;
};

// Holds the outcome by reference, so the outcome must live until the task ends. If `work` throws,
// `done` stays false.
kit::task<void> Await(kit::task<std::int32_t> work, Outcome& outcome) {
  outcome.status = co_await std::move(work);
  outcome.thread = std::this_thread::get_id();
  outcome.done = true;
}

// --- operations -------------------------------------------------------------------

TEST_F(PlayerTest, PrepareCreatesAnInstanceOnceAndCompletesOnTheSdkThread) {
  Outcome first, second;
  Spawn(Await(player->Prepare("standin:?prepare_ms=10&duration_ms=900", {}), first));
  ASSERT_TRUE(Eventually([&] { return first.done.load(); }));
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.thread, scriptThread);
  // A second Prepare on the same player reuses its instance, which is why one creation record and
  // one create call are expected below.
  Spawn(Await(player->Prepare("standin:?duration_ms=900", {}), second));
  ASSERT_TRUE(Eventually([&] { return second.done.load(); }));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(player->GetDuration(), 900);
  auto created = sink.Named("CreateUniqueMediaPlayer");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0].success);
  EXPECT_EQ(Entries("createMediaPlayerC").size(), 1u);
  // Instance options, then the data source's own options.
  const auto calls = TheSandbox().Calls();
  // Fixed positions in the list of calls since SetUp cleared it: a further SDK call made before
  // these would shift all three indexes.
  EXPECT_EQ(calls[1]["args"], nlohmann::json::parse(R"(["rw.instance.enable_audio_mode","1"])"));
  EXPECT_EQ(calls[2]["args"],
            nlohmann::json::parse(R"(["rw.instance.add_stat","b_type=9&b_stype=900"])"));
  EXPECT_EQ(calls[3]["source"].back(),
            nlohmann::json::parse(R"(["option","rw.instance.non_platform_thread_callback","1"])"));
}

TEST_F(PlayerTest, APrepareErrorIsAnsweredAndKeptUntilAFreshInstance) {
  Outcome failed, again, played;
  Spawn(Await(player->Prepare("standin:?prepare_error=-38", {}), failed));
  ASSERT_TRUE(Eventually([&] { return failed.done.load(); }));
  EXPECT_EQ(failed.status, -38);
  auto errors = sink.Named("CaspenError");
  ASSERT_EQ(errors.size(), 1u);
  // The error code does not travel in the record's number, which stays 0, but in the dimension c2.
  EXPECT_EQ(errors[0].number, 0);
  EXPECT_FALSE(errors[0].success);
  EXPECT_EQ(*Field(errors[0], "c2"), DimensionValue{-38});
  // The same instance answers the error at once, without a prepared notification.
  Spawn(Await(player->Prepare("standin:?never_prepare=1", {}), again));
  // Checked without Eventually: the task must have ended by the time Spawn returns.
  ASSERT_TRUE(again.done.load());
  EXPECT_EQ(again.status, -38);
  // Stop drops the instance; Play makes a fresh one that plays.
  EXPECT_EQ(player->Stop(), 0);
  EXPECT_FALSE(player->HasSdkPlayer());
  Spawn(Await(player->Play("standin:?duration_ms=5000", {}), played));
  ASSERT_TRUE(Eventually([&] { return played.done.load(); }));
  EXPECT_EQ(played.status, 0);
  // One from the first Prepare and one from Play after Stop. The second Prepare adds none, as it
  // met the kept error on the same instance.
  EXPECT_EQ(sink.Named("CreateUniqueMediaPlayer").size(), 2u);
}

TEST_F(PlayerTest, PlayPreparesAndStartsFromInsideThePreparedNotification) {
  // The prepared notification comes well after Prepare has suspended, so
  // Prepare continues inside it.
  Outcome played;
  Spawn(Await(player->Play("standin:?duration_ms=5000&prepare_ms=200", {}), played));
  ASSERT_TRUE(Eventually([&] { return played.done.load(); }));
  EXPECT_EQ(played.status, 0);
  EXPECT_NE(played.thread, scriptThread);
  EXPECT_FALSE(player->Paused());
  const auto calls = TheSandbox().Calls();
  auto start =
      std::find_if(calls.begin(), calls.end(), [](auto& c) { return c["entry"] == "start"; });
  ASSERT_NE(start, calls.end());
  // The check of `played.thread` tells where the task ended; this one tells where the SDK call
  // itself was made.
  EXPECT_TRUE((*start)["own_thread"].get<bool>());
}

TEST_F(PlayerTest, FailingSdkCallsAnswerTheirStatus) {
  struct Row {
    const char* address;
    std::int32_t expected;
    bool play;
  };
  // Only Play gets as far as `start`, so the third row has to play, while the first two fail
  // within Prepare.
  const Row rows[] = {
      {"standin:?fail_entry=setDataSource:-3", -3, false},
      {"standin:?fail_entry=prepareAsync:-5", -5, false},
      {"standin:?fail_entry=start:-7", -7, true},
  };
  // All rows share one player. Row two must answer -5 and not the -3 of row one: a failed call's
  // status is not kept for the next operation, unlike an error that comes by notification.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    Outcome outcome;
    Spawn(Await(row.play ? player->Play(row.address, {}) : player->Prepare(row.address, {}),
                outcome));
    ASSERT_TRUE(Eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.status, row.expected);
  }
}

TEST_F(PlayerTest, AnAbandonedWaitIsNeverResumed) {
  // prepareAsync fails after the wait started, and the prepared notification
  // still comes: the finished task's frame must not be touched.
  for (int i = 0; i < 20; ++i) {
    // Lives for one round only, so a late notification that resumed the ended task would work on a
    // dead frame and a dead outcome. Twenty rounds give the two threads more chances to meet that
    // way.
    Outcome outcome;
    Spawn(Await(player->Prepare("standin:?fail_entry=prepareAsync:-5&notify_after_fail=1", {}),
                outcome));
    ASSERT_TRUE(Eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.status, -5);
  }
  // The late notifications arrive and find no waiter.
  Outcome after;
  Spawn(Await(player->Prepare("standin:?duration_ms=10", {}), after));
  ASSERT_TRUE(Eventually([&] { return after.done.load(); }));
  EXPECT_EQ(after.status, 0);
}

TEST_F(PlayerTest, WithoutAnInstanceOrAfterDispose) {
  Outcome started;
  Spawn(Await(player->Start(), started));
  ASSERT_TRUE(started.done.load());
  EXPECT_EQ(started.status, -1);
  EXPECT_EQ(player->Stop(), 0);
  EXPECT_EQ(player->Reset(), 0);

  ASSERT_EQ(player->Init(), 0);
  // Read after Init, so the difference below is the work of Dispose alone. Two calls of Dispose
  // must give back one reference and release the instance once.
  const std::int32_t refs = scheduler.RefCount();
  player->Dispose();
  player->Dispose();
  EXPECT_EQ(scheduler.RefCount(), refs - 1);
  EXPECT_EQ(Entries("release").size(), 1u);
  EXPECT_TRUE(player->Disposed());
  // After Dispose the queries and commands answer -1 and the flags false, while Stop and Reset
  // still answer 0, as they did before there was an instance.
  EXPECT_EQ(player->GetCurrentPosition(), -1);
  EXPECT_EQ(player->GetDuration(), -1);
  EXPECT_EQ(player->GetPlayableDuration(), -1);
  EXPECT_EQ(player->Pause(), -1);
  EXPECT_EQ(player->SeekTo(0), -1);
  EXPECT_EQ(player->SetVolume(1, 1), -1);
  EXPECT_EQ(player->SetPlaybackSpeed("2"), -1);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_FALSE(player->IsBuffering());
  EXPECT_EQ(player->Stop(), 0);
  EXPECT_EQ(player->Reset(), 0);
}

TEST_F(PlayerTest, ResetWhoseReleaseFailsKeepsTheInstance) {
  Outcome prepared;
  Spawn(Await(player->Prepare("standin:?release_error=-1&duration_ms=100", {}), prepared));
  ASSERT_TRUE(Eventually([&] { return prepared.done.load(); }));
  EXPECT_EQ(player->Reset(), -1);
  EXPECT_TRUE(player->HasSdkPlayer());
  EXPECT_EQ(GetGlobalOption("standin.live_players"), "1");
  EXPECT_EQ(player->Reset(), 0);  // the stand-in fails only the first release
  // One from Prepare and one from the Reset that succeeded, which puts a fresh instance in place
  // of the released one.
  EXPECT_EQ(sink.Named("CreateUniqueMediaPlayer").size(), 2u);
}

// --- notifications ---------------------------------------------------------------

TEST_F(PlayerTest, NotificationsKeepTheFlags) {
  ASSERT_EQ(player->Init(), 0);
  struct Step {
    std::int32_t code, extra1;
    bool paused, buffering;
  };
  // Each step works on the state the one before it left. Code 7 pauses and leaves buffering on,
  // and 6 resumes with buffering still on; 8 and 2 pause and clear buffering as well. Information
  // 701 turns buffering on and 702 turns it off, without touching the paused flag.
  const Step steps[] = {
      {6, 0, false, false},    {200, 701, false, true}, {7, 0, true, true},
      {6, 0, false, true},     {8, 0, true, false},     {200, 701, true, true},
      {200, 702, true, false}, {6, 0, false, false},    {200, 701, false, true},
      {2, 0, true, false},
  };
  for (const Step& step : steps) {
    // Puts both numbers into one for the failure message: code 200 with 701 shows as 200701.
    SCOPED_TRACE(step.code * 1000 + step.extra1);
    player->Notify(nullptr, step.code, step.extra1, 0, nullptr);
    EXPECT_EQ(player->Paused(), step.paused);
    EXPECT_EQ(player->IsBuffering(), step.buffering);
  }
}

TEST_F(PlayerTest, AnErrorEndsTheWaitsOnExistingCodes) {
  ASSERT_EQ(player->Init(), 0);
  Outcome waiting, existing, fresh, onError;
  // Waiting on a code is what makes it an existing one. Codes 4 and 3 are known from here on,
  // while 55 is first used after the error.
  Spawn(Await(player->WaitEvent(4), waiting));
  Spawn(Await(player->WaitInfo(3), existing));
  Spawn(Await(player->WaitEvent(100), onError));
  EXPECT_FALSE(waiting.done.load());
  // The error code is the second extra, -1004, not the first. The waits are resumed inside this
  // call, so they can be checked right after it without running the loop.
  player->Notify(nullptr, 100, 1, -1004, nullptr);
  EXPECT_TRUE(player->HasError());
  EXPECT_EQ(player->ErrorCode(), -1004);
  ASSERT_TRUE(waiting.done.load());
  EXPECT_EQ(waiting.status, -1004);
  EXPECT_TRUE(existing.done.load());
  EXPECT_TRUE(onError.done.load());
  // Existing codes pass at once; code 100 itself ends unset, like a new code.
  Outcome again, hundred;
  Spawn(Await(player->WaitEvent(4), again));
  EXPECT_TRUE(again.done.load());
  Spawn(Await(player->WaitEvent(100), hundred));
  Spawn(Await(player->WaitEvent(55), fresh));
  EXPECT_FALSE(hundred.done.load());
  EXPECT_FALSE(fresh.done.load());
  // Done here and not left to TearDown: the two tasks refer to outcomes on this test's stack,
  // which are gone by then.
  player->Dispose();  // ends the two left
  EXPECT_TRUE(hundred.done.load());
  EXPECT_TRUE(fresh.done.load());
}

// Waits for `code` and then reads the position at once, on the thread that
// resumed it.
kit::task<void> PositionAfter(CaspenPlayer& player, std::int32_t code,
                              std::atomic<std::int32_t>& position) {
  co_await player.WaitEvent(code);
  position = player.GetCurrentPosition();
}

TEST_F(PlayerTest, ATaskResumedInsideACallsNotificationMayCallThePlayerAtOnce) {
  // The stand-in sends the paused notification from inside pause, on the
  // calling thread: the task it resumes calls the player before pause returns.
  Outcome played;
  Spawn(Await(player->Play("standin:?duration_ms=100000&pause_inline=1", {}), played));
  ASSERT_TRUE(Eventually([&] { return played.done.load(); }));
  ASSERT_EQ(played.status, 0);
  // Starts at -2 to differ both from a real position, which is 0 or more, and from the -1 that a
  // player without an instance answers.
  std::atomic<std::int32_t> position{-2};
  // Spawned before the pause, so the wait is already in place when the notification comes.
  Spawn(PositionAfter(*player, text::kMediaPaused, position));
  // Runs on a thread of its own so that a deadlock can be detected here instead of hanging the
  // test.
  auto paused = std::async(std::launch::async, [&] { return player->Pause(); });
  if (paused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "pause never returned: the task it resumed waits for a lock pause holds";
    std::fflush(stdout);
    // Returning would not help: the future of std::async joins its thread when destroyed, and so
    // would hang as well. _Exit need not flush the standard streams, hence the fflush before it.
    std::_Exit(1);
  }
  EXPECT_EQ(paused.get(), 0);
  // The resumed task ran inside Pause, so the position is set by the time `get` returns.
  EXPECT_GE(position.load(), 0);
  EXPECT_TRUE(player->Paused());
}

TEST(PlayerNames, EveryRowOfBothTables) {
  for (const auto& row : text::kEventNames) EXPECT_EQ(EventName(row.code), row.name);
  for (const auto& row : text::kInfoNames) EXPECT_EQ(InfoName(row.code), row.name);
  EXPECT_EQ(EventName(10000), "MEDIA_AUDIO_ROUTING_CHANGED");
  // An unlisted event gives a bare UNKNOWN, whereas an unlisted information code is written into
  // its name, as with 603 below.
  EXPECT_EQ(EventName(12), "UNKNOWN");
  EXPECT_EQ(InfoName(1), "MEDIA_INFO_UNKNOWN");
  EXPECT_EQ(InfoName(603), "MEDIA_INFO_UNKNOWN(603)");
}

TEST_F(PlayerTest, StatisticsOfInformationNotifications) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs all = {
      {"an_t3", "900"}, {"an_f_start", "400"}, {"an_ac_n", "7"}, {"a_result", "0"}, {"x", "y"}};
  struct Row {
    const char* name;
    std::int32_t info;
    std::optional<Pairs> payload;
    std::string expectedRecord;  // "" for none
    // For 602 it is endMs - startMs, 350 - 100 = 250. For 906 it is an_t3 - an_f_start, 900 - 400
    // = 500, with a missing start counted as 0, so 5 stays 5. Leading digits are enough: "12x"
    // gives 12, but "x12" gives an onNotifyError record instead.
    std::int32_t number;
    // Among the 906 rows true only where a_result is there with "0"; without that key the record
    // counts as failed.
    bool success;
    // The payload joined in key order, not in the order given. For 602 the separators inside a
    // value are replaced, so "a=b,c" becomes "a@b@c"; 906 uses colons and semicolons.
    std::string bl1;
    // For 906 this is an_ac_n as text, or "unknown" when the payload lacks it.
    std::optional<DimensionValue> c2;
    bool fact;
  };
  const Row rows[] = {
      {"602", 602, Pairs{{"startMs", "100"}, {"endMs", "350"}, {"k", "a=b,c"}}, "CaspenT3", 250,
       true, "endMs=350,k=a@b@c,startMs=100,", std::nullopt, false},
      {"906 with all keys", 906, all, "CaspenStatInfo", 500, true,
       "a_result:0;an_ac_n:7;an_f_start:400;an_t3:900;x:y;", DimensionValue{std::string("7")},
       true},
      {"906 without a_result", 906, Pairs{{"an_t3", "5"}}, "CaspenStatInfo", 5, false, "an_t3:5;",
       DimensionValue{std::string("unknown")}, true},
      {"906 with an_t3 12x", 906, Pairs{{"an_t3", "12x"}}, "CaspenStatInfo", 12, false,
       "an_t3:12x;", DimensionValue{std::string("unknown")}, true},
      {"906 with an_t3 x12", 906, Pairs{{"an_t3", "x12"}}, "onNotifyError", 0, false, "",
       std::nullopt, false},
      {"602 without payload", 602, std::nullopt, "", 0, false, "", std::nullopt, false},
      {"906 without payload", 906, std::nullopt, "", 0, false, "", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard lock(sink.mutex);
      sink.records.clear();
      sink.facts.clear();
    }
    // Must outlive `list`, which is given only a pointer to it. A row without a payload still
    // builds an empty one, but Notify then gets null, which is a different case from an empty
    // list.
    FakePayload fake{&kFakePayloadTable, row.payload.value_or(Pairs{})};
    KeyValueList list(reinterpret_cast<CaspenObject*>(&fake));
    player->Notify(nullptr, 200, row.info, 7, row.payload ? &list : nullptr);
    // Taken only after Notify has returned: the services lock the same mutex on this thread, and
    // holding it during the call would deadlock.
    std::lock_guard lock(sink.mutex);
    if (row.expectedRecord.empty()) {
      EXPECT_TRUE(sink.records.empty());
      continue;
    }
    ASSERT_EQ(sink.records.size(), 1u);
    const Record& r = sink.records[0];
    EXPECT_EQ(r.name, row.expectedRecord);
    EXPECT_EQ(r.number, row.number);
    EXPECT_EQ(r.success, row.success);
    // An empty bl1, like an absent c2 below, means the row does not check that field, not that the
    // record must lack it.
    if (!row.bl1.empty()) {
      EXPECT_EQ(*Field(r, "bl1"), DimensionValue{row.bl1});
    }
    if (row.c2) {
      EXPECT_EQ(*Field(r, "c2"), *row.c2);
    }
    if (row.info == 602 && row.expectedRecord == "CaspenT3") {
      // The 7 passed to Notify as its second extra.
      EXPECT_EQ(*Field(r, "wl_avgv2"), DimensionValue{7});
    }
    ASSERT_EQ(sink.facts.size(), row.fact ? 1u : 0u);
    if (row.fact) {
      EXPECT_EQ(sink.facts[0].first, "caspen_stat");
      // All four keys must be in the fact even when the payload had only an_t3, as in the rows
      // without a_result.
      for (const char* key : {"an_t3", "an_f_start", "an_ac_n", "a_result"}) {
        EXPECT_TRUE(sink.facts[0].second.contains(key)) << key;
      }
    }
  }
}

// --- listener loops ------------------------------------------------------------------

struct CountingListener : PlayerEventListener {
  explicit CountingListener(std::atomic<int>& c, bool t = false) : calls(c), throws(t) {}
  // Counts before it throws, so a failing listener's calls are seen as well.
  void Call() override {
    calls.fetch_add(1);
    if (throws) throw std::runtime_error("listener failed");
  }
  std::atomic<int>& calls;
  bool throws;
};

// The shared pointer in the frame keeps the player alive while the loop runs. `ended` rises only
// if AddListener returns normally, so an exception that escaped from a listener would leave the
// count short.
kit::task<void> Listen(std::shared_ptr<CaspenPlayer> player, std::int32_t code,
                       std::unique_ptr<PlayerEventListener> listener, std::atomic<int>& ended) {
  co_await player->AddListener(code, std::move(listener));
  ended.fetch_add(1);
}

TEST_F(PlayerTest, ListenerLoops) {
  ASSERT_EQ(player->Init(), 0);
  std::atomic<int> updates{0}, infos{0}, errors{0}, throwing{0}, ended{0};
  auto listen = [&](std::int32_t code, std::atomic<int>& calls, bool throws = false) {
    player->Scope().Spawn(
        Listen(player, code, std::make_unique<CountingListener>(calls, throws), ended),
        runtime.GetExecutor());
  };
  listen(3, updates);
  listen(200, infos);
  listen(100, errors);
  // This listener throws on each call. It must still be called in all five rounds and its loop
  // must end like the others.
  listen(7, throwing, true);
  for (int i = 1; i <= 5; ++i) {
    std::thread sdk([&] {
      player->Notify(nullptr, 3, i, 0, nullptr);
      player->Notify(nullptr, 200, 600 + i, 0, nullptr);
      player->Notify(nullptr, 7, 0, 0, nullptr);
    });
    sdk.join();
    // The next round waits until each of the three listeners has run, so every notification is
    // matched by exactly one call and a lost one cannot be hidden by a later one.
    RunUntil([&] { return updates == i && infos == i && throwing == i; });
  }
  EXPECT_EQ(errors, 0);
  player->Notify(nullptr, 100, 1, -5, nullptr);
  // The error calls its own listener once and ends all four loops, those on other codes included.
  RunUntil([&] { return errors == 1 && ended == 4; });
  player->Notify(nullptr, 3, 0, 0, nullptr);
  player->Notify(nullptr, 100, 1, -5, nullptr);
  // One turn of the loop, so that a call wrongly queued by the two late notifications would show
  // in the counts below.
  uv_run(&loop, UV_RUN_NOWAIT);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(updates, 5);
}

TEST_F(PlayerTest, DisposeEndsEveryLoop) {
  ASSERT_EQ(player->Init(), 0);
  std::atomic<int> calls{0}, ended{0};
  for (std::int32_t code : {1, 3, 6, 100, 200}) {
    player->Scope().Spawn(Listen(player, code, std::make_unique<CountingListener>(calls), ended),
                          runtime.GetExecutor());
  }
  // The count is one above the number of listener loops: 6 with five of them, and 1 once they have
  // ended.
  EXPECT_EQ(player->Scope().Count(), 6);
  player->Dispose();
  // Checked with no turn of the loop in between: the loops end inside Dispose, and no listener is
  // called for it.
  EXPECT_EQ(ended, 5);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(player->Scope().Count(), 1);
}

// Notifications from an SDK thread racing with waits, registrations and Dispose.
TEST_F(PlayerTest, TenThousandNotificationsRaceWithWaitsAndDispose) {
  ASSERT_EQ(player->Init(), 0);
  std::atomic<bool> stop{false};
  std::thread sdk([&] {
    for (int i = 0; i < 10000; ++i) {
      // Every third notification is an information, the rest carry codes 0 to 6: i = 9 gives 200,
      // i = 10 gives 3. Code 100 never occurs, so no error ends the waits early.
      const std::int32_t code = (i % 3 == 0) ? 200 : (i % 7);
      player->Notify(nullptr, code, 700 + (i % 4), i, nullptr);
    }
    stop = true;
  });
  std::atomic<int> calls{0}, ended{0};
  // Each outcome has its own allocation because the tasks keep references to it: the vector may
  // move its elements as it grows, but the outcomes stay put.
  std::vector<std::unique_ptr<Outcome>> waits;
  for (int i = 0; i < 200 && !stop; ++i) {
    waits.push_back(std::make_unique<Outcome>());
    Spawn(Await(player->WaitEvent(i % 7), *waits.back()));
    player->Scope().Spawn(Listen(player, i % 7, std::make_unique<CountingListener>(calls), ended),
                          runtime.GetExecutor());
    uv_run(&loop, UV_RUN_NOWAIT);
  }
  // Comes before the join, so that the SDK thread may still be notifying during and after it.
  player->Dispose();
  sdk.join();
  // Read after the join, since a wait may have been resumed on the SDK thread and be finishing
  // there while Dispose returns.
  for (auto& w : waits) EXPECT_TRUE(w->done.load());
  // A loop may still have work queued on the executor, so the script loop is turned until the
  // listeners' tasks are gone. They refer to `calls` and `ended`, which die with this test.
  RunUntil([&] { return player->Scope().Count() == 1; });
}

}  // namespace
}  // namespace mardel
