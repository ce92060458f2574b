#pragma once

// The record of the switches to another file a test's video manager was
// asked for, and how they answer; shared by the kit's recording manager
// (video_manager_faces.h) and the real manager with its outside flows
// recorded (flow_recording_manager.h), so both are read the same way.

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/store/effects/manager/video_manager.h"

namespace app_test {

struct RecordedSwitches {
  // Each switch asked for, in order.
  std::vector<std::pair<std::string, vorna::SwitchVideoArgs>> switches;
  // Called by each switch when set (a failing switch throws from it); the
  // switch answers `switchResult`.
  std::function<void()> onSwitch;
  bool switchResult = true;

  // The switches' files with where each came from.
  std::vector<std::pair<std::string, vorna::VideoFromType>> switchOrigins() const {
    std::vector<std::pair<std::string, vorna::VideoFromType>> origins;
    for (const auto& [fid, args] : switches) origins.emplace_back(fid, args.from);
    return origins;
  }

 protected:
  // Records one switch and answers it as set.
  QCoro::Task<bool> recordSwitch(std::string fid, vorna::SwitchVideoArgs args) {
    switches.emplace_back(std::move(fid), std::move(args));
    if (onSwitch) onSwitch();
    co_return bool(switchResult);
  }
};

}  // namespace app_test
