#include "tulo_test/qt_test_run.h"

#include <gmock/gmock.h>

#include <QApplication>

namespace tulo_test {

int runQtTests(int argc, char** argv, void (*beforeTests)()) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Tests of the web view run its browser engine, which needs shared OpenGL
  // contexts asked for before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  if (beforeTests) beforeTests();
  return RUN_ALL_TESTS();
}

}  // namespace tulo_test
