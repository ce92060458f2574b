#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Test hooks of the test build, read once at start from a JSON file in the
// stand-in state folder. Never part of the shipped program.
namespace tessel_vuder::test_hooks {

inline constexpr std::string_view kFileName = "tessel_vuder_test_hooks.json";
inline constexpr std::string_view kTimeScaleKey = "time_scale";
inline constexpr std::string_view kElevatedKey = "elevated";
inline constexpr std::string_view kAdminKey = "admin";
inline constexpr std::string_view kDrainTrackingKey = "drain_tracking_ms";
inline constexpr std::string_view kUpdateIntervalKey = "update_interval_ms";
inline constexpr std::string_view kFailTickRunKey = "fail_tick_run";
inline constexpr std::string_view kFailTickLoopKey = "fail_tick_loop";
inline constexpr std::string_view kHoldRunForHandOffKey = "hold_run_for_hand_off_ms";
inline constexpr std::string_view kHoldEndingForHandOffKey = "hold_ending_for_hand_off_ms";
inline constexpr std::string_view kHoldHandOffSendKey = "hold_hand_off_send_ms";
inline constexpr std::string_view kHoldHandOffAnswerKey = "hold_hand_off_answer_ms";
inline constexpr std::string_view kDevRunVar = "TESSEL_VUDER_DEV";

inline constexpr std::string_view kSendHeldLine = "[test hooks] hand-off dialled, send held";
inline constexpr std::string_view kAnswerHeldLine = "[test hooks] hand-off received, answer held";

struct TestHooks {
  // Factor applied to the program's fixed waits.
  double time_scale = 1.0;
  // What the process token says, in place of the system's answer; set when
  // the file names "elevated" or "admin" (a missing one counts as false).
  std::optional<bool> elevated;
  std::optional<bool> admin;
  // How long the process waits at its end for tracking requests still under
  // way, in real milliseconds (0: it does not wait).
  double drain_tracking_ms = 0;
  // The service's update loop period in real milliseconds, in place of the
  // scaled interval (0: the scaled interval), so a started service reaches
  // its hourly run soon while the run's own bounds keep the time scale.
  double update_interval_ms = 0;
  // Failures injected into the service's update loop, by the number of the
  // tick (1 is the first that runs an update): that tick's update run fails
  // with std::bad_alloc, or the loop itself fails with it as it starts that
  // tick's run.
  std::optional<int> fail_tick_run;
  std::optional<int> fail_tick_loop;
  // How long a normal-mode update process holds its own run, in real
  // milliseconds, until a hand-off run has started (0: it does not wait).
  double hold_run_for_hand_off_ms = 0;
  // How long a normal-mode update process, its run ended, holds its end in
  // real milliseconds until it has refused a hand-off (0: it does not wait).
  double hold_ending_for_hand_off_ms = 0;
  // How long a later process, its hand-off dialled, holds the send until a
  // line arrives on its standard input, in real milliseconds (0: it does not
  // wait); it prints kSendHeldLine first.
  double hold_hand_off_send_ms = 0;
  // How long a first instance holds each hand-off it has received before it
  // handles and answers it, in real milliseconds (0: it does not wait); it
  // prints kAnswerHeldLine first.
  double hold_hand_off_answer_ms = 0;
};

// Reads the hooks from the file's text; unknown members are ignored.
std::expected<TestHooks, std::string> parse(std::string_view json_text);

// The hooks file in the stand-in state folder; none when the folder is unusable.
std::optional<std::filesystem::path> file_path();

}  // namespace tessel_vuder::test_hooks
