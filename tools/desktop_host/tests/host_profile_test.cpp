#include "host_profile.h"

#include <gtest/gtest.h>

#include "script.h"

namespace desktop_host {
namespace {

TEST(HostProfile, AnswersRequestsByEventAndEverythingElseWithAnEmptySuccess) {
  const auto profile = HostProfile::parse(R"({"answers": {
      "sys.cookies": {"str": "token=abc"},
      "account.getUserInfo": {"uid": "42", "config": {"k": [["v"]]}}}})");
  ASSERT_TRUE(profile) << profile.error();
  const struct {
    const char* name;
    const char* method;
    const char* argument;
    std::optional<HostMessage> reply;
  } cases[] = {
      {"cookies from the file", "base_req", R"({"id":"1","event":"sys.cookies","data":{}})",
       HostMessage{"base_res", R"({"id":"1","data":{"str":"token=abc"}})"}},
      {"user information", "base_req", R"({"id":"2","event":"account.getUserInfo","data":{}})",
       HostMessage{"base_res", R"({"id":"2","data":{"uid":"42","config":{"k":[["v"]]}}})"}},
      {"default application path kept", "base_req",
       R"({"id":"3","event":"sys.getAppPath","data":{}})",
       HostMessage{"base_res",
                   R"({"id":"3","data":)" + profile->answers()["sys.getAppPath"].dump() + "}"}},
      {"other request", "base_req", R"({"id":"4","event":"fact.click","data":{"arg1":"x"}})",
       HostMessage{"base_res", R"({"id":"4","data":null})"}},
      {"broadcast", "base_broadcast", R"({"id":"5","event":"ON_TULO_WINDOW_VIDEO_SHOW","data":{}})",
       std::nullopt},
      {"reply", "base_res", R"({"id":"6","data":null})", std::nullopt},
      {"other method", "started", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = profile->answer(c.method, c.argument);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.reply);
  }
}

TEST(HostProfile, MalformedRequestsGetNoReply) {
  const auto profile = HostProfile::defaults();
  for (const char* argument :
       {"", "not json", "[1]", R"({"event":"sys.cookies"})", R"({"id":1,"event":"x"})",
        R"({"id":"1"})", R"({"id":"1","event":null})"}) {
    SCOPED_TRACE(argument);
    EXPECT_FALSE(profile.answer("base_req", argument));
  }
}

TEST(HostProfile, RefusesFilesThatAreNotProfiles) {
  EXPECT_FALSE(HostProfile::parse("[]"));
  EXPECT_FALSE(HostProfile::parse(R"({"answers": 3})"));
  EXPECT_FALSE(HostProfile::load("/nonexistent/profile.json"));
  const auto defaults = HostProfile::defaults().answers();
  EXPECT_EQ(defaults["sys.cookies"]["str"], "");
  EXPECT_TRUE(defaults["account.getUserInfo"].is_object());
  EXPECT_TRUE(defaults["sys.getAppPath"]["path"].is_string());
}

TEST(Script, LinesBecomeCommands) {
  const struct {
    const char* line;
    ScriptCommand command;
  } cases[] = {
      {"", NoCommand{}},
      {"   # a comment", NoCommand{}},
      {"base_broadcast {\"id\":\"1\",\"event\":\"window.audioPause\",\"data\":{}}",
       HostMessage{"base_broadcast", "{\"id\":\"1\",\"event\":\"window.audioPause\",\"data\":{}}"}},
      {"ping", HostMessage{"ping", ""}},
      {"  ping   hello world \r", HostMessage{"ping", "hello world"}},
      {"wait 250", WaitCommand{250}},
      {"wait soon", HostMessage{"wait", "soon"}},
      {"wait -5", HostMessage{"wait", "-5"}},
      {"waitFor player.onStart", WaitForCommand{{"player.onStart", std::nullopt}, 30000}},
      {"waitFor fact.click:audio_speed 500", WaitForCommand{{"fact.click", "audio_speed"}, 500}},
      {"waitFor fact.click: 500", HostMessage{"waitFor", "fact.click: 500"}},
      {"waitFor player.onStart soon", HostMessage{"waitFor", "player.onStart soon"}},
      {"destroy", DestroyCommand{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseScriptLine(c.line), c.command);
  }
}

}  // namespace
}  // namespace desktop_host
