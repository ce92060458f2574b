// Entry point of Qt test programs: widgets and windows need a QApplication,
// created on the offscreen platform unless the environment names another.
#include "tulo_test/qt_test_run.h"

int main(int argc, char** argv) {
  return tulo_test::runQtTests(argc, argv);
}
