// The desktop channel's cookies and user information, against a fake
// desktop application.
#include "vorna_video_paly/desktop_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "recording_startup.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/request.h"

namespace {

using app_test::FakeDesktopHost;
using app_test::Outcome;
using ::testing::ElementsAre;
using vorna::Json;

// The last four values come back in the base parameters: p1 as playerId, t as b_type, s as b_stype
// and f as b_from.
const std::vector<std::string> kVideoLaunch = {"action=video", "playerId=p1", "type=t", "subType=s",
                                               "from=f"};

// Starts each test with a channel launched in video mode, and puts the process-wide channel,
// arguments, configuration and CMS data back afterwards so that no test sees another's state.
class DesktopChannelTest : public app_test::BridgeTestBase {
 protected:
  DesktopChannelTest() { launch(kVideoLaunch); }
  ~DesktopChannelTest() override {
    vorna::DesktopChannel::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::Config::resetForTesting();
    vorna::CMSServiceShared().setConfigData(std::nullopt);
  }

  // Drops both singletons before reading the arguments, so nothing from an earlier launch remains.
  // A test may call it again to change mode, as the audio case does.
  void launch(const std::vector<std::string>& arguments) {
    vorna::DesktopChannel::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::desktopChannel().initArgs(arguments);
  }

  // Does not expect the call to be done: without an automatic reply the outcome stays open until
  // the test answers the request by hand and spins again.
  std::shared_ptr<Outcome> getCookies(bool init) {
    auto outcome = std::make_shared<Outcome>();
    (void)app_test::record(vorna::desktopChannel().getCookies(init), outcome);
    FakeDesktopHost::spin();
    return outcome;
  }

  // Runs updateUserInfo against `reply`; its outcome once it has finished.
  std::shared_ptr<Outcome> updateUserInfo(const Json& reply) {
    // The reply stays registered after this call and is replaced by the next one.
    host.autoReplies["account.getUserInfo"] = reply;
    auto outcome = std::make_shared<Outcome>();
    (void)app_test::record(vorna::desktopChannel().updateUserInfo(), outcome);
    FakeDesktopHost::spin();
    EXPECT_TRUE(outcome->done);
    return outcome;
  }

  // Base parameters travel as "base_req" messages, told apart by their event name, with the actual
  // parameters one level down under "data". The result holds those of all messages still in the
  // host's record, so tests clear the record before counting.
  std::vector<Json> sentBaseParams() const {
    std::vector<Json> sent;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event() == "fact.baseParams") sent.push_back(message.data().at("data"));
    }
    return sent;
  }

  // As members, these fakes are in place before the constructor body launches the channel, and
  // they last until after the destructor body has done its resets.
  app_test::FakeDioServiceScope m_dio;
  app_test::FakeSornReportScope m_funnel;
  app_test::StoreScope m_store;
};

TEST_F(DesktopChannelTest, CookiesWithInitSendOneDataInitialisedReportPerCall) {
  host.autoReplies["sys.cookies"] = {{"str", "a=1; b=2"}};
  EXPECT_TRUE(getCookies(true)->done);
  EXPECT_TRUE(getCookies(true)->done);
  EXPECT_EQ(m_funnel->dataInits, 2);
  EXPECT_TRUE(getCookies(false)->done);
  // A call without init leaves the count at 2, yet it still hands its cookies on, which is why
  // three entries are expected below.
  EXPECT_EQ(m_funnel->dataInits, 2);
  EXPECT_EQ(vorna::desktopChannel().cookieText(), "a=1; b=2");
  ASSERT_EQ(m_dio->cookies.size(), 3u);
  EXPECT_EQ(m_dio->cookies[0], std::make_pair(vorna::Config::apiHost(), std::string("a=1; b=2")));
  EXPECT_EQ(vorna::DioService::BASE_URL(), vorna::Config::apiHost());
}

TEST_F(DesktopChannelTest, AFailedOrTextlessCookieReplyLeavesTheCookies) {
  host.autoReplies["sys.cookies"] = {{"str", "old=1"}};
  getCookies(false);
  // A null reply carries no data and a number is not a cookie text; both must end in an error and
  // not overwrite the earlier cookies.
  for (const Json& reply : {Json(nullptr), Json({{"str", 5}})}) {
    host.autoReplies["sys.cookies"] = reply;
    auto outcome = getCookies(true);
    EXPECT_TRUE(outcome->error);
  }
  // Without an automatic reply the next request stays pending, so the test can answer the newest
  // message itself with an error.
  host.autoReplies.clear();
  auto failed = getCookies(true);
  host.reply(host.messagesOf("base_req").back().id(), nullptr, "offline");
  FakeDesktopHost::spin();
  EXPECT_EQ(failed->error, "offline");
  EXPECT_EQ(vorna::desktopChannel().cookieText(), "old=1");
  // The single entry comes from the first, successful call. The failed calls asked for init, but
  // they ended before the report, so the count stays at 0.
  EXPECT_EQ(m_dio->cookies.size(), 1u);
  EXPECT_EQ(m_funnel->dataInits, 0);
}

// Runs the same update for several login forms and both modes. The text "true", the flag true and
// the number 1 all give login_status 1, while an absent login gives 0 and an absent uid gives an
// empty text.
TEST_F(DesktopChannelTest, UserInformationBecomesTheCommonStatisticParameters) {
  struct Case {
    const char* name;
    std::vector<std::string> launchArgs;
    Json reply;
    Json params;
  };
  const Json videoTail = {{"video_entry_type", "openWindow"}, {"tulo_window_type", "videoplayer"}};
  // Builds the expected parameters in sending order: the common part first, then the tail of the
  // mode. The launch array is read by position as player id, type, sub type and source, and the
  // uid appears twice, as sessionID and pexaid.
  auto params = [](int login, const char* uid, Json launch, const Json& tail) {
    Json all = {{"login_status", login}, {"sessionID", uid},      {"platform_player", "caspen"},
                {"pexaid", uid},         {"playerId", launch[0]}, {"b_type", launch[1]},
                {"b_stype", launch[2]},  {"b_from", launch[3]},   {"b_module", 8},
                {"pl_type", "Caspen"}};
    for (const auto& item : tail.items()) all[item.key()] = item.value();
    return all;
  };
  const Json launched = {"p1", "t", "s", "f"};
  const Case cases[] = {
      {"logged in as a text",
       kVideoLaunch,
       {{"isLogin", "true"}, {"uid", "u1"}},
       params(1, "u1", launched, videoTail)},
      {"logged in as a flag",
       kVideoLaunch,
       {{"isLogin", true}, {"uid", "u1"}},
       params(1, "u1", launched, videoTail)},
      {"login absent", kVideoLaunch, Json::object(), params(0, "", launched, videoTail)},
      {"audio mode",
       {"action=audio"},
       {{"isLogin", 1}, {"uid", "u2"}},
       params(1, "u2", {nullptr, nullptr, nullptr, nullptr},
              {{"loop_mode", "list_loop"},
               {"page", "page_clouddrive_audioplayer"},
               {"b", "audioplayer"},
               {"tulo_window_type", "audioplayer"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launch(c.launchArgs);
    // Messages of the previous case would otherwise be counted too, and the size check below
    // expects exactly one set.
    host.received.clear();
    updateUserInfo(c.reply);
    const auto sent = sentBaseParams();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the dumped text checks the order of the keys as well as their values, since this
    // Json type keeps insertion order.
    EXPECT_EQ(sent[0].dump(), c.params.dump());
  }
}

// The message names another type, sub type and source (other, x, y), but later base parameters
// must still carry t, s and f from the launch.
TEST_F(DesktopChannelTest, LaunchSourceStaysAfterAVideoChangedMessage) {
  host.request("h", "window.videoChanged",
               {{"t0", "1"}, {"type", "other"}, {"subType", "x"}, {"from", "y"}, {"fid", "f"}});
  ASSERT_TRUE(host.waitForMessages(2));  // its base parameters and its reply
  // Removes the parameters sent because of the message itself, so that the ones examined below
  // come from the update.
  host.received.clear();
  updateUserInfo({{"isLogin", true}, {"uid", "u"}});
  const auto sent = sentBaseParams();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["b_type"], "t");
  EXPECT_EQ(sent[0]["b_stype"], "s");
  EXPECT_EQ(sent[0]["b_from"], "f");
}

TEST_F(DesktopChannelTest, ConfigurationAndStoreUserAreReplacedAsReceived) {
  // The cookies are loaded first because the store action built by the update carries the
  // channel's current cookie text, expected below as "c=1".
  host.autoReplies["sys.cookies"] = {{"str", "c=1"}};
  getCookies(false);
  const Json config = {{"video_key", {{{"items", {{{"value", "on"}}}}}}}};
  auto outcome = updateUserInfo({{"userInfo", {{"name", "n"}}},
                                 {"isLogin", false},
                                 {"uid", "u7"},
                                 {"abResUserMapData", config}});
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(Json(vorna::CMSServiceShared().configData()), config);
  auto actions = m_store.store()->actionsOf<vorna::UpdateUserInfoAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].isLogin, false);
  EXPECT_EQ(actions[0].uid, "u7");
  EXPECT_EQ(actions[0].cookies, "c=1");
  // Must hold before the double dereference on the next line.
  ASSERT_TRUE(actions[0].userInfo);
  EXPECT_EQ(**actions[0].userInfo, Json({{"name", "n"}}));
  EXPECT_EQ(vorna::desktopChannel().userInfoReply()->at("uid"), "u7");
}

// The cases show the order of the steps: the base parameters go out, then the configuration is
// replaced, then the store is updated. A numeric uid stops before the first step, a configuration
// list after it, and a userInfo list or a textual isLogin only at the store. An update without any
// configuration still replaces the old one.
TEST_F(DesktopChannelTest, AWronglyTypedValueStopsTheUpdateAtItsStep) {
  const Json before = {{"old", {{{"items", {{{"value", 1}}}}}}}};
  struct Case {
    const char* name;
    Json reply;
    bool paramsSent;
    bool configReplaced;
  };
  const Case cases[] = {
      {"reply without data", nullptr, false, false},
      // The profile is read leniently for the console; only the store's
      // update reads it strictly.
      {"userInfo list", {{"userInfo", {1, 2}}, {"uid", "u"}}, true, true},
      {"uid number", {{"uid", 5}}, false, false},
      {"configuration list", {{"uid", "u"}, {"abResUserMapData", {1}}}, true, false},
      {"isLogin text", {{"uid", "u"}, {"isLogin", "true"}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same old configuration, so whether it was replaced can be seen by
    // comparing with it afterwards.
    vorna::CMSServiceShared().setConfigData(before.get_ref<const vorna::JsonMap&>());
    host.received.clear();
    // There may be no store yet, which counts as zero actions; no case may add one.
    const std::size_t actionsBefore = m_store.store() ? m_store.store()->actions.size() : 0;
    auto outcome = updateUserInfo(c.reply);
    EXPECT_TRUE(outcome->error);
    // The reply is kept before its values are checked, so even a rejected or null reply can be
    // read back.
    EXPECT_EQ(vorna::desktopChannel().userInfoReply(), c.reply);
    EXPECT_EQ(sentBaseParams().size(), c.paramsSent ? 1u : 0u);
    EXPECT_EQ(Json(vorna::CMSServiceShared().configData()) == before, !c.configReplaced);
    EXPECT_EQ(m_store.store() ? m_store.store()->actions.size() : 0, actionsBefore);
  }
}

}  // namespace
