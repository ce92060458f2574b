#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// The one manager of audio playback (`audioManager`). The built-in instance
// does nothing; the playback state store installs the real manager with
// setInstance. UI event loop only.
class AudioManager {
 public:
  virtual ~AudioManager() = default;

  // Registers the manager's "audioChanged" listener on the event bus.
  virtual void observer() {}
  // In the "simple" audio mode, sends the player's events to the desktop
  // application.
  virtual void _checkNotifyPlayerEvent(const std::string& name, const JsonMap& data) {
    (void)name;
    (void)data;
  }
  // Pauses the audio player and sends the "audio_pause" click statistic.
  virtual void pause() {}
  // Seeks to `seconds`; while `dragging` only the shown time changes.
  virtual void seekTo(int seconds, bool dragging) {
    (void)seconds;
    (void)dragging;
  }
  // Sets the playback rate (rounded to one decimal); nothing when absent.
  virtual void handleSpeed(std::optional<double> rate) { (void)rate; }
  // Sets the volume, 0 to 100 (rounded to one decimal); nothing when absent.
  virtual void handleVolume(std::optional<double> volume) { (void)volume; }

  static AudioManager& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<AudioManager> manager);
};

inline AudioManager& audioManager() {
  return AudioManager::instance();
}

}  // namespace vorna
