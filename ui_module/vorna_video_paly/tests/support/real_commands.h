#pragma once

// The panels' commands on the real video manager: RealCommandsScope puts a
// kit fake in place for the queries a test scripts on it (the statistic
// arguments, whether series features apply) and hands the commands back to
// the real manager behind it, over one stubbed player; HeardSeeks records
// the seeks the manager's observers are told of.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "journal.h"
#include "stub_player.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"

namespace app_test {

// `fake` in place, its commands face taken away, so that play, pause,
// seeks and frame grabs run the real manager behind it (progress report,
// observers, store and player alike) on the stubbed player, its player
// created. Queries the test left unset on the fake answer as the manager
// does, from the stubbed player's readings.
class RealCommandsScope {
 public:
  explicit RealCommandsScope(std::shared_ptr<FakeVideoManager> fake, Journal* journal = nullptr)
      : m_fake(std::move(fake)), m_player(std::make_shared<StubPlayer>(journal)) {
    vorna::CaspenController::setInstance(m_player);
    vorna::PlayerReadings::setInstance(m_player);
    vorna::internal::setPlayerCreated(m_fake->manager(), true);
    installVideoManager(m_fake);
    vorna::VideoManagerCommands::setInstance(nullptr);
  }
  ~RealCommandsScope() {
    removeVideoManager();
    vorna::PlayerReadings::setInstance(nullptr);
    vorna::CaspenController::setInstance(nullptr);
  }
  RealCommandsScope(const RealCommandsScope&) = delete;
  RealCommandsScope& operator=(const RealCommandsScope&) = delete;

  FakeVideoManager& operator*() const { return *m_fake; }
  FakeVideoManager* operator->() const { return m_fake.get(); }
  vorna::VideoManager& manager() const { return m_fake->manager(); }
  StubPlayer& player() const { return *m_player; }

 private:
  std::shared_ptr<FakeVideoManager> m_fake;
  std::shared_ptr<StubPlayer> m_player;
};

}  // namespace app_test
