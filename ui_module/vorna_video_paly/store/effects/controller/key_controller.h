#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorna_video_paly/store/effects/controller/caspen_controller.h"

namespace vorna {

// Down or up, of a key event the video screen emits.
enum class KeyEventType { down, up };

// The argument of a key event on the event bus: its kind, the screen it
// reached, and whether a key-down is an auto-repeat.
struct VideoKeyEvent {
  KeyEventType type = KeyEventType::down;
  QPointer<QWidget> context;
  bool repeat = false;
};

// The player's keyboard shortcuts (`keyboardManager`): full screen on Enter
// and Escape, play/pause on Space, 5 s seeks on Left and Right with a
// rate-limited fast seek while the key is held, and volume steps of 5 on Up
// and Down. The video screen emits the keys it claims on the event bus; the
// controller listens there and acts through the video manager and the player
// factory, with a toast and a "shortcut" statistic per action. Times are on
// the engine clock. UI event loop only.
class KeyController : public KeyControllerFace {
 public:
  static constexpr std::int64_t kDefaultRepeatIntervalMs = 166;
  static constexpr int kSeekStep = 5;
  static constexpr double kVolumeStep = 5;

  KeyController();
  ~KeyController() override;

  // Registers the key listeners (once per controller: the bus keeps them), then
  // reads the repeat interval from the remote configuration.
  void initialize() override;
  bool interceptHanlde(const std::string& keyId) override;

  std::int64_t repeatInterval() const { return m_repeatInterval; }
  std::int64_t lastForwardSeek() const { return m_lastForwardSeek; }
  std::int64_t lastBackwardSeek() const { return m_lastBackwardSeek; }
  // The ids of the keys it claims, in the order of its table.
  static std::vector<std::string_view> keyIds();

 private:
  using Handler = void (KeyController::*)(const VideoKeyEvent&);
  struct KeyEntry {
    std::string_view id;
    Handler handler;
  };
  static const KeyEntry kKeys[];

  void onEnter(const VideoKeyEvent& event);
  void onEscape(const VideoKeyEvent& event);
  void onSpace(const VideoKeyEvent& event);
  void onRight(const VideoKeyEvent& event);
  void onLeft(const VideoKeyEvent& event);
  void onUp(const VideoKeyEvent& event);
  void onDown(const VideoKeyEvent& event);
  // The held-key rule of Left and Right around `seek` (fast or not).
  void onArrow(const VideoKeyEvent& event, std::int64_t& lastSeek,
               void (KeyController::*seek)(bool));
  void seekForward(bool fastSeek);
  void seekBack(bool fastSeek);
  void stepVolume(double step);

  std::int64_t m_repeatInterval = kDefaultRepeatIntervalMs;
  std::int64_t m_lastForwardSeek = -1;
  std::int64_t m_lastBackwardSeek = -1;
  bool m_listening = false;
  // Bus listeners hold the controller weakly: one that is gone is never called.
  std::shared_ptr<KeyController*> m_self = std::make_shared<KeyController*>(this);
};

// The module's one key controller, created at first use.
KeyController& keyboardManager();
std::shared_ptr<KeyController> sharedKeyboardManager();

}  // namespace vorna
