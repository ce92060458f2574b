// Entry point of the test programs of `app`'s packages: the package composed
// as the window composes it, with every empty slot a fault that ends the
// program, then the tests in a QApplication on the offscreen platform.
#include "tulo_test/qt_test_run.h"
#include "vorna_video_paly/screens/compose.h"
#include "vorna_video_paly/utils/empty_slot.h"

namespace {

void composeStrictly() {
  vorna::internal::setStrictSlots(true);
  vorna::composePackage();
}

}  // namespace

int main(int argc, char** argv) {
  return tulo_test::runQtTests(argc, argv, &composeStrictly);
}
