/*
 * Checks two helpers against tables of cases: a logical rectangle is multiplied by dpi/96 and
 * loses its fractions, and a process status text counts as traced when its TracerPid value is not
 * zero.
 */
#include "dpi_scale.h"

#include <gtest/gtest.h>

#include "debugger.h"

namespace win_tulo_module {
namespace {

TEST(ScaleForDpi, MultipliesByTheFactorAndTruncates) {
  // Position and size follow the same rule. At 72 dpi the factor is 0.75, so 101 gives 75.75 and
  // becomes 75, and 333 gives 249.75 and becomes 249.
  const struct {
    unsigned int dpi;
    WindowRect logical;
    WindowRect physical;
  } cases[] = {
      {96, {100, 50, 800, 600}, {100, 50, 800, 600}},
      {144, {100, 50, 800, 600}, {150, 75, 1200, 900}},
      {120, {0, 0, 333, 333}, {0, 0, 416, 416}},  // 416.25 truncated
      {192, {-10, -7, 1, 0}, {-20, -14, 2, 0}},
      {120, {-3, 0, 0, 0}, {-3, 0, 0, 0}},  // -3.75 truncated toward zero
      {72, {101, 0, 333, 0}, {75, 0, 249, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, width " << c.logical.width);
    EXPECT_EQ(scaleForDpi(c.logical, c.dpi), c.physical);
  }
}

TEST(Debugger, TracerPidTellsWhetherOneIsAttached) {
  const struct {
    const char* status;
    bool attached;
  } cases[] = {
      {"Name:\tx\nTracerPid:\t0\nUid:\t0\n", false},
      {"Name:\tx\nTracerPid:\t4242\nUid:\t0\n", true},
      {"TracerPid:\t17", true},
      {"Name:\tx\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(tracerAttached(c.status), c.attached);
  }
}

}  // namespace
}  // namespace win_tulo_module
