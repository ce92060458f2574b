#pragma once

// The real video manager with its two flows that reach past the module
// recorded instead of run: the player's creation (cookies from the desktop
// application, the play information from the service, the player factory)
// and a switch to another file. Every other command and query is the real
// manager's; put it in place with RealManagerScope (stub_player.h).

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"

namespace app_test {

class FlowRecordingManager final : public vorna::VideoManager {
 public:
  explicit FlowRecordingManager(Journal* journal = nullptr) : m_journal(journal) {}

  // Written into the journal as "createPlayer", or "createPlayer(observed)"
  // once an observer joined; the test hands the screen its player.
  QCoro::Task<> createPlayer() override {
    note(m_journal, observers().empty() ? "createPlayer" : "createPlayer(observed)");
    co_return;
  }
  // Recorded; calls `onSwitch` when set (a failing switch throws from it) and
  // answers `switchResult`.
  QCoro::Task<bool> switchVideo(std::string fid, vorna::SwitchVideoArgs args) override {
    switches.emplace_back(std::move(fid), std::move(args));
    if (onSwitch) onSwitch();
    co_return bool(switchResult);
  }

  // The switches' files with where each came from.
  std::vector<std::pair<std::string, vorna::VideoFromType>> switchOrigins() const {
    std::vector<std::pair<std::string, vorna::VideoFromType>> origins;
    for (const auto& [fid, args] : switches) origins.emplace_back(fid, args.from);
    return origins;
  }

  std::vector<std::pair<std::string, vorna::SwitchVideoArgs>> switches;
  std::function<void()> onSwitch;
  bool switchResult = true;

 private:
  Journal* m_journal;
};

}  // namespace app_test
