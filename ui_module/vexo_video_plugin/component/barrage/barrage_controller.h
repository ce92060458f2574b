#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexo_video_plugin/component/barrage/barrage_config.h"
#include "vexo_video_plugin/component/barrage/barrage_provider.h"
#include "vexo_video_plugin/component/barrage/danmu/barrage.h"
#include "vexo_video_plugin/component/foundation/lumbra_base_controller.h"

namespace vexo {

// The per-player danmaku settings.
struct BarrageConfig {
  std::optional<bool> barrageSwitch;
  int maxBulletHeight = 25;
};

enum class BarrageStatus { pause, play, reset };

// The danmaku model state.
struct BarrageState {
  std::vector<BarrageItem> barrages;
  std::optional<BarrageShowConfig> showConfig;
  std::optional<double> alpha;
  std::optional<BarrageStatus> barrageStatus;
  std::optional<std::int64_t> duration;  // s
  std::optional<bool> needPlay;
  std::optional<std::int64_t> seekPos;  // ms
  double speed = 1.0;
  std::optional<std::int64_t> timeLine;  // ms
};

// Event names of the danmaku stream.
namespace barrage_events {
inline constexpr char kChangeAlpha[] = "changeAlpha";
inline constexpr char kAttachController[] = "attachController";
inline constexpr char kOnDataUpdate[] = "onDataUpdate";
inline constexpr char kEnableBarrage[] = "enableBarrage";
inline constexpr char kUpdateShowConfig[] = "updateShowConfig";
}  // namespace barrage_events

struct BarrageEvent {
  std::optional<BarrageState> model;
  std::string barrageEventId;
  std::optional<std::int64_t> attachHashCode;
};

// A listener's place on the danmaku stream: cancelled, or paused (events are
// dropped) and resumed. Engine thread only.
class BarrageSubscription {
 public:
  BarrageSubscription() = default;
  void cancel();
  void pause();
  void resume();
  bool isPaused() const;
  bool isActive() const;

 private:
  friend class BarrageController;
  struct Slot {
    bool cancelled = false;
    bool paused = false;
  };
  explicit BarrageSubscription(std::shared_ptr<Slot> slot) : m_slot(std::move(slot)) {}
  std::shared_ptr<Slot> m_slot;
};

// The player's danmaku controller: the wall controller, the model state and
// the event stream to the danmaku views. Engine thread only.
class BarrageController : public LumbraBaseController {
 public:
  explicit BarrageController(BarrageConfig config);

  BarrageConfig& config() { return m_config; }
  const BarrageConfig& config() const { return m_config; }
  const BarrageConfig& barrageConfig() const { return m_config; }
  const std::shared_ptr<BarrageWallController>& barrageWallController() const { return m_wall; }
  const BarrageState& state() const { return m_state; }
  const std::vector<std::int64_t>& attachedViews() const { return m_attached; }

  // Delivers each later event synchronously, in subscription order.
  BarrageSubscription on(std::function<void(const BarrageEvent&)> listener);
  void sendEvent(const BarrageEvent& event);

  void attachController(std::int64_t code);
  void detachController(std::int64_t code);
  void changeAlpha(double alpha);
  void setPlaySpeed(double speed);
  void handleSeek(std::int64_t positionMs, bool playing);
  void updateTimeLine(std::int64_t positionMs, std::int64_t durationSeconds);
  void updatePlayStatus();
  void playBarrage();
  void pauseBarrage();
  void resetBarrage();
  bool canPlay() const;
  bool isBarrageEnable() const;
  // Reads the enable decision; no danmaku source is asked.
  void checkNeedRequest();
  std::optional<BarrageShowConfig> getBarrageShowConfig() const;

 private:
  BarrageConfig m_config;
  std::shared_ptr<BarrageWallController> m_wall;
  BarrageState m_state;
  std::vector<std::int64_t> m_attached;
  std::vector<std::pair<std::shared_ptr<BarrageSubscription::Slot>,
                        std::function<void(const BarrageEvent&)>>>
      m_listeners;
};

}  // namespace vexo
