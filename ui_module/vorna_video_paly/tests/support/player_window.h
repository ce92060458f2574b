#pragma once

// The player window as the tests open it: the root view over a store at a
// size, built; shown before the build (as the engine shows the window and
// then builds its content), after it, or not at all (for views that only
// need a parent and the overlay).

#include <QSize>
#include <memory>

#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/store.h"

namespace app_test {

enum class WindowShown { beforeBuild, afterBuild, no };

inline std::unique_ptr<vorna::MyApp> openPlayerWindow(vorna::Store& store, QSize size,
                                                      WindowShown shown = WindowShown::beforeBuild) {
  auto app = std::make_unique<vorna::MyApp>(store);
  app->resize(size);
  if (shown == WindowShown::beforeBuild) app->show();
  app->build();
  if (shown == WindowShown::afterBuild) app->show();
  return app;
}

}  // namespace app_test
