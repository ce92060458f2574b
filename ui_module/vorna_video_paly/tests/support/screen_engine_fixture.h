#pragma once

// What the video and the audio screen fixtures share: the scripted native
// player's engine on the manual clock, a fake desktop application that
// answers the user information, the bridge, the real store, an empty remote
// configuration, the module launched from its arguments, and the window
// (the root view) at a given size. Each fixture adds its own fakes, which
// write into `journal`.

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_desktop_host.h"
#include "journal.h"
#include "player_window.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"

namespace app_test {

class ScreenEngineFixture : public vexo_test::PlayerFixture {
 protected:
  // The engine, the bridge, the real store, an empty remote configuration
  // and the user information answered; then the launch with `arguments`.
  void setUpScreenEngine(const std::vector<std::string>& arguments) {
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap{});
    vorna::internal::resetCommonUtilState();
    host.autoReplies["account.getUserInfo"] =
        vorna::Json{{"isLogin", true}, {"uid", "u1"}, {"userInfo", vorna::Json::object()}};
    launch(arguments);
  }
  // Gives back what setUpScreenEngine put in place (the window goes first).
  void tearDownScreenEngine() {
    vorna::ScreenFactory::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::DesktopChannel::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap{});
  }

  void launch(const std::vector<std::string>& arguments) {
    vorna::DesktopChannel::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::desktopChannel().initArgs(arguments);
  }
  // The root view in a shown window of `size`, built.
  vorna::MyApp& openWindow(QSize size) {
    app = openPlayerWindow(vorna::store(), size);
    pump();
    return *app;
  }
  vorna::Store& store() { return vorna::store(); }
  // Saves `image` under $VEXO_GRAB_DIR when it is set, to look at.
  static void keepGrab(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  vexo::ScopedAppLifecycleBinding lifecycle;
  Journal journal;
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  FakeDesktopHost host{m_hub.nativeSide()};
  std::unique_ptr<vorna::MyApp> app;
};

}  // namespace app_test
