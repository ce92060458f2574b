// Every named request of the module: event name, data keys in order, and
// whether the operation waits for the reply.
#include "vorna_video_paly/bridge/bridge4uvo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "tulo/error_zone.h"
#include "tulo_test/wait_for.h"

namespace {

using app_test::FakeDesktopHost;
using app_test::keysOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vorna::Json;
using vorna::JsonMap;

// Turns a task with a result into one without, so that both kinds fit the table's Operation type.
// The task is taken by value, which lets the coroutine frame own it while it is suspended.
QCoro::Task<> dropResult(QCoro::Task<Json> task) {
  co_await std::move(task);
}

class Bridge4uvoTest : public app_test::BridgeTestBase {
 protected:
  vorna::Bridge4uvo& uvo() { return vorna::bridge4uvo(); }
  // The operations that evoke the main window ask the window service whether the window is on top,
  // so a fake has to be in place.
  app_test::FakeWindowServiceScope m_window;
};

TEST_F(Bridge4uvoTest, EveryOperationSendsItsEventAndKeysAndWaitsOnlyWhenItShould) {
  // A waiting operation yields its task; the others yield none.
  using Operation = std::function<std::optional<QCoro::Task<>>()>;
  struct Case {
    const char* name;
    Operation run;
    std::string event;
    // Compared in order, so swapping two keys in the sent data fails the row even when the values
    // are right.
    std::vector<std::string> keys;
    bool waits;
    Json data;  // checked when not null
  };
  auto& u = uvo();
  const JsonMap d = {{"k", "v"}};
  // Wraps a call that returns nothing. The call is copied into the wrapper because it runs later,
  // in the loop; what it refers to, u and d, lives until the test ends.
  auto none = [](auto&& call) {
    return [call]() -> std::optional<QCoro::Task<>> {
      call();
      return std::nullopt;
    };
  };
  // Wraps a call that returns a task. The task moves into the optional, whose having a value marks
  // the operation as a waiting one.
  auto task = [](auto&& call) {
    return [call]() -> std::optional<QCoro::Task<>> { return call(); };
  };
  // A row that ends in {} has null data, so its keys are checked but its values are not. Optional
  // arguments that are left out still appear as keys, holding null, an empty text or a default
  // such as "info" or "appData".
  const Case cases[] = {
      {"event",
       none([&] { u.event("a1", d); }),
       "fact.event",
       {"arg1", "data"},
       false,
       {{"arg1", "a1"}, {"data", d}}},
      {"event without data",
       none([&] { u.event("a1"); }),
       "fact.event",
       {"arg1", "data"},
       false,
       {{"arg1", "a1"}, {"data", nullptr}}},
      {"click", none([&] { u.click("c1", d); }), "fact.click", {"arg1", "data"}, false, {}},
      {"exposure",
       none([&] { u.exposure("e1", d); }),
       "fact.exposure",
       {"arg1", "data"},
       false,
       {}},
      {"others",
       none([&] { u.others("12002", "o1", d); }),
       "fact.others",
       {"eventId", "arg1", "data"},
       false,
       {}},
      {"baseParams",
       none([&] { u.baseParams(d); }),
       "fact.baseParams",
       {"data"},
       false,
       {{"data", d}}},
      {"pageview",
       none([&] { u.pageview("p", d); }),
       "fact.pageview",
       {"pageName", "data"},
       false,
       {}},
      {"player event",
       none([&] {
         // The keys are deliberately out of alphabetical order: "b" before "a" has to survive,
         // which a sorting map would not allow.
         u.onPlayerEvent("onInit", {{"b", 1}, {"a", 2}});
       }),
       "player.onPrepared",
       {"b", "a"},
       false,
       {}},
      {"ulog",
       none([&] { u.ulog("line"); }),
       "sys.ulog",
       {"data", "level"},
       false,
       {{"data", "line"}, {"level", "info"}}},
      {"getAppPath",
       task([&] { return dropResult(u.getAppPath()); }),
       "sys.getAppPath",
       {"dirName"},
       true,
       {{"dirName", "appData"}}},
      {"getCookies", task([&] { return dropResult(u.getCookies()); }), "sys.cookies", {}, true, {}},
      {"getUserInfo",
       task([&] { return dropResult(u.getUserInfo()); }),
       "account.getUserInfo",
       {},
       true,
       {}},
      {"crash parameter",
       none([&] { u.addCrashExtraParameter("k", "v"); }),
       "crash.addExtraParameter",
       {"key", "value"},
       false,
       {}},
      {"openAIProtocol",
       task([&] { return u.openAIProtocol(); }),
       "sys.evokeMainWindow",
       {"name"},
       true,
       {{"name", "openAIProtocol"}}},
      {"openPdirDirectory without name",
       task([&] { return u.openPdirDirectory("f", "d"); }),
       "sys.evokeMainWindow",
       {"name", "fid", "dirFid", "dirName"},
       true,
       {{"name", "openCloudFolderWithAnchor"}, {"fid", "f"}, {"dirFid", "d"}, {"dirName", ""}}},
      {"openPdirDirectory without ids",
       task([&] { return u.openPdirDirectory(std::nullopt, std::nullopt, "n"); }),
       "sys.evokeMainWindow",
       {"name", "fid", "dirFid", "dirName"},
       true,
       {{"name", "openCloudFolderWithAnchor"}, {"fid", ""}, {"dirFid", ""}, {"dirName", "n"}}},
      {"openSeriesDir",
       task([&] { return u.openSeriesDir("f1", "p1", "s1", "src"); }),
       "sys.evokeMainWindow",
       {"name", "firstFid", "seriesId", "source", "pdif"},
       true,
       {{"name", "jumpToSeriesFolderByIds"},
        {"firstFid", "f1"},
        {"seriesId", "s1"},
        {"source", "src"},
        {"pdif", "p1"}}},
      {"openDirectory",
       task([&] { return u.openDirectory("42"); }),
       "sys.evokeMainWindow",
       {"name", "hash"},
       true,
       {{"name", "hashchange"}, {"hash", "#/list/all/42-当前音频列表"}}},
      {"openWindow",
       task([&] { return u.openWindow("https://x"); }),
       "sys.evokeMainWindow",
       {"name", "url"},
       true,
       {{"name", "openWindow"}, {"url", "https://x"}}},
      {"downloadVideo",
       task([&] { return u.downloadVideo("f", "n.mp4", "p9", 1234, "t"); }),
       "sys.evokeMainWindow",
       {"name", "source", "needEvokeMain", "fid", "file_name", "dir_fid", "size", "thumbnail"},
       true,
       {{"name", "videoPlayer_download"},
        {"source", "video_player"},
        {"needEvokeMain", false},
        {"fid", "f"},
        {"file_name", "n.mp4"},
        {"dir_fid", "p9"},
        {"size", 1234},
        {"thumbnail", "t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets the count below see this row's messages alone.
    host.received.clear();
    // The operation starts here. Its task is held to the end of the round, so that its state can
    // be read both before and after the reply.
    std::optional<QCoro::Task<>> running = c.run();
    EXPECT_EQ(running.has_value(), c.waits);
    auto request = host.waitForRequest(c.event);
    ASSERT_TRUE(request);
    // An operation may send one message and no more, for example no additional log or event
    // request.
    EXPECT_EQ(host.received.size(), 1u);
    EXPECT_THAT(keysOf(request->data()), ElementsAreArray(c.keys));
    if (!c.data.is_null()) {
      EXPECT_EQ(request->data(), c.data);
    }
    if (running) {
      // Gives the task a chance to finish too early. Without the spin, a task that did not wait
      // for its reply might merely look unfinished.
      FakeDesktopHost::spin();
      EXPECT_FALSE(running->isReady());
      // An empty object is enough to complete every waiting operation in the table, including
      // those whose result is dropped.
      host.reply(request->id(), Json::object());
      EXPECT_TRUE(tulo_test::waitFor([&] { return running->isReady(); }));
    }
  }
}

TEST_F(Bridge4uvoTest, OnlyMappedPlayerEventsAreSent) {
  EXPECT_EQ(vorna::Bridge4uvo::playerEventNames().size(), 15u);
  // This name has no entry in the map, so the call has to end without sending anything. The empty
  // parameter list is not the reason, as one parameter is given.
  uvo().onPlayerEvent("onBufferUpdate", {{"a", 1}});
  FakeDesktopHost::spin();
  EXPECT_TRUE(host.received.empty());
  for (const auto& [playerEvent, hostEvent] : vorna::Bridge4uvo::playerEventNames()) {
    SCOPED_TRACE(playerEvent);
    host.received.clear();
    uvo().onPlayerEvent(playerEvent, {});
    auto request = host.waitForRequest(hostEvent);
    ASSERT_TRUE(request);
    // The host's name is "player." followed by the player's own name, with one exception: onInit
    // becomes player.onPrepared. substr(0) is simply the whole name.
    EXPECT_EQ(hostEvent, "player." + (playerEvent == "onInit" ? std::string("onPrepared")
                                                              : playerEvent.substr(0)));
  }
}

TEST_F(Bridge4uvoTest, AFailedReplyFailsOnlyTheOperationsThatWait) {
  // Shared with the recording coroutine, so it stays valid for whichever of the two ends last.
  auto outcome = std::make_shared<app_test::Outcome>();
  (void)app_test::record(uvo().getCookies(), outcome);
  auto request = host.waitForRequest("sys.cookies");
  ASSERT_TRUE(request);
  // The error text of the reply has to reach the waiting caller unchanged.
  host.reply(request->id(), nullptr, "no login");
  FakeDesktopHost::spin();
  EXPECT_TRUE(outcome->done);
  EXPECT_EQ(outcome->error, "no login");

  // A request that nobody waits for fails unnoticed.
  int errors = 0;
  // Counts the exceptions that escape from work started inside the zone. The click has to be sent
  // within run() for its failure to be seen here.
  tulo::ErrorZone zone([&](std::exception_ptr) { ++errors; });
  zone.run([&] { uvo().click("c", {}); });
  auto click = host.waitForRequest("fact.click");
  ASSERT_TRUE(click);
  host.reply(click->id(), nullptr, "refused");
  FakeDesktopHost::spin();
  EXPECT_EQ(errors, 0);
  // A refusal also removes the request from the pending list, whether or not anybody was waiting
  // for it.
  EXPECT_EQ(vorna::bridge().pendingCount(), 0u);
}

TEST_F(Bridge4uvoTest, PlayerEventParametersOfTheVideoAndAudioSlices) {
  vorna::VideoState video;
  video.playerId = "p";
  video.fid = "f";
  video.isFullScreen = true;
  // The dumped text is compared, which fixes the order of the keys along with their values.
  // hoverOff was not set above and so shows its default.
  EXPECT_EQ(Json(vorna::Bridge4uvo::getVideoParams(video)).dump(),
            R"({"type":"video","playerId":"p","fid":"f","isFullScreen":true,"hoverOff":false})");

  vorna::AudioState audio;
  audio.playerId = "a";
  for (const char* fid : {"t0", "t1"}) {
    vorna::AudioRequestDataList track;
    track.fid = fid;
    audio.playList.push_back(track);
  }
  // Set independently of the index, to show below that hasNext follows this flag and not the
  // position in the list.
  audio.isNext = true;
  struct Case {
    int idx;
    Json fid;
  };
  // The list has the indexes 0 and 1. Index 1 gives "t1", while 2, one past the end, and -1 must
  // give a null fid instead of reading outside the list.
  for (const Case& c : {Case{1, "t1"}, Case{2, nullptr}, Case{-1, nullptr}}) {
    SCOPED_TRACE(c.idx);
    audio.idx = c.idx;
    const Json params = vorna::Bridge4uvo::getAudioParams(audio);
    EXPECT_THAT(keysOf(params), ElementsAre("type", "playerId", "fid", "hasNext", "hasPrev"));
    EXPECT_EQ(params["fid"], c.fid);
    // True even at index 1, the last track. Likewise hasPrev is false there although "t0" comes
    // before it.
    EXPECT_EQ(params["hasNext"], true);
    EXPECT_EQ(params["hasPrev"], false);
  }
}

TEST_F(Bridge4uvoTest, CancelPinUnpinsOnlyAWindowOnTop) {
  m_window->onTop = true;
  // The task is kept in a variable although no reply is sent; the test looks just at what happens
  // up to the request.
  auto pinned = uvo().openAIProtocol();
  auto request = host.waitForRequest("sys.evokeMainWindow");
  ASSERT_TRUE(request);
  EXPECT_TRUE(m_window->isPinCancelled);
  // Exactly one pin call, with false, is expected when the window was on top.
  EXPECT_THAT(m_window->pins, ElementsAre(false));

  // Clears what the first call left behind, so the checks below speak for the second call. The
  // query counter is left alone on purpose.
  m_window->isPinCancelled = false;
  m_window->pins.clear();
  m_window->onTop = false;
  host.received.clear();
  auto free = uvo().openAIProtocol();
  ASSERT_TRUE(host.waitForRequest("sys.evokeMainWindow"));
  EXPECT_FALSE(m_window->isPinCancelled);
  EXPECT_TRUE(m_window->pins.empty());
  // One query for each of the two calls: the state is asked afresh every time, and asking alone
  // does not unpin.
  EXPECT_EQ(m_window->pinQueries, 2);
}

}  // namespace
