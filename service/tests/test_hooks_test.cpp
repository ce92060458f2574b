/*
 * Feeds small JSON texts to parse and checks both which ones it accepts and which values come out.
 * Each test is a table of rows for one group of hooks, run in a loop with the JSON as the trace,
 * so a failure shows its input.
 */
#include "test_hooks.h"

#include <gtest/gtest.h>

namespace tessel_vuder::test_hooks {
namespace {

TEST(TestHooksTest, ReadsTheTimeScale) {
  // A missing scale gives 1 and an unknown key is ignored, while zero, negative, non-numeric,
  // non-object and truncated input is refused. The scale in a refused row is never compared.
  const struct {
    const char* json;
    bool ok;
    double scale;
  } rows[] = {
      {R"({"time_scale": 0.001})", true, 0.001},
      {R"({"time_scale": 2, "later_hook": true})", true, 2},
      {R"({})", true, 1},
      {R"({"time_scale": 0})", false, 0},
      {R"({"time_scale": -1})", false, 0},
      {R"({"time_scale": "fast"})", false, 0},
      {R"([0.5])", false, 0},
      {R"({"time_scale": )", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto hooks = parse(row.json);
    // Ends the test on a mismatch, so the value is not read from an empty result below.
    ASSERT_EQ(hooks.has_value(), row.ok);
    if (row.ok) {
      EXPECT_DOUBLE_EQ(hooks->time_scale, row.scale);
    }
  }
}

// Unlike the time scale, an interval of 0 is accepted, and it is also what a missing key gives.
TEST(TestHooksTest, ReadsTheUpdateInterval) {
  const struct {
    const char* json;
    bool ok;
    double interval_ms;
  } rows[] = {
      {R"({"update_interval_ms": 2500})", true, 2500},
      {R"({"update_interval_ms": 0})", true, 0},
      {R"({"time_scale": 0.01})", true, 0},
      {R"({"update_interval_ms": -1})", false, 0},
      {R"({"update_interval_ms": "soon"})", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto hooks = parse(row.json);
    ASSERT_EQ(hooks.has_value(), row.ok);
    if (row.ok) {
      EXPECT_DOUBLE_EQ(hooks->update_interval_ms, row.interval_ms);
    }
  }
}

TEST(TestHooksTest, ReadsTheInjectedTickFailures) {
  // An absent hook stays empty rather than becoming 0, and 0 itself is refused, as is a fraction
  // such as 1.5.
  const struct {
    const char* json;
    bool ok;
    std::optional<int> run;
    std::optional<int> loop;
  } rows[] = {
      {R"({"fail_tick_run": 1, "fail_tick_loop": 3})", true, 1, 3},
      {R"({"fail_tick_loop": 2})", true, std::nullopt, 2},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"fail_tick_run": 0})", false, std::nullopt, std::nullopt},
      {R"({"fail_tick_loop": 1.5})", false, std::nullopt, std::nullopt},
      {R"({"fail_tick_run": "first"})", false, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto hooks = parse(row.json);
    ASSERT_EQ(hooks.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(hooks->fail_tick_run, row.run);
      EXPECT_EQ(hooks->fail_tick_loop, row.loop);
    }
  }
}

}  // namespace
}  // namespace tessel_vuder::test_hooks
