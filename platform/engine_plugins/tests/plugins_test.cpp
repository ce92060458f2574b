// The outside engine plugins that answer from tables: clipboard, screen
// information, connectivity, the video player and the not-yet-built web view.

#include <gmock/gmock.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <functional>

#include "engine_plugins/clipboard_plugin.h"
#include "engine_plugins/connectivity_plugin.h"
#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/screen_info_plugin.h"
#include "engine_plugins/window_manager_plugin.h"
#include "plugin_test_support.h"
#include "vexo_video_player/video_player_plugin.h"

namespace engine_plugins_test {
namespace {

using namespace engine_plugins;

struct Registration {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void(tulo::PluginRegistrar&)> reg;
  // The channel that takes method calls; connectivity also has a separate one for events.
  const char* channel;
  const char* method;  // a method the plugin does not handle
};

class NotImplementedTest : public PluginFixture,
                           public testing::WithParamInterface<Registration> {};

TEST_P(NotImplementedTest, UnknownMethodsAnswerNotImplemented) {
  // No view is given here. The window plugin's row passes all the same, because that plugin looks
  // up the method name before it asks for a window.
  tulo::PluginRegistrar registrar(m_hub.nativeSide());
  GetParam().reg(registrar);
  EXPECT_TRUE(
      isNotImplemented(call(GetParam().channel, GetParam().method, tulo::EncodableMap{{"a", 1}})));
  // Once the plugins are gone their channel no longer answers (empty reply).
  registrar.clearPlugins();
  // The registrar itself is still alive here, so this shows that the plugins take their handlers
  // off the channel when they are destroyed.
  EXPECT_TRUE(isNotImplemented(call(GetParam().channel, GetParam().method)));
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, NotImplementedTest,
    testing::Values(
        Registration{"video", registerVideoPlayerPlugin, video_player::kChannel, "setAudioTrack"},
        Registration{"clipboard", registerClipboardPlugin, clipboard::kChannel, "readImage"},
        Registration{"screen", registerScreenInfoPlugin, screen_info::kChannel,
                     "getCursorScreenPoint"},
        Registration{"connectivity", ConnectivityPlugin::registerWithRegistrar,
                     connectivity::kMethodChannel, "checkAll"},
        Registration{"window", WindowManagerPlugin::registerWithRegistrar, window_manager::kChannel,
                     "setIcon"}),
    [](const auto& info) { return std::string(info.param.name); });

class ClipboardTest : public PluginFixture {
 protected:
  void SetUp() override { registerClipboardPlugin(m_registrar); }
  // The hub belongs to the base class, so it is built before this registrar and outlives it and
  // its plugins.
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide()};
};

TEST_F(ClipboardTest, WriteImageCopiesAReadableImageAndRefusesOthers) {
  QTemporaryDir dir;
  const QString path = dir.filePath("slide.png");
  // The sides differ, so a swapped width and height would show in the size check below.
  QImage image(7, 5, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(path));
  // An image left on the clipboard from before could otherwise satisfy the check without any copy
  // being made.
  QGuiApplication::clipboard()->clear();

  EXPECT_EQ(successValue(call(clipboard::kChannel, clipboard::kWriteImage,
                              tulo::EncodableMap{{clipboard::kImagePath, path.toStdString()}})),
            tulo::EncodableValue(true));
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(7, 5));

  // All these rows expect a successful answer holding false. An error answer would fail the
  // comparison, since successValue() gives nothing for it. The row with the directory covers a
  // path that exists but cannot be read as an image.
  const struct {
    const char* name;
    tulo::EncodableValue args;
  } refused[] = {
      {"missing file",
       tulo::EncodableMap{{clipboard::kImagePath, dir.filePath("none.png").toStdString()}}},
      {"not an image", tulo::EncodableMap{{clipboard::kImagePath, dir.path().toStdString()}}},
      {"no path", tulo::EncodableMap{}},
      {"path not a text", tulo::EncodableMap{{clipboard::kImagePath, 3}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(successValue(call(clipboard::kChannel, clipboard::kWriteImage, c.args)),
              tulo::EncodableValue(false));
  }
}

TEST_F(PluginFixture, ScreenInfoDescribesTheScreens) {
  tulo::PluginRegistrar registrar(m_hub.nativeSide());
  registerScreenInfoPlugin(registrar);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Fatal, because the checks below read through this pointer.
  ASSERT_NE(screen, nullptr);

  const auto primary = successValue(call(screen_info::kChannel, screen_info::kGetPrimaryDisplay));
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->find(screen_info::kWidth)->asInt(), screen->geometry().width());
  EXPECT_EQ(primary->find(screen_info::kHeight)->asInt(), screen->geometry().height());
  EXPECT_EQ(primary->find(screen_info::kVisibleWidth)->asInt(),
            screen->availableGeometry().width());
  // Compared exactly, since the factor should arrive as the same double that Qt reports.
  EXPECT_EQ(primary->find(screen_info::kScaleFactor)->asDouble(), screen->devicePixelRatio());

  const auto all = successValue(call(screen_info::kChannel, screen_info::kGetAllDisplays));
  ASSERT_TRUE(all);
  const auto* displays = all->find(screen_info::kDisplays)->asList();
  ASSERT_NE(displays, nullptr);
  ASSERT_EQ(displays->size(), QGuiApplication::screens().size());
  // Qt lists the primary screen first, so the first entry must equal the separate answer as a
  // whole, including fields not checked above.
  EXPECT_EQ(displays->front(), *primary);
}

// Connectivity with a kind the test sets; events are read on the UI side.
class ConnectivityTest : public PluginFixture {
 protected:
  void SetUp() override {
    // Stands in for a listener in the UI module: it unpacks each event and keeps its text in order
    // of arrival. The assertion inside leaves only this handler when it fails, but the test still
    // counts as failed.
    m_hub.uiModuleSide().setMessageHandler(
        connectivity::kEventChannel, [this](const tulo::BinaryMessenger::Bytes& message, auto) {
          auto envelope = tulo::StandardMethodCodec::decodeEnvelope(message);
          ASSERT_TRUE(envelope.has_value());
          m_events.push_back(*std::get<0>(*envelope).asString());
        });
  }

  // Declared before the plugin, whose callback reads it, so it is ready first and destroyed later.
  std::string m_kind = connectivity::kWifi;
  // Built directly and not through a registrar, so that a test can supply the kind and call poll()
  // itself instead of waiting for a timer.
  ConnectivityPlugin m_plugin{m_hub.nativeSide(), [this] { return m_kind; }};
  std::vector<std::string> m_events;
};

TEST_F(ConnectivityTest, CheckAnswersTheCurrentKind) {
  EXPECT_EQ(successValue(call(connectivity::kMethodChannel, connectivity::kCheck)),
            tulo::EncodableValue("wifi"));
  // There is no poll() after this change, so the second check shows that the kind is asked for
  // anew and not remembered.
  m_kind = connectivity::kNone;
  EXPECT_EQ(successValue(call(connectivity::kMethodChannel, connectivity::kCheck)),
            tulo::EncodableValue("none"));
}

TEST_F(ConnectivityTest, ListenerGetsTheKindThenEveryChangeUntilItCancels) {
  m_plugin.poll();  // nobody listens yet
  // Listening sends the current kind by itself, which gives the first "wifi". Had the poll before
  // it sent anything, "wifi" would be in the list twice.
  ASSERT_TRUE(successValue(call(connectivity::kEventChannel, "listen")));
  m_plugin.poll();  // unchanged: nothing sent
  m_kind = connectivity::kMobile;
  m_plugin.poll();
  m_kind = connectivity::kNone;
  m_plugin.poll();
  ASSERT_TRUE(successValue(call(connectivity::kEventChannel, "cancel")));
  // A real change from "none", so a plugin that ignored the cancel would add a fourth event.
  m_kind = connectivity::kWifi;
  m_plugin.poll();
  // Delivers what is still queued before the comparison, so a late event could not slip past it.
  pump();
  EXPECT_THAT(m_events, testing::ElementsAre("wifi", "mobile", "none"));
}

TEST(ConnectivityKind, IsOneOfTheKnownKinds) {
  // The true answer depends on the network of the machine that runs the test, so it can only be
  // checked against a set of names.
  EXPECT_THAT(currentConnectivityKind(),
              testing::AnyOf("ethernet", "wifi", "vpn", "other", "none"));
}

}  // namespace
}  // namespace engine_plugins_test
