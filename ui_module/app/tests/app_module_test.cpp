#include <gtest/gtest.h>
#include <QWidget>
#include "tulo/event_loop.h"
#include "tulo/tulo_embedder.h"

// The built module as the engine loads it. This executable holds none of the
// module's code: the module registers its generated message types with the
// shared protocol-buffer library when it is loaded, and a second copy of them
// in the same process would be refused.

namespace {

// The built module, started by the engine: its entry point runs against the
// built-in services and puts its root view in the engine's view.
TEST(AppModuleTest, EngineStartsTheModuleWithBuiltInServices) {
  TuloProjectRef project = TuloProjectCreate("", "", APP_MODULE_PATH);
  const char* argv[] = {"env=daily", "action=audio", "fid=f1"};
  TuloProjectSetArguments(project, 3, argv);
  TuloEngineRef engine = TuloEngineCreate(project);
  TuloProjectDestroy(project);
  ASSERT_NE(engine, nullptr);
  TuloViewControllerRef controller = TuloViewControllerCreate(640, 360, engine);
  ASSERT_NE(controller, nullptr);
  tulo::drainPostedEvents();

  auto* view = static_cast<QWidget*>(TuloViewGetWidget(TuloViewControllerGetView(controller)));
  auto* root = view->findChild<QWidget*>("MyApp");
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->findChild<QWidget*>("AudioPlayer"), nullptr);
  TuloViewControllerDestroy(controller);
}

}  // namespace
