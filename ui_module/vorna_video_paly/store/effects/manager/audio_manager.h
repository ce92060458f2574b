#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "tulo/clock.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

class AudioManager;

namespace internal {
// Test seams: the media source of a manager that created no player, and a
// stop of its report timer.
void setMediaSource(AudioManager& manager, MediaSource source);
void cancelReportTimer(AudioManager& manager);
}  // namespace internal

// The one manager of audio playback (`audioManager`, created on first use):
// it creates the audio player through the player factory, turns the
// player's events into audio-state actions, statistics and (in the hidden
// "simple" mode) host notifications, plays the next track when one ends,
// switches tracks and files on request, carries out the audio commands and
// reports the play progress every 7 s. Its record is its own (read through
// the queries below). Its members are virtual so that tests put a recording
// manager in its place with setInstance. UI event loop only.
class AudioManager {
 public:
  AudioManager();
  virtual ~AudioManager();
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  // Keeps `source` and creates its player through the factory with the
  // audio headers and options; the factory's player (nullptr when none).
  virtual QCoro::Task<std::shared_ptr<LumbraPlayerController>> createAudio(MediaSource source);
  // Adds the player-event handler to the factory's player and registers the
  // "audioChanged" and "beforeDestroy" listeners on the event bus. Called
  // once, right after createAudio.
  virtual void observer();
  // Switches to the track at `index` of the playlist; requests less than
  // 1000 ms after the last accepted one are dropped.
  virtual void handleToggleDataSource(int index, bool isClick = true);
  // In the "simple" audio mode, sends the player's events to the desktop
  // application.
  virtual void _checkNotifyPlayerEvent(const std::string& name, const JsonMap& data);
  // What the host gets for one event: the event's own fields first, then the
  // track's parameters; none for a progress step under 500 ms.
  std::optional<JsonMap> _notifyData(const std::string& name, const JsonMap& data);
  // Pauses the audio player and sends the "audio_pause" click statistic.
  virtual void pause();
  // Seeks to `seconds`; while `dragging` only the shown time changes.
  virtual void seekTo(int seconds, bool dragging);
  // Toggles play and pause once the player is prepared.
  virtual void smartPlay();
  // Sets the playback rate (rounded to one decimal); nothing when absent.
  virtual void handleSpeed(std::optional<double> rate);
  // Sets the volume, 0 to 100 (rounded to one decimal); nothing when absent.
  virtual void handleVolume(std::optional<double> volume);
  // The current player's prepared flag; false without a player.
  virtual bool isPrepared() const;
  // The store's current state.
  virtual AppState state() const;

  // Handles one event of the audio player (the handler `observer` adds).
  virtual void _onPlayerEvent(const std::string& name, const Json& data);

  // The request headers and the per-player options of the audio player.
  TextMap _playHeaders() const;
  TextMap _caspenOptions() const;

  // The manager's record.
  // The user drags the progress bar (set by every seekTo).
  bool _isDragging() const { return m_isDragging; }
  // The 7 s progress-report timer.
  const tulo::Timer& _timer() const { return m_timer; }
  // The media source of the audio that plays.
  const MediaSource& _mediaSource() const { return m_mediaSource; }
  // Tracks started after the previous one ended, and by the user.
  int _autoContinueCount() const { return m_autoContinueCount; }
  int _clickContinueCount() const { return m_clickContinueCount; }
  // The position (ms) last sent to the desktop application.
  std::int64_t _lastNotifiedPosition() const { return m_lastNotifiedPosition; }
  // When the current track started (ms since the epoch).
  double _playStartTime() const { return m_playStartTime; }

  static AudioManager& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<AudioManager> manager);

 protected:
  // The audio information of one track (the audio information task).
  virtual QCoro::Task<std::optional<AudioRequestData>> _loadAudioInfo(std::string fid);
  // The accepted part of a track switch.
  virtual QCoro::Task<> _toggleDataSource(int index, bool isClick);
  // Switches the player to the file the desktop application names.
  virtual QCoro::Task<> _onAudioChanged(Json data);

 private:
  void _onInit();
  void _startTimerReportPlayProgress();
  void _factReportPlayStatistics();
  void _onStat(const Json& data);

  friend void internal::setMediaSource(AudioManager& manager, MediaSource source);
  friend void internal::cancelReportTimer(AudioManager& manager);

  bool m_isDragging = false;
  tulo::Timer m_timer;
  MediaSource m_mediaSource;
  int m_autoContinueCount = 0;
  int m_clickContinueCount = 0;
  std::int64_t m_lastNotifiedPosition = 0;
  double m_playStartTime = 0;
  vexo::VideoObserver m_playerObserver;
  bool m_observing = false;
  // Listeners on the process-wide bus hold it weakly: a manager that is gone
  // is never called.
  std::shared_ptr<AudioManager*> m_self = std::make_shared<AudioManager*>(this);
};

inline AudioManager& audioManager() {
  return AudioManager::instance();
}

}  // namespace vorna
