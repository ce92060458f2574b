// The player factory with the real native player (real time, a few
// seconds): what reaches the local cloud-drive service, and a saved frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "player_fixture.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/store/caspen_controller.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/cms.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using vexo_test::Outcome;

// Joins the real player plugin, a fake desktop host and the local cloud service on one message
// hub. Tests drive the controller through finish(), which turns its coroutines into blocking
// calls, and then look at what the service received or what was written to disk.
class CaspenRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the plugin is registered, so a value inherited from the shell has no
    // influence on the test.
    unsetenv(engine_plugins::video_player::kScriptEnv);
    engine_plugins::registerVideoPlayerPlugin(m_registrar);
    CloudTestBase::installEnvironment();
    CloudTestBase::cloud().reset();
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
    vorna::Bridge::setInstance(m_bridge);
    // The application path is a temporary directory of this test, which QTemporaryDir deletes
    // together with the fixture.
    host.autoReplies["sys.getAppPath"] = vorna::Json{{"path", m_dir.path().toStdString()}};
    vorna::CaspenController::setInstance(caspen);
  }
  void TearDown() override {
    // Destroying the player is asynchronous and must finish while the hub and the singletons still
    // exist. A test that already destroyed its player skips this.
    if (caspen->player()) finish(caspen->destroy());
    vorna::CaspenController::setInstance(nullptr);
    vorna::Bridge::setInstance(nullptr);
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
    return vexo_test::waitInRealTime(done, limit);
  }
  // Runs a task to its end and expects no error. The outcome is shared with the running task, so
  // one that outlasts the wait still has a valid place to write; its value may then be unset.
  template <class T>
  std::shared_ptr<Outcome<T>> finish(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    tulo::spawn(vexo_test::capture(std::move(task), out));
    EXPECT_TRUE(waitFor([&] { return out->done; })) << "the task did not finish";
    EXPECT_EQ(out->error, "");
    return out;
  }

  QTemporaryDir m_dir;
  // The hub and the textures precede the binding, registrar, host and bridge that are built on
  // them, and so are destroyed after them.
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  vexo::ScopedAppLifecycleBinding lifecycle;
  FakeDesktopHost host{m_hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> m_bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  FakeConnectivityScope connectivity;
  std::shared_ptr<vorna::CaspenController> caspen = std::make_shared<vorna::CaspenController>();
};

// Plays the same clip through two addresses that both end at the local service. The referer must
// arrive in both cases, the cookie only at the address that counts as a service host.
TEST_F(CaspenRealTest, TheCookieReachesServiceHostsOnly) {
  struct Case {
    std::string base;
    bool hadCookie;
  };
  for (const Case& c :
       {Case{CloudTestBase::cloud().baseUrl(), true}, Case{CloudTestBase::foreignBase(), false}}) {
    SCOPED_TRACE(c.base);
    // Forgets the requests of the previous case, which would carry the other cookie expectation.
    CloudTestBase::cloud().reset();
    finish(caspen->create(c.base + "/media/sample.mp4", false, false,
                          {{"cookie", "session=1"}, {"referer", "https://drive.test"}}, {},
                          std::nullopt));
    // Reads the service's record anew on each call and keeps only requests for the clip, so that
    // other traffic does not enter the checks.
    auto mediaRequests = [] {
      std::vector<fake_cloud::ReceivedRequest> found;
      for (auto& request : CloudTestBase::cloud().requests()) {
        if (request.path == "/media/sample.mp4") found.push_back(std::move(request));
      }
      return found;
    };
    ASSERT_TRUE(waitFor([&] { return !mediaRequests().empty(); }))
        << CloudTestBase::cloud().requestCount() << " prepared " << caspen->isPrepared();
    // The player may fetch the clip in several requests, and each one must follow the cookie rule.
    for (const auto& request : mediaRequests()) {
      EXPECT_EQ(request.hadCookie, c.hadCookie);
      EXPECT_EQ(request.header("referer"), "https://drive.test");
    }
    finish(caspen->destroy());
  }
}

TEST_F(CaspenRealTest, AFrameOfTheClipIsSavedInsideTheCache) {
  auto created = finish(caspen->create(VORNA_TEST_CLIP, true, false, {}, {}, std::nullopt));
  // Checks that there is a result and that it holds a player before both are dereferenced.
  ASSERT_TRUE(created->value && *created->value);
  auto player = *created->value;
  ASSERT_TRUE(waitFor([&] { return player->isPrepared(); }));
  const std::string cache = *vorna::appPath().cachePath;
  std::filesystem::create_directories(cache + "/course");
  const std::string path = cache + "/course/frame.jpg";
  // A prepared player may not have a frame to save yet, so the request is repeated until it
  // reports success and the file exists.
  ASSERT_TRUE(waitFor([&] {
    auto saved = finish(caspen->getCurrentVideoFrame(path));
    return saved->value == true && std::filesystem::exists(path);
  }));
  // Loading the file proves that it is a readable image and not merely present.
  EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
  // A target outside the cache is refused with false; finish() also checks that no error is
  // raised.
  EXPECT_EQ(finish(caspen->getCurrentVideoFrame("/tmp/x.jpg"))->value, false);
}

}  // namespace
}  // namespace app_test
