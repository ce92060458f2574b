// The media SDK binding against the SDK stand-in: loading from a folder, the
// interface tables, the slot map, notifications and real media files.

#include "media/caspen_sdk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "media_test_support.h"
#include "pexa/win/last_error.h"

namespace mardel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnsureLoaded;
using testing::Sandbox;
using testing::TheSandbox;

// Records notifications; tests wait for a code to arrive.
class RecordingListener : public PlayerListener {
 public:
  // One notification, copied out of the callback so that it can be read after Notify has returned.
  // hasPayload tells a null payload from one without pairs, since both leave the map empty.
  struct Note {
    std::int32_t code, extra1, extra2;
    std::map<std::string, std::string> payload;
    bool hasPayload;
  };

  void Notify(SdkPlayer*, std::int32_t code, std::int32_t extra1, std::int32_t extra2,
              const KeyValueList* payload) override {
    Note note{code, extra1, extra2, {}, payload != nullptr};
    if (payload != nullptr) {
      StringSink key, value;
      // GetPair answers false at the first index past the last pair, which ends the loop.
      for (std::int32_t i = 0; payload->GetPair(i, key, value); ++i) {
        note.payload[key.Value()] = value.Value();
      }
      // The map's size serves as the index just past the end: with two pairs read, index 2 must
      // answer false. This needs distinct keys, because a repeated key would make the map smaller
      // than the list.
      pastEnd = !payload->GetPair(static_cast<std::int32_t>(note.payload.size()), key, value);
    }
    // Runs before the mutex is taken, so the callback may call into the player, and a notification
    // raised meanwhile can still be recorded. It also means that a waiter sees a note only after
    // the callback for it has finished.
    if (onNotify) onNotify(code);
    std::lock_guard lock(mutex);
    notes.push_back(std::move(note));
    changed.notify_all();
  }

  // The first notification with `code` (and, when given, extra1), waiting for
  // it up to a generous limit.
  std::optional<Note> WaitFor(std::int32_t code, std::optional<std::int32_t> extra1 = {}) {
    // Searches from the oldest note on each check, so a notification that came before the call
    // counts too. Notes are not consumed: asking twice for the same code gives the same note.
    std::unique_lock lock(mutex);
    std::optional<Note> found;
    // The condition is tested before the first sleep and again after each wake, under the lock
    // that guards the notes. After 20 seconds the result stays empty, which callers turn into a
    // test failure.
    changed.wait_for(lock, 20s, [&] {
      for (const auto& n : notes) {
        if (n.code == code && (!extra1 || n.extra1 == *extra1)) {
          found = n;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Note> notes;
  // Atomic because Notify writes it outside the mutex while the test reads it from its own thread.
  // Each notification with a payload overwrites it.
  std::atomic<bool> pastEnd{false};
  // Read without a lock, so a test sets it before it creates the player that will notify.
  std::function<void(std::int32_t)> onNotify;
};

std::string Entry(const nlohmann::json& call) {
  return call["entry"].get<std::string>();
}

// --- loading ---------------------------------------------------------------------

TEST(LoadSdk, LoadsFromTheFolderThatHoldsTheFirstAndTheThirdLibrary) {
  // Holds only while nothing in this process has loaded the SDK yet.
  EXPECT_STREQ(GetSdkVersion(), "");

  Sandbox& box = TheSandbox();
  // Builds a filter that accepts each library name except the given one. It keeps only the
  // pointer, so the name must outlive the filter; the callers pass literals.
  auto without = [](const char* name) {
    return [name](const char* lib) { return std::strcmp(lib, name) != 0; };
  };
  const fs::path textPlayer = box.SdkFolder("text_player", without("libbriskplayer.so"));
  // The file exists but cannot be loaded as a library, which has to give error 193 instead of the
  // 126 of an absent file.
  std::ofstream(textPlayer / "libbriskplayer.so") << "not a library\n";

  struct Row {
    const char* name;
    std::string folder;
    // False keeps whatever the row before it loaded, so such a row depends on its place in the
    // table.
    bool unloadFirst;
    bool expected;
    std::string expectedLine;  // a line printed to standard output, or "" for none
    pexa::win::WinError expectedCode;
  };
  const std::string all = box.SdkFolder("all", [](const char*) { return true; }).string();
  const std::string noFfmpeg = box.SdkFolder("no_ffmpeg", without("libcaspenffmpeg.so")).string();
  // The order matters at the end: the last row names a missing folder yet expects success, because
  // the SDK loaded by the row before it is still in place. Without libplacebo-291.so a line is
  // printed but the load succeeds; without either of the other two it fails.
  const Row rows[] = {
      {"all three present", all, true, true, "", 0},
      {"libplacebo-291.so missing",
       box.SdkFolder("no_placebo", without("libplacebo-291.so")).string(), true, true,
       "the error is 126", 0},
      {"the first library missing", noFfmpeg, true, false,
       "Failed to load " + noFfmpeg + "/libcaspenffmpeg.so the error is 126", 126},
      {"the third library missing",
       box.SdkFolder("no_player", without("libbriskplayer.so")).string(), true, false,
       "libbriskplayer.so the error is 126", 126},
      {"a text file named libbriskplayer.so", textPlayer.string(), true, false,
       "libbriskplayer.so the error is 193", 193},
      {"a path with invalid UTF-8", (box.root / "\xff\xfe").string(), true, false, "", 126},
      {"a good folder again", all, true, true, "", 0},
      {"a missing folder, after a success", (box.root / "missing").string(), false, true, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.unloadFirst) UnloadSdk();
    ::testing::internal::CaptureStdout();
    const bool loaded = LoadSdk(row.folder);
    // Read straight after the load, before capturing the output or checking anything could change
    // the last error.
    const pexa::win::WinError code = pexa::win::GetLastError();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, row.expected);
    if (row.expectedLine.empty()) {  // nothing printed
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(row.expectedLine), std::string::npos) << out;
    }
    // The code is compared for failed loads only; the 0 in the successful rows is not checked.
    if (!row.expected) {
      EXPECT_EQ(code, row.expectedCode);
    }
    const SdkEntries entries = ResolvedEntries();
    // True only if all five entry points are there. After a failed load this shows that at least
    // one is null, not that each of them is.
    const bool allResolved = entries.createMediaPlayer && entries.getVersion &&
                             entries.setGlobalOption && entries.getGlobalOption &&
                             entries.setLogListener;
    EXPECT_EQ(allResolved, row.expected);
  }
  EXPECT_STRNE(GetSdkVersion(), "");
  UnloadSdk();
  EXPECT_STREQ(GetSdkVersion(), "");
  // With the SDK unloaded, the wrappers answer with a failure value of their own: an empty
  // version, -1, or no player.
  EXPECT_EQ(SetGlobalOption("k", "v"), -1);
  EXPECT_EQ(CreateUniqueMediaPlayer(std::make_shared<RecordingListener>()), nullptr);
}

// --- interface tables --------------------------------------------------------------

// Checks the table of an interface object byte by byte: "csvt", the kind,
// reserved 0, then `entries` non-null entry pointers at 16 + 8i.
void ExpectTable(const void* object, std::uint32_t kind, int entries) {
  SCOPED_TRACE(kind);
  const unsigned char* table = nullptr;
  // An interface object starts with the pointer to its table, so its first bytes are copied into a
  // pointer. From there on the table is read as plain bytes, independent of the declared structs.
  std::memcpy(&table, object, sizeof table);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::memcmp(table, "csvt", 4), 0);
  std::uint32_t readKind = 0;
  std::memcpy(&readKind, table + 4, 4);
  EXPECT_EQ(readKind, kind);
  // Starts as 1 so that the check passes only if the copy really brought a zero from the table.
  std::uint64_t reserved = 1;
  std::memcpy(&reserved, table + 8, 8);
  EXPECT_EQ(reserved, 0u);
  for (int i = 0; i < entries; ++i) {
    void* entry = nullptr;
    // Assumes 8-byte pointers: with six entries the last one is read at 16 + 8 * 5 = 56.
    std::memcpy(&entry, table + 16 + 8 * i, 8);
    EXPECT_NE(entry, nullptr) << "entry " << i;
  }
}

TEST(SdkTables, EveryAdapterAndEveryStandInObjectReadsAsATable) {
  EnsureLoaded();
  StringSink sink;
  DataSource source;
  auto sinkAdapter = internal::MakeStringSinkAdapter(sink);
  auto sourceAdapter = internal::MakeDataSourceAdapter(source);
  auto logAdapter = internal::MakeLogListenerAdapter({});
  auto bridge = internal::MakeListenerBridge({});
  // The first three adapters are objects held by value, so their own address is passed; the bridge
  // is held through a pointer, so get() already gives the object.
  ExpectTable(&logAdapter, 1, 1);
  ExpectTable(&sinkAdapter, 2, 2);
  ExpectTable(&sourceAdapter, 3, 3);
  ExpectTable(bridge.get(), 6, 6);

  auto listener = std::make_shared<RecordingListener>();
  std::optional<std::int32_t> payloadKind;
  auto player = CreateUniqueMediaPlayer(listener);
  ASSERT_NE(player, nullptr);
  ExpectTable(player->Raw(), CASPEN_KIND_PLAYER, 25);
  source.address = "standin:?info=602:a=1";
  ASSERT_EQ(player->setDataSource(source), 0);
  ASSERT_EQ(player->prepareAsync(), 0);
  // The info item in the address arrives as code 200 with its number, 602, in extra1.
  ASSERT_TRUE(listener->WaitFor(200, 602));
  EXPECT_EQ(player->release(), 0);
}

TEST(SdkTables, PayloadTableOfTheStandIn) {
  EnsureLoaded();
  // Checks the payload's table inside the notification, while the payload is at hand, and then
  // lets the base class record the note.
  struct PayloadListener : RecordingListener {
    void Notify(SdkPlayer* p, std::int32_t code, std::int32_t e1, std::int32_t e2,
                const KeyValueList* payload) override {
      if (payload != nullptr) {
        // KeyValueList's only member is the SDK object.
        CaspenObject* raw = nullptr;
        std::memcpy(&raw, static_cast<const void*>(payload), sizeof raw);
        ExpectTable(raw, CASPEN_KIND_PAYLOAD, 3);
      }
      // Comes after the table check, so once WaitFor returns the note, the table has been checked
      // as well.
      RecordingListener::Notify(p, code, e1, e2, payload);
    }
  };
  auto listener = std::make_shared<PayloadListener>();
  auto player = CreateUniqueMediaPlayer(listener);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->setDataSource({"standin:?info=906:x=1", {}, {}}), 0);
  ASSERT_EQ(player->prepareAsync(), 0);
  ASSERT_TRUE(listener->WaitFor(200, 906));
  EXPECT_EQ(player->release(), 0);
}

// --- slot map ----------------------------------------------------------------------

TEST(SdkPlayerSlots, EachOperationReachesItsEntry) {
  EnsureLoaded();
  Sandbox& box = TheSandbox();
  auto listener = std::make_shared<RecordingListener>();
  auto player = CreateUniqueMediaPlayer(listener);
  ASSERT_NE(player, nullptr);
  // Drops the calls recorded so far, so the checks over the whole record further down see only
  // what this test does from here on.
  box.ClearCalls();

  StringSink text;
  std::int32_t ms = 0;
  // Pairs a wrapper method with the entry name that the SDK records for it. The numbered methods
  // count from one and the entries from zero: Operation3 reaches entry2 and Operation25 reaches
  // entry24.
  struct Row {
    const char* entry;
    std::function<void(SdkPlayer&)> call;
  };
  // The headers are given as b, a and must be visited as a, b, which the recorded source shows at
  // the end of the test.
  const DataSource source{"standin:?duration_ms=1000", {{"b", "2"}, {"a", "x"}}, {{"o", "1"}}};
  // The rows run in order on one player. Release has to stay last, because after it the operations
  // no longer reach the SDK.
  const Row rows[] = {
      {"setDataSource", [&](SdkPlayer& p) { p.setDataSource(source); }},
      {"entry2", [](SdkPlayer& p) { p.Operation3(); }},
      {"prepareAsync", [](SdkPlayer& p) { p.prepareAsync(); }},
      {"start", [](SdkPlayer& p) { p.start(); }},
      {"pause", [](SdkPlayer& p) { p.pause(); }},
      {"stop", [](SdkPlayer& p) { p.stop(); }},
      {"isPlaying", [](SdkPlayer& p) { p.isPlaying(); }},
      {"seekTo", [](SdkPlayer& p) { p.seekTo(5); }},
      {"entry9", [](SdkPlayer& p) { p.Operation10(); }},
      {"getCurrentPosition", [&](SdkPlayer& p) { p.getCurrentPosition(ms); }},
      {"getDuration", [&](SdkPlayer& p) { p.getDuration(ms); }},
      {"entry13", [](SdkPlayer& p) { p.Operation14(1); }},
      {"entry14", [](SdkPlayer& p) { p.Operation15(); }},
      {"setVolume", [](SdkPlayer& p) { p.setVolume(0.5f, 0.5f); }},
      {"getPlayableDuration", [&](SdkPlayer& p) { p.getPlayableDuration(ms); }},
      {"setOption", [](SdkPlayer& p) { p.setOption("k", "v"); }},
      {"entry18", [&](SdkPlayer& p) { p.Operation19(1, 2, text); }},
      {"entry19", [&](SdkPlayer& p) { p.Operation20(text); }},
      {"entry21", [](SdkPlayer& p) { p.Operation22(1); }},
      {"entry22", [](SdkPlayer& p) { p.Operation23(1); }},
      {"entry23", [&](SdkPlayer& p) { p.Operation24(source); }},
      {"entry24", [](SdkPlayer& p) { p.Operation25(1, 2); }},
      {"release", [](SdkPlayer& p) { p.release(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    const auto before = box.Calls().size();
    row.call(*player);
    const auto calls = box.Calls();
    // Exactly one more call: the wrapper must neither swallow the operation nor make a second call
    // on the side. The assert also guards calls.back() against an empty record.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(Entry(calls.back()), row.entry);
  }

  const auto before = box.Calls().size();
  // These two answer with fixed values by themselves, 0 and -1, and the count of recorded calls
  // stays the same.
  EXPECT_EQ(player->Unnamed2(), 0);
  EXPECT_EQ(player->Unnamed21(), -1);
  EXPECT_EQ(box.Calls().size(), before);

  for (const auto& call : box.Calls()) {
    // Entries 1 and 20 are the two slots that no row names, so a wrapper wired one slot off would
    // show up here.
    EXPECT_NE(Entry(call), "entry1");
    EXPECT_NE(Entry(call), "entry20");
    if (Entry(call) == "setDataSource") {
      EXPECT_EQ(call["source"], nlohmann::json::parse(R"([["address","standin:?duration_ms=1000"],
        ["header","a","x"],["header","b","2"],["option","o","1"]])"));
    }
  }
  // Released: operations answer -1 without reaching the SDK.
  EXPECT_EQ(player->start(), -1);
  EXPECT_EQ(box.Calls().size(), before);
}

// An SDK player that reads its media source only when it loads (in
// prepareAsync), as an SDK may that loads on a thread of its own.
struct LateReadingPlayer {
  // Must stay the first member: the wrapper sees the player as a CaspenObject, and finds the table
  // through the pointer at its start.
  const CaspenPlayerTable* table;
  // Borrowed, not copied. It stays valid only as long as the wrapper keeps its media source object
  // alive.
  CaspenObject* source = nullptr;
  std::string address = {};
  std::vector<std::string> headers = {};
};

// Value-initialised first, so each entry that is not assigned below is null and must not be called
// on this player. The lambdas capture nothing, which lets them convert to plain function pointers;
// state reaches them through self.
const CaspenPlayerTable kLateReadingTable = [] {
  CaspenPlayerTable table{};
  table.header = {{'c', 's', 'v', 't'}, CASPEN_KIND_PLAYER, 0};
  table.setDataSource = [](CaspenObject* self, CaspenObject* source) -> std::int32_t {
    // Keeps the pointer and reads nothing yet; the reading is left to prepareAsync.
    reinterpret_cast<LateReadingPlayer*>(self)->source = source;
    return 0;
  };
  table.prepareAsync = [](CaspenObject* self) -> std::int32_t {
    auto* player = reinterpret_cast<LateReadingPlayer*>(self);
    const auto* source = reinterpret_cast<const CaspenMediaSourceTable*>(player->source->table);
    StringSink address;
    // The receiver and the sink behind it live in this frame, which is enough because the text is
    // copied out right after getAddress returns.
    auto receiver = internal::MakeStringSinkAdapter(address);
    source->getAddress(player->source, reinterpret_cast<CaspenObject*>(&receiver));
    player->address = address.Value();
    // A receiver with the table pointer first, as an interface object needs, followed by the
    // vector to fill. The callback cannot capture, so it gets back to the vector by casting self.
    struct Pairs {
      const CaspenPairReceiverTable* table;
      std::vector<std::string>* into;
    };
    static const CaspenPairReceiverTable kPairs = {
        {{'c', 's', 'v', 't'}, CASPEN_KIND_PAIR_RECEIVER, 0},
        [](CaspenObject* self, const char* key, const char* value) {
          reinterpret_cast<Pairs*>(self)->into->push_back(std::string(key) + "=" + value);
        }};
    Pairs headers{&kPairs, &player->headers};
    source->visitHeaders(player->source, reinterpret_cast<CaspenObject*>(&headers));
    return 0;
  };
  table.release = [](CaspenObject*) -> std::int32_t { return 0; };
  return table;
}();

// Overwrites the stack below its caller, where the frames of calls that have
// returned lay.
[[gnu::noinline]] void OverwriteReturnedFrames() {
  // Volatile keeps the writes from being dropped as unused, and noinline gives the array a frame
  // of its own, over the stack space that earlier calls have left.
  volatile unsigned char frames[16384];
  for (auto& byte : frames) byte = 0xA5;
}

TEST(SdkPlayerSlots, TheMediaSourceStaysReadableAfterTheCallThatHandsItOver) {
  // Declared before the wrapper, so it is destroyed after it and the wrapper never holds a
  // dangling object.
  LateReadingPlayer fake{&kLateReadingTable};
  SdkPlayer player(reinterpret_cast<CaspenObject*>(&fake), internal::MakeListenerBridge({}));
  const DataSource source{"http://127.0.0.1/clip.mp4", {{"X-Player", "mardel"}}, {}};
  ASSERT_EQ(player.setDataSource(source), 0);
  // Has to stand between the two calls. If the media source lived in the frame of setDataSource,
  // prepareAsync would now follow the saved pointer into 0xA5 bytes instead of finding the old
  // contents by luck.
  OverwriteReturnedFrames();
  ASSERT_EQ(player.prepareAsync(), 0);
  EXPECT_EQ(fake.address, "http://127.0.0.1/clip.mp4");
  EXPECT_EQ(fake.headers, std::vector<std::string>{"X-Player=mardel"});
}

TEST(StringSink, SetAnswersWhetherTheTextIsEmpty) {
  StringSink sink;
  EXPECT_STREQ(sink.Get(), "");
  EXPECT_EQ(sink.Set("abc"), 0);
  EXPECT_STREQ(sink.Get(), "abc");
  // Empty and null text both answer -1, while "abc" answers 0. What Get returns after such a -1 is
  // not checked.
  EXPECT_EQ(sink.Set(""), -1);
  EXPECT_EQ(sink.Set(nullptr), -1);
}

TEST(KeyValueList, GetPairFillsBothReceiversInsideTheList) {
  EnsureLoaded();
  auto listener = std::make_shared<RecordingListener>();
  auto player = CreateUniqueMediaPlayer(listener);
  ASSERT_NE(player, nullptr);
  // Two info items. The first gives 602 with extra2 7 after the slash and two pairs after the
  // colon; %3D and %2C are escaped = and comma, so k keeps the value a=b,c instead of being split.
  // The second, 3, has no pairs and must arrive with a null payload.
  ASSERT_EQ(player->setDataSource({"standin:?info=602/7:startMs=100,k=a%3Db%2Cc&info=3", {}, {}}),
            0);
  ASSERT_EQ(player->prepareAsync(), 0);
  auto t3 = listener->WaitFor(200, 602);
  ASSERT_TRUE(t3);
  EXPECT_TRUE(t3->hasPayload);
  EXPECT_EQ(t3->extra2, 7);
  EXPECT_EQ(t3->payload, (std::map<std::string, std::string>{{"startMs", "100"}, {"k", "a=b,c"}}));
  EXPECT_TRUE(listener->pastEnd);
  auto rendering = listener->WaitFor(200, 3);
  ASSERT_TRUE(rendering);
  EXPECT_FALSE(rendering->hasPayload);

  StringSink key, value;
  // A list around a null payload answers false even for index 0.
  EXPECT_FALSE(KeyValueList(nullptr).GetPair(0, key, value));
  EXPECT_EQ(player->release(), 0);
}

TEST(GlobalOptions, TestControlsOfTheStandIn) {
  EnsureLoaded();
  // Expects zero, so each player created earlier in this process must have been released by now.
  EXPECT_EQ(GetGlobalOption("standin.live_players"), "0");
  auto listener = std::make_shared<RecordingListener>();
  auto player = CreateUniqueMediaPlayer(listener);
  EXPECT_EQ(GetGlobalOption("standin.live_players"), "1");
  EXPECT_EQ(SetGlobalOption("standin.fail_create", "1"), 0);
  EXPECT_EQ(CreateUniqueMediaPlayer(listener), nullptr);
  // The switch is global and stays on until it is set back; left at 1 it would make player
  // creation fail in the tests that follow.
  EXPECT_EQ(SetGlobalOption("standin.fail_create", "0"), 0);
  EXPECT_EQ(GetGlobalOption("nothing.set"), "");
  EXPECT_EQ(player->release(), 0);
  // The count drops on release, although the wrapper object itself still exists.
  EXPECT_EQ(GetGlobalOption("standin.live_players"), "0");
}

// --- robustness --------------------------------------------------------------------

TEST(SdkRobustness, AListenerThatIsGoneIsNeverCalled) {
  EnsureLoaded();
  std::atomic<int> calls{0};
  auto listener = std::make_shared<RecordingListener>();
  // The counter is captured by reference and is declared before the listener, so it outlives each
  // callback.
  listener->onNotify = [&](std::int32_t) { calls.fetch_add(1); };
  auto player = CreateUniqueMediaPlayer(listener);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->setDataSource({"standin:?buffering=200000", {}, {}}), 0);
  ASSERT_EQ(player->prepareAsync(), 0);
  ASSERT_TRUE(listener->WaitFor(1));
  ASSERT_EQ(player->start(), 0);
  ASSERT_TRUE(listener->WaitFor(3));
  // The weak pointer shows when the listener is destroyed without keeping it alive. If the player
  // or its bridge held a strong reference, the wait below would run into its deadline.
  std::weak_ptr<RecordingListener> weak = listener;
  listener.reset();
  // The SDK keeps sending into the bridge while the listener is gone.
  const int seen = calls.load();
  // A call already under way holds the listener until it returns; nothing
  // else does.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(weak.expired());
  // Leaves time for stray notifications to arrive before the counter is compared.
  std::this_thread::sleep_for(20ms);
  EXPECT_LE(calls.load(), seen + 1);  // at most one call was already under way
  EXPECT_EQ(player->release(), 0);
}

TEST(SdkRobustness, EntriesCalledFromInsideANotificationDoNotDeadlock) {
  EnsureLoaded();
  auto listener = std::make_shared<RecordingListener>();
  std::unique_ptr<SdkPlayer> player;
  // -2 means that release has not returned yet; it differs from both 0 and the -1 of a released
  // player.
  std::atomic<int> released{-2};
  // The player is captured by reference while still empty. That works because it is assigned
  // before prepareAsync, and the codes handled here come only after that.
  listener->onNotify = [&](std::int32_t code) {
    std::int32_t ms = 0;
    if (code == 1) {
      player->getDuration(ms);
      player->isPlaying();
      player->start();
    } else if (code == 6) {
      player->pause();
    } else if (code == 7) {
      // The hardest case: the player is released by the very notification that it is still
      // delivering. An implementation that waited here for its notifications to finish would never
      // return.
      released = player->release();
    }
  };
  player = CreateUniqueMediaPlayer(listener);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->setDataSource({"standin:?duration_ms=100000", {}, {}}), 0);
  ASSERT_EQ(player->prepareAsync(), 0);
  ASSERT_TRUE(listener->WaitFor(7));
  while (released.load() == -2) std::this_thread::yield();
  EXPECT_EQ(released.load(), 0);
  EXPECT_EQ(player->start(), -1);  // released from inside the notification
}

// --- real files ----------------------------------------------------------------------

TEST(SdkRealFiles, AGeneratedFileHasItsDurationAndAFileThatIsNotMediaFails) {
  EnsureLoaded();
  const fs::path audio = TheSandbox().root / "tone.wav";
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
      "sine=frequency=440:duration=2.5 " +
      audio.string();
  // Needs ffmpeg on the PATH; a missing program or a failed run gives a non-zero status and ends
  // the test here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const fs::path text = TheSandbox().root / "notes.txt";
  std::ofstream(text) << "plain words, no media\n";

  auto listener = std::make_shared<RecordingListener>();
  auto player = CreateUniqueMediaPlayer(listener);
  ASSERT_EQ(player->setDataSource({"file://" + audio.string(), {}, {}}), 0);
  ASSERT_EQ(player->prepareAsync(), 0);
  ASSERT_TRUE(listener->WaitFor(1));
  std::int32_t ms = 0;
  EXPECT_EQ(player->getDuration(ms), 0);
  // The tone was generated with 2.5 seconds, so 2500 ms are expected, with 50 ms allowed either
  // way.
  EXPECT_NEAR(ms, 2500, 50);
  auto stats = listener->WaitFor(200, 906);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->payload["a_result"], "0");
  EXPECT_EQ(stats->payload["container"], "wav");
  EXPECT_EQ(stats->payload["a_codec"], "pcm_s16le");
  // A missing key would come back as an empty string, and stoll would then throw, so this line
  // also requires both values to be there and numeric.
  EXPECT_LE(std::stoll(stats->payload["an_f_start"]), std::stoll(stats->payload["an_t3"]));
  EXPECT_EQ(player->release(), 0);

  auto failing = std::make_shared<RecordingListener>();
  auto other = CreateUniqueMediaPlayer(failing);
  ASSERT_EQ(other->setDataSource({text.string(), {}, {}}), 0);
  ASSERT_EQ(other->prepareAsync(), 0);
  // A file that is not media is accepted by setDataSource and prepareAsync; the failure arrives
  // later as code 100, with a negative number in extra2.
  auto error = failing->WaitFor(100);
  ASSERT_TRUE(error);
  EXPECT_LT(error->extra2, 0);
  EXPECT_EQ(other->release(), 0);
}

}  // namespace
}  // namespace mardel
