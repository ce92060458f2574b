#pragma once

// The panels' commands on the real video manager while some queries keep a
// test's answers: RealCommandsScope puts a kit fake in place for the queries
// a test scripts on it (the statistic arguments, whether series features
// apply) and hands the commands back to the real manager behind it, over one
// stubbed player (RealManagerScope, stub_player.h); HeardSeeks records the
// seeks the manager's observers are told of.
//
// Where the test scripts no query, RealManagerScope alone serves; where it
// only checks which commands were issued, the fake alone
// (video_manager_faces.h).

#include <memory>
#include <utility>

#include "journal.h"
#include "stub_player.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"

namespace app_test {

// `fake` in place, its commands face taken away, so that play, pause,
// seeks and frame grabs run the real manager behind it (progress report,
// observers, store and player alike) on the stubbed player, its player
// created. Queries the test left unset on the fake answer as the manager
// does, from the stubbed player's readings.
class RealCommandsScope {
 public:
  explicit RealCommandsScope(std::shared_ptr<FakeVideoManager> fake, Journal* journal = nullptr)
      : m_fake(std::move(fake)), m_real(m_fake->managerPtr(), journal) {
    installVideoManager(m_fake);
    vorna::VideoManagerCommands::setInstance(nullptr);
  }
  ~RealCommandsScope() { removeVideoManager(); }
  RealCommandsScope(const RealCommandsScope&) = delete;
  RealCommandsScope& operator=(const RealCommandsScope&) = delete;

  FakeVideoManager& operator*() const { return *m_fake; }
  FakeVideoManager* operator->() const { return m_fake.get(); }
  vorna::VideoManager& manager() const { return m_fake->manager(); }
  StubPlayer& player() const { return m_real.player(); }

 private:
  std::shared_ptr<FakeVideoManager> m_fake;
  RealManagerScope m_real;
};

}  // namespace app_test
