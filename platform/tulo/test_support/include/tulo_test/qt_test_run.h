#pragma once

namespace tulo_test {

// Runs the program's GoogleTest tests in a QApplication on the offscreen
// platform (unless the environment names another); `beforeTests`, when
// given, runs once the application exists and before the first test. The
// result is RUN_ALL_TESTS()'s. For a main() of a test program that must set
// something up first; the others link tulo::qt_test_main.
int runQtTests(int argc, char** argv, void (*beforeTests)() = nullptr);

}  // namespace tulo_test
