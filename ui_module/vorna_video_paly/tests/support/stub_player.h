#pragma once

// The real video manager over one stubbed player, for the screens, bars and
// effects that drive the manager: StubPlayer stands for the player factory
// and the readings of its player; RealManagerScope puts it and a fresh
// manager in place for one scope.
//
// The manager's queries answer from the stubbed player and the manager's own
// record; a test that needs some queries to answer as it sets them (the
// statistic arguments, whether series features apply) puts the kit's fake in
// front with RealCommandsScope (real_commands.h), which runs over this scope.
// Where the code under test creates a player or switches the video, give the
// scope a FlowRecordingManager (flow_recording_manager.h).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"

namespace app_test {

// The one stubbed player under the real video manager: it stands for the
// player factory and for the readings of its player. Seeks, toggles and
// volumes are written into the journal as "seekTo(15)", "smartPlay",
// "setVolume(45)"; play, pause and the toggle move `playing`; the readings
// answer what the test set (an unset duration: the player is not yet
// initialised).
class StubPlayer final : public vorna::CaspenController, public vorna::PlayerReadings {
 public:
  explicit StubPlayer(Journal* journal) : m_journal(journal) {}

  bool isPrepared() const override { return prepared; }
  // The factory's and the readings' playing flag alike.
  bool isPlaying() const override { return playing; }
  void play() override {
    playing = true;
    note(m_journal, "play");
  }
  void pause() override {
    playing = false;
    note(m_journal, "pause");
  }
  void smartPlay() override {
    playing = !playing;
    note(m_journal, "smartPlay");
  }
  QCoro::Task<> seekTo(int seconds) override {
    note(m_journal, "seekTo(" + std::to_string(seconds) + ")");
    co_return;
  }
  QCoro::Task<> setVolume(double volume) override {
    note(m_journal, "setVolume(" + std::to_string(static_cast<int>(volume)) + ")");
    co_return;
  }
  // A frame grab is kept in `framePaths`; it writes `frameBytes` to the path
  // and answers true, answers false without them, and throws (as a factory
  // without a player does) when `frameFails`.
  QCoro::Task<bool> getCurrentVideoFrame(std::string path) override {
    framePaths.push_back(path);
    if (frameFails) throw std::runtime_error("no player");
    if (!frameBytes) co_return false;
    std::ofstream(path, std::ios::binary) << *frameBytes;
    co_return true;
  }

  std::int64_t positionMs() const override { return position; }
  std::int64_t durationMs() const override { return length.value_or(0); }
  bool isInitialized() const override { return length.has_value(); }
  std::optional<double> volume() const override { return scriptedVolume; }

  bool prepared = true;
  bool playing = true;
  std::int64_t position = 0;
  std::optional<std::int64_t> length;
  std::optional<double> scriptedVolume;
  std::optional<std::string> frameBytes;
  bool frameFails = false;
  std::vector<std::string> framePaths;

  // The factory's current player (none unless the test gives one) and
  // whether it has drawn its first frame, as the test says.
  std::shared_ptr<vorna::LumbraPlayerController> player() const override { return current; }
  bool hasFirstFrame() const override { return firstFrame; }
  std::shared_ptr<vorna::LumbraPlayerController> current;
  bool firstFrame = false;

 private:
  Journal* m_journal;
};

// The stubbed player and a fresh real manager in place for one scope, the
// manager's player created (as its flow marks it once the factory made one)
// unless told otherwise.
class RealManagerScope {
 public:
  explicit RealManagerScope(Journal* journal = nullptr, bool playerCreated = true)
      : RealManagerScope(std::make_shared<vorna::VideoManager>(), journal, playerCreated) {}
  // The same with `manager` in place of a fresh one (a real manager whose
  // flows past the module a test records, flow_recording_manager.h).
  RealManagerScope(std::shared_ptr<vorna::VideoManager> manager, Journal* journal,
                   bool playerCreated = true)
      : m_player(std::make_shared<StubPlayer>(journal)), m_manager(std::move(manager)) {
    vorna::CaspenController::setInstance(m_player);
    vorna::PlayerReadings::setInstance(m_player);
    vorna::internal::setPlayerCreated(*m_manager, playerCreated);
    vorna::VideoManager::setInstance(m_manager);
  }
  ~RealManagerScope() {
    vorna::VideoManager::setInstance(nullptr);
    vorna::PlayerReadings::setInstance(nullptr);
    vorna::CaspenController::setInstance(nullptr);
  }
  RealManagerScope(const RealManagerScope&) = delete;
  RealManagerScope& operator=(const RealManagerScope&) = delete;

  vorna::VideoManager& operator*() const { return *m_manager; }
  vorna::VideoManager* operator->() const { return m_manager.get(); }
  StubPlayer& player() const { return *m_player; }

 private:
  std::shared_ptr<StubPlayer> m_player;
  std::shared_ptr<vorna::VideoManager> m_manager;
};

// The seeks the manager's observers hear of, with where each came from
// (none are heard of a video that failed before it showed anything). It
// listens from its construction to its end.
class HeardSeeks final : public vorna::VideoManagerEventObserver {
 public:
  explicit HeardSeeks(vorna::VideoManager& manager) : m_manager(manager) {
    m_manager.addObserver(this);
  }
  ~HeardSeeks() override { m_manager.removeObserver(this); }
  HeardSeeks(const HeardSeeks&) = delete;
  HeardSeeks& operator=(const HeardSeeks&) = delete;

  void onWillSeekPos(int position, std::optional<vorna::SeekFrom> from) override {
    seeks.emplace_back(position, from);
  }
  // The positions alone, in order.
  std::vector<int> positions() const {
    std::vector<int> found;
    for (const auto& [position, from] : seeks) found.push_back(position);
    return found;
  }

  std::vector<std::pair<int, std::optional<vorna::SeekFrom>>> seeks;

 private:
  vorna::VideoManager& m_manager;
};

}  // namespace app_test
