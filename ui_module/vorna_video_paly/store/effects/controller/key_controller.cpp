/*
 * Maps seven key ids to handlers and turns their events on the event bus into player actions. The
 * video screen asks interceptHanlde whether a key belongs to the player, and the listeners set up
 * by initialize pass the emitted VideoKeyEvent to the handler in the table. Handlers act through
 * videoCommands(), then mostly show a toast and send a "shortcut" statistic. Left and Right share
 * onArrow, which keeps one timestamp per direction to tell a tap from a held key. Without
 * initialize, keys are still claimed but nothing here reacts to them.
 */
#include "vorna_video_paly/store/effects/controller/key_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tulo/error_zone.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/effects/controller/keyboard_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/player_toast.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/key_text.h"

namespace vorna {
namespace {

// The fast_seek field is added only when the caller passes a value, so the seeks carry "1" or "0"
// and the other shortcuts omit it.
void shortcutStat(std::string_view type, std::optional<bool> fastSeek = std::nullopt) {
  JsonMap data;
  data[keyText(keyboard_keys::kC)] = keyText(keyboard_keys::kFunction);
  data[keyText(keyboard_keys::kD)] = keyText(keyboard_keys::kShortcut);
  data[keyText(keyboard_keys::kShortcutType)] = keyText(type);
  if (fastSeek) data[keyText(keyboard_keys::kFastSeek)] = *fastSeek ? "1" : "0";
  bridge4uvo().event(keyText(keyboard_keys::kShortcut), std::move(data));
}

bool playing() {
  return store().state().video.isPlaying;
}

std::int64_t nowMs() {
  return static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
}

}  // namespace

// Both the listeners and interceptHanlde read this one table, so a key added here is claimed and
// handled together. The id doubles as the event name on the bus.
const KeyController::KeyEntry KeyController::kKeys[] = {
    {keyboard_keys::kArrowUp, &KeyController::onUp},
    {keyboard_keys::kArrowDown, &KeyController::onDown},
    {keyboard_keys::kArrowLeft, &KeyController::onLeft},
    {keyboard_keys::kArrowRight, &KeyController::onRight},
    {keyboard_keys::kSpace, &KeyController::onSpace},
    {keyboard_keys::kEscape, &KeyController::onEscape},
    {keyboard_keys::kEnter, &KeyController::onEnter},
};

KeyController::KeyController() = default;
KeyController::~KeyController() = default;

void KeyController::initialize() {
  // A second set of listeners would run each shortcut twice per key press. The interval below
  // stays outside the guard, so every call reads it again.
  if (!m_listening) {
    m_listening = true;
    for (const KeyEntry& entry : kKeys) {
      std::weak_ptr<KeyController*> self = m_self;
      const Handler handler = entry.handler;
      eventBus().on(keyText(entry.id), [self, handler](const std::any& argument) {
        // The lock fails once the controller is destroyed, because m_self goes with it. The
        // pointer form of any_cast gives nullptr for an argument of another type, and such an
        // event is ignored instead of throwing.
        auto alive = self.lock();
        const auto* event = std::any_cast<VideoKeyEvent>(&argument);
        if (!alive || !event) return;
        ((**alive).*handler)(*event);
      });
    }
  }
  m_repeatInterval = CMSServiceShared()
                         .getValue<std::int64_t>(cms_keys::kFastSeekRepeatInterval)
                         .value_or(kDefaultRepeatIntervalMs);
}

std::vector<std::string_view> KeyController::keyIds() {
  std::vector<std::string_view> ids;
  for (const KeyEntry& entry : kKeys) ids.push_back(entry.id);
  return ids;
}

bool KeyController::interceptHanlde(const std::string& keyId) {
  return std::any_of(std::begin(kKeys), std::end(kKeys),
                     [&keyId](const KeyEntry& entry) { return entry.id == keyId; });
}

void KeyController::onEnter(const VideoKeyEvent& event) {
  if (event.type != KeyEventType::down) return;
  const AppState& state = store().state();
  if (state.window.windowStyle == WindowStyle::pip) return;
  // The type is picked from the state before the toggle: "enter_page" when the video is in full
  // screen now, "enter_fullscreen" otherwise. Sending it after handleFullScreen could report the
  // opposite.
  shortcutStat(state.video.isFullScreen ? keyboard_keys::kTypeEnterPage
                                        : keyboard_keys::kTypeEnterFullscreen);
  videoCommands().handleFullScreen();
}

void KeyController::onEscape(const VideoKeyEvent& event) {
  if (event.type != KeyEventType::down) return;
  // Escape only leaves full screen and never enters it; it sends no statistic.
  if (store().state().video.isFullScreen) videoCommands().handleFullScreen();
}

void KeyController::onSpace(const VideoKeyEvent& event) {
  if (event.type != KeyEventType::down) return;
  // The statistic names what the key did: "pause" when it found the video
  // playing.
  const bool wasPlaying = videoQueries().isPlaying();
  videoCommands().smartPlay();
  shortcutStat(wasPlaying ? keyboard_keys::kTypePause : keyboard_keys::kTypePlay);
}

void KeyController::onRight(const VideoKeyEvent& event) {
  onArrow(event, m_lastForwardSeek, &KeyController::seekForward);
}

void KeyController::onLeft(const VideoKeyEvent& event) {
  onArrow(event, m_lastBackwardSeek, &KeyController::seekBack);
}

void KeyController::onArrow(const VideoKeyEvent& event, std::int64_t& lastSeek,
                            void (KeyController::*seek)(bool)) {
  if (!playing()) return;
  if (event.type == KeyEventType::down) {
    // The first key-down does nothing yet, since it may become a tap or a hold; the release or the
    // first auto-repeat decides.
    if (!event.repeat) return;
    const std::int64_t now = nowMs();
    // With an interval of 166, repeats at 1000, 1100 and 1170 ms seek at 1000, skip 1100 (100 ms
    // later) and seek again at 1170 (170 ms later).
    if (now - lastSeek > m_repeatInterval) {
      lastSeek = now;
      (this->*seek)(true);
    }
    return;
  }
  // A press without a fast seek seeks once on release.
  if (lastSeek == -1) (this->*seek)(false);
  // The value -1 means that no fast seek has happened in this press. A held key leaves a timestamp
  // here, so its release adds no extra seek and only clears the mark for the next press.
  lastSeek = -1;
}

void KeyController::seekForward(bool fastSeek) {
  // Never past the end: the parts that follow seeks (the progress bar) take
  // the target as the new position.
  int target = videoQueries().positionInSeconds() + kSeekStep;
  // The cast drops fractions: at 98 s of a 100.9 s video the target is 103, cut to 100. A duration
  // of zero sets no upper bound.
  const auto duration = std::chrono::duration_cast<std::chrono::seconds>(videoQueries().duration());
  if (duration.count() > 0) target = std::min(target, static_cast<int>(duration.count()));
  // The parts that follow seeks (the time readout, the progress bar, the
  // series row's watch history) hear of it as of any other seek.
  videoCommands().seekByKey(target);
  showPlayerToast(keyText(keyboard_keys::kForwardToast) + CommonUtil::formatDuration(target),
                  PlayerToastKind::speed);
  shortcutStat(keyboard_keys::kTypeForward, fastSeek);
}

void KeyController::seekBack(bool fastSeek) {
  const int position = videoQueries().positionInSeconds();
  // Positions up to 4 s go to the start, so the target is never negative: 3 gives 0, 5 gives 0 and
  // 12 gives 7.
  const int target = position > 4 ? position - kSeekStep : 0;
  videoCommands().seekByKey(target);
  showPlayerToast(keyText(keyboard_keys::kBackToast) + CommonUtil::formatDuration(target),
                  PlayerToastKind::back);
  shortcutStat(keyboard_keys::kTypeBack, fastSeek);
}

void KeyController::onUp(const VideoKeyEvent& event) {
  if (event.type == KeyEventType::down) stepVolume(kVolumeStep);
}

void KeyController::onDown(const VideoKeyEvent& event) {
  if (event.type == KeyEventType::down) stepVolume(-kVolumeStep);
}

void KeyController::stepVolume(double step) {
  if (!playing()) return;
  const std::optional<double> volume = playerReadings().volume();
  if (!volume) return;
  // The reading is a fraction and the command takes a percentage. A volume of 0.98 stepped up
  // gives 103, held at 100; 0.03 stepped down gives -2, held at 0.
  const double next = std::clamp(*volume * 100 + step, 0.0, 100.0);
  auto apply = videoCommands().handleVolume(next);
  // The volume command runs on its own, so the toast and the statistic do not wait for it to
  // finish and show the requested value.
  tulo::spawn(std::move(apply));
  // The exact comparison holds because clamp returns its 0.0 bound for any value below it.
  const bool muted = step < 0 && next == 0;
  showPlayerToast(muted ? keyText(keyboard_keys::kMutedToast) : fmt::format("{:.0f}%", next),
                  PlayerToastKind::volume);
  shortcutStat(keyboard_keys::kTypeVolume);
}

KeyController& keyboardManager() {
  return *sharedKeyboardManager();
}

std::shared_ptr<KeyController> sharedKeyboardManager() {
  // The static keeps one reference for the life of the process, so the plain reference from
  // keyboardManager() stays valid while the program runs.
  static auto controller = std::make_shared<KeyController>();
  return controller;
}

}  // namespace vorna
