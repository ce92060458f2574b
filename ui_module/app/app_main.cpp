#include "app/app_main.h"

#include <cstdio>
#include <cstdlib>

#include "app/pexa_tulo_performance_binding.h"
#include "perfwatch/performance.h"
#include "trelk_uploader/trelk_uploader.h"
#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/barrage_preferences.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

namespace keys = launch_keys;

// The root view when no engine view holds it. Never destroyed at exit: a
// widget must not outlive the application object.
std::unique_ptr<RootView>& ownRoot() {
  static auto* root = new std::unique_ptr<RootView>();
  return *root;
}

// The systems whose launch arguments are read: Windows, Linux and macOS.
bool readsLaunchArguments() {
  switch (tulo::currentPlatform()) {
    case tulo::Platform::Windows:
    case tulo::Platform::Linux:
    case tulo::Platform::MacOS:
      return true;
    default:
      return false;
  }
}

void initConfig() {
  const DesktopChannel& channel = desktopChannel();
  trelk_uploader::TrelkUploader::create({
      .tuloVersion = *args().get(keys::kTuloVersion, std::string(keys::kDefaultTuloVersion)),
      .engineTuloVersion = channel.tuloVersion(),
      .appVersion = *args().get(keys::kAppVersion, std::string(keys::kUnknownAppVersion)),
      .uid = args().get(keys::kUid),
  });
  perfwatch::PerformanceConfig config;
  config.interactionWindow = kStartupInteractionWindowMs;
  perfwatch::Performance::instance().init(config);
}

void startInGuard() {
  initConfig();
  vorna::installBarragePreferences();
  Store& appStore = store();
  std::unique_ptr<RootView> root = RootViewFactory::instance().create(appStore);
  sornReport().winExhibitReport();
  runApp(std::move(root));
}

}  // namespace

perfwatch::ExceptionEvent startupExceptionEvent(std::exception_ptr error) {
  return {tulo::describeException(error), tulo::exceptionTypeName(error), kStartupErrorType};
}

void appMain(const std::vector<std::string>& arguments) {
  PexaTuloPerformanceBinding::ensureInitialized();
  // The bridge listens from the start, so a host message that arrives before
  // the module's first request is handled. Without an engine there is no
  // messenger to listen on.
  if (tulo::ui::binding().messenger) (void)bridge();
  if (readsLaunchArguments()) {
    desktopChannel().initArgs(arguments);
    // Runs up to its first wait; its failures stay outside the guard.
    tulo::spawn(windowService().initialize());
  }
  tulo::ErrorZone guard([](std::exception_ptr error) {
    perfwatch::Performance::instance().pushEvent(startupExceptionEvent(error));
  });
  guard.run(startInGuard);
}

void runApp(std::unique_ptr<RootView> root) {
  if (!root) return;
  RootView* view = root.get();
  if (tulo::ui::setRootWidget(view)) {
    root.release();  // the engine view owns it now
  } else {
    ownRoot() = std::move(root);
    view->show();
  }
  view->build();
}

void appEntry(int argc, const char* const* argv) noexcept {
  try {
    std::vector<std::string> arguments;
    for (int i = 0; argv && i < argc; ++i) {
      if (argv[i]) arguments.emplace_back(argv[i]);
    }
    appMain(arguments);
  } catch (...) {
    std::fprintf(stderr, "app: start-up failed: %s\n",
                 tulo::describeException(std::current_exception()).c_str());
    std::fflush(stderr);
  }
}

void resetRootViewForTesting() {
  ownRoot().reset();
}

}  // namespace vorna
