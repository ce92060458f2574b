#pragma once

// The real video manager with its two flows that reach past the module
// recorded instead of run: the player's creation (cookies from the desktop
// application, the play information from the service, the player factory)
// and a switch to another file. Every other command and query is the real
// manager's; put it in place with RealManagerScope (stub_player.h).
//
// Use it where the code under test creates a player or switches the video
// and the test follows the real manager otherwise; a plain RealManagerScope
// where neither happens.

#include <qcoro/qcorotask.h>

#include <string>
#include <utility>

#include "journal.h"
#include "recorded_switches.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"

namespace app_test {

class FlowRecordingManager final : public vorna::VideoManager, public RecordedSwitches {
 public:
  explicit FlowRecordingManager(Journal* journal = nullptr) : m_journal(journal) {}

  // Written into the journal as "createPlayer", or "createPlayer(observed)"
  // once an observer joined; the test hands the screen its player.
  QCoro::Task<> createPlayer() override {
    note(m_journal, observers().empty() ? "createPlayer" : "createPlayer(observed)");
    co_return;
  }
  // Recorded and answered as set (recorded_switches.h).
  QCoro::Task<bool> switchVideo(std::string fid, vorna::SwitchVideoArgs args) override {
    return recordSwitch(std::move(fid), std::move(args));
  }

 private:
  Journal* m_journal;
};

}  // namespace app_test
