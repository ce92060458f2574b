#pragma once

// The services a video manager launched for the cloud file "fid-video" runs
// on: the local cloud-drive service with its fixture routes, a fresh request
// service and preferences file, the real store, the desktop application's
// cookies and the launch arguments. Install on set-up, remove on tear-down.

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/request.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace app_test {

inline void installLaunchedVideoManager(const std::shared_ptr<vorna::VideoManager>& manager,
                                        const QTemporaryDir& dir, FakeDesktopHost& host) {
  CloudTestBase::cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json",
                                    FAKE_CLOUD_FIXTURES);
  vorna::CaspenCMS::reset();
  vorna::internal::resetVideoUserInherit();
  vorna::DioService::_cookieJar().clear();
  vorna::DioService::setInstance(std::make_shared<vorna::DioService>());
  vorna::SharedPreferencesHelper::setInstance(
      std::make_shared<vorna::SharedPreferencesHelper>(dir.filePath("prefs.json").toStdString()));
  vorna::Store::setFactory(nullptr);
  host.autoReplies["sys.cookies"] = vorna::Json{{"str", "a=1"}};
  auto arguments = std::make_shared<vorna::Args>();
  arguments->parse({"userAgent=PexaTest/1.0", "appVersion=4.5.6", "uid=u1", "fid=fid-video",
                    "type=3", "subType=301", "from=103001"});
  vorna::Args::setInstance(arguments);
  vorna::VideoManager::setInstance(manager);
  manager->launch();
}

inline void removeLaunchedVideoManager() {
  vorna::useIdle().holdOn();
  vorna::VideoManager::setInstance(nullptr);
  vorna::Args::setInstance(nullptr);
  vorna::Store::setFactory(nullptr);
  vorna::SharedPreferencesHelper::setInstance(nullptr);
  vorna::DioService::setInstance(nullptr);
  vorna::internal::resetVideoUserInherit();
  CloudTestBase::cloud().reset();
  EXPECT_TRUE(CloudTestBase::finishRepliesInFlight())
      << CloudTestBase::repliesInFlight() << " replies still in flight";
}

}  // namespace app_test
