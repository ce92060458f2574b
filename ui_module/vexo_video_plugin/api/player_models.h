#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "vexo_video_plugin/channel/json.h"

namespace vexo {

// A playback rate; 1.0 is the normal speed.
struct VideoPlaySpeed {
  double speed = 1.0;
  friend bool operator==(const VideoPlaySpeed&, const VideoPlaySpeed&) = default;
};

// The rate as the native speed option wants it: a decimal with at least one
// fractional digit ("1.0", "1.25").
std::string speedText(double rate);

enum class ErrorType { net, player, vps };

// What went wrong with a player.
struct ErrorInfo {
  ErrorType type = ErrorType::net;
  std::optional<std::int64_t> code;

  // {"type": "net" | "player" | "vps", "code": integer or null}.
  Json toJson() const;
  friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

// The coarse state of a player. The player component produces initialized,
// asyncPreparing, started, paused, completed, error and end; the other three
// keep their places.
enum class PlayerState {
  idle,
  initialized,
  asyncPreparing,
  prepared,
  started,
  paused,
  completed,
  stopped,
  error,
  end,
};

// Play statistics of one play, kept by the per-player store, which updates
// the fields in place while the player runs. Fields of no fixed type are
// JSON values (null when unset). Engine thread.
struct StatInfo {
  Json duration = nullptr;
  std::int64_t startPos = 0;
  std::int64_t playTime = 0;
  std::int64_t loop = 1;
  std::int64_t autoPlay = 0;  // the record's "auto"
  Json result = nullptr;
  Json code = nullptr;
  std::int64_t lastProgressTime = 0;
  Json loadStartTime = nullptr;
  Json complete = nullptr;
  std::string currentScene = "default";
  Json lastPlayTime = nullptr;
  std::map<std::string, std::int64_t> playTimeSceneMap;
  Json screen = nullptr;
  Json width = nullptr;
  Json height = nullptr;
  // Counters every new record starts at 0: the last reported play position,
  // and one that nothing in the player sets.
  std::int64_t currentPos = 0;
  std::int64_t extraCount = 0;

  // What copyWidth replaces; an absent (or, for the untyped fields, null)
  // argument keeps the old value.
  struct Changes {
    std::optional<std::int64_t> autoPlay{};
    std::optional<Json> code{};
    std::optional<Json> complete{};
    std::optional<Json> duration{};
    std::optional<Json> height{};
    std::optional<std::int64_t> lastProgressTime{};
    std::optional<Json> loadStartTime{};
    std::optional<std::int64_t> loop{};
    std::optional<std::int64_t> playTime{};
    std::optional<Json> result{};
    std::optional<Json> screen{};
    std::optional<std::int64_t> startPos{};
    std::optional<Json> width{};
  };

  // A new record from the changes and this one; the scene fields are carried
  // over and the two counters start at 0 again.
  StatInfo copyWidth(const Changes& changes) const;
  StatInfo copyWidth() const;
};

}  // namespace vexo
