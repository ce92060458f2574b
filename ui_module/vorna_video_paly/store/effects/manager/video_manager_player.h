#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// What the video manager reads of the player factory's current player.
// Without a player every reading is zero, false or null. The built-in
// instance reads the factory's player; tests put scripted readings in its
// place. UI event loop only.
class PlayerReadings {
 public:
  virtual ~PlayerReadings() = default;

  // Whole milliseconds of the current position and of the duration.
  virtual std::int64_t positionMs() const;
  virtual std::int64_t durationMs() const;
  // The video controller's playing flag.
  virtual bool isPlaying() const;
  // The video controller has finished its initialisation.
  virtual bool isInitialized() const;
  // The player has shown the first frame of its current source.
  virtual bool hasFirstFrame() const;
  // The player value's volume (0 to 1), none without a player value.
  virtual std::optional<double> volume() const;
  // The player's last error record as {"type", "code"}, or null.
  virtual Json lastErrorJson() const;

  static PlayerReadings& instance();
  // nullptr restores the built-in readings.
  static void setInstance(std::shared_ptr<PlayerReadings> readings);
};

inline PlayerReadings& playerReadings() {
  return PlayerReadings::instance();
}

}  // namespace vorna
