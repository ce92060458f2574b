// The script form the video player and the web view stand-ins share: a script
// file that is no JSON object or has a field of the wrong type, given to each
// stand-in, is refused with one line on standard error, and the plugin goes
// on for real (the player plays media, the web view runs the browser).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "engine_plugins/plugin_constants.h"
#include "plugin_test_support.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo_test/wait_for.h"
#include "vexo_video_player/video_player_plugin.h"
#include "webview_windows_ex/webview_plugin.h"

namespace engine_plugins_test {
namespace {

using namespace engine_plugins;

// Script files each stand-in refuses: text that is no JSON object, and one
// field of the wrong type per row (the other fields as a stand-in would
// follow them).
const char* const kRefusedScripts[] = {
    "{not json",
    "[1, 2, 3]",
    R"({"answers": ["position", 4200]})",
    R"({"failures": {"play": "busy"}})",
    R"({"failures": {"initialize": {"code": 7}}})",
    R"({"frameColor": ["red", "green", "blue"]})",
    R"({"frameColor": [0, 0, 256]})",
    R"({"frameColor": [0, 0]})",
    R"({"players": {"first": []}})",
    R"({"players": [[{"after": "soon", "event": {"event": "initialized"}}]]})",
    R"({"players": [[{"after": 0, "error": "lost"}]]})",
    R"({"players": [[{"after": 0, "extended": "onDestroy"}]]})",
    R"({"answers": {"position": 4200}, "statistics": ["an_buf_s_c"]})",
};

class ScriptRefusalTest;

struct StandIn {
  const char* name;
  const char* scriptEnv;
  void (*registerPlugin)(tulo::PluginRegistrar&);
  // The end of its line on standard error.
  const char* fallback;
  // Checks that the registered plugin works for real, not from a script.
  void (*worksForReal)(ScriptRefusalTest& test);
};

class ScriptRefusalTest : public PluginFixture, public testing::WithParamInterface<StandIn> {
 public:
  // Calls `method` and waits for its answer, also one that takes turns of
  // the event loop (a browser loading).
  tulo::MethodResponse callAndWait(const std::string& channel, const std::string& method,
                                   const tulo::EncodableValue& arguments = {}) {
    std::optional<tulo::MethodResponse> response;
    tulo::MethodChannel(m_hub.uiModuleSide(), channel)
        .invokeMethod(method, arguments,
                      [&](const tulo::MethodResponse& answer) { response = answer; });
    EXPECT_TRUE(tulo_test::waitFor([&] { return response.has_value(); }))
        << method << " on " << channel << " got no answer";
    return response.value_or(tulo::MethodError{"no answer", {}, {}});
  }

  tulo::TextureRegistrar m_textures;

 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  void TearDown() override { unsetenv(GetParam().scriptEnv); }

  QTemporaryDir m_dir;
};

// The player without a script wants a media address; a scripted one makes a
// player of any.
void playsForReal(ScriptRefusalTest& test) {
  EXPECT_EQ(errorCode(test.callAndWait(video_player::kChannel, "create",
                                       tulo::EncodableMap{{"uri", tulo::EncodableValue()}})),
            "bad_arguments");
}

// A browser view: no frame until its page draws (a scripted view shows its
// solid frame at once), and its methods are the browser's.
void browsesForReal(ScriptRefusalTest& test) {
  const auto answer = successValue(test.callAndWait(webview::kChannel, "initialize"));
  ASSERT_TRUE(answer);
  const auto* id = answer->find("textureId");
  ASSERT_TRUE(id && id->asInt());
  const auto texture = test.m_textures.texture(*id->asInt());
  ASSERT_TRUE(texture);
  EXPECT_TRUE(texture->frame().isNull());
  EXPECT_TRUE(successValue(
      test.callAndWait(std::string(webview::kChannel) + "/" + std::to_string(*id->asInt()),
                       "setSize", tulo::EncodableList{320.0, 200.0, 1.0})));
  EXPECT_TRUE(successValue(test.callAndWait(webview::kChannel, "dispose", *id->asInt())));
}

TEST_P(ScriptRefusalTest, AScriptThatIsNoObjectOrHasAWronglyTypedFieldIsRefusedInOneLine) {
  const StandIn& standIn = GetParam();
  int row = 0;
  for (const char* text : kRefusedScripts) {
    SCOPED_TRACE(text);
    const std::string path = m_dir.filePath(QString("script%1.json").arg(++row)).toStdString();
    std::ofstream(path) << text;
    setenv(standIn.scriptEnv, path.c_str(), 1);

    tulo::PluginRegistrar registrar(m_hub.nativeSide(), &m_textures);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(standIn.registerPlugin(registrar));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_THAT(said, testing::StartsWith(std::string(standIn.name) + ": script " + path + ": "));
    EXPECT_THAT(said, testing::EndsWith(std::string("; unusable, ") + standIn.fallback + "\n"));
    standIn.worksForReal(*this);
    registrar.clearPlugins();
  }
}

INSTANTIATE_TEST_SUITE_P(VideoPlayer, ScriptRefusalTest,
                         testing::Values(StandIn{"vexo_video_player", video_player::kScriptEnv,
                                                 registerVideoPlayerPlugin, "playing for real",
                                                 playsForReal}),
                         [](const auto&) { return std::string("vexo_video_player"); });
INSTANTIATE_TEST_SUITE_P(Webview, ScriptRefusalTest,
                         testing::Values(StandIn{"webview.ex.win", webview::kScriptEnv,
                                                 registerWebviewPlugin,
                                                 "falling back to the browser", browsesForReal}),
                         [](const auto&) { return std::string("webview_windows_ex"); });

}  // namespace
}  // namespace engine_plugins_test
