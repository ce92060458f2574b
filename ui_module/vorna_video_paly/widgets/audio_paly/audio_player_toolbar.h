#pragma once

#include <QWidget>
#include <string_view>
#include <vector>

#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class AudioPlayerHover;
class AudioPlayerHoverIcon;

// The transport row of the audio screen (`AudioPlayerToolbar`): previous,
// play/pause and next. The arrows are pale at the ends of the playlist and
// then do nothing. UI event loop only.
class AudioPlayerToolbar : public QWidget {
 public:
  static constexpr QSize kSize{104, 40};
  explicit AudioPlayerToolbar(QWidget* parent = nullptr);

  AudioPlayerHoverIcon* previous() const { return m_previous; }
  AudioPlayerHoverIcon* play() const { return m_play; }
  AudioPlayerHoverIcon* next() const { return m_next; }

 private:
  void present(const AudioState& audio);

  AudioPlayerHoverIcon* m_previous = nullptr;
  AudioPlayerHoverIcon* m_play = nullptr;
  AudioPlayerHoverIcon* m_next = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

namespace audio_paly {
// The speeds of the audio screen's speed menu.
inline constexpr std::string_view speedList[] = {"0.5", "0.7", "1.0", "1.2", "1.5", "2.0"};
}  // namespace audio_paly

// The speed button and its hover menu (`AudioPlayerSpeed`). The button reads
// "倍速" at speed 1 and the speed otherwise ("1.5x"); the menu marks the
// entry last picked in it. UI event loop only.
class AudioPlayerSpeed : public QWidget {
 public:
  static constexpr QSize kButton{44, 24};
  static constexpr QSize kMenu{308, 48};
  static constexpr int kMenuBelow = 57;

  explicit AudioPlayerSpeed(QWidget* parent = nullptr);

  AudioPlayerHover* button() const { return m_button; }
  Popover* popover() const { return m_popover; }
  int selected() const { return m_selected; }
  const std::vector<AudioPlayerHover*>& entries() const { return m_entries; }
  // The text of the button at `speed`.
  static QString buttonText(double speed);

 private:
  QWidget* buildMenu();
  void pick(int index);

  int m_selected = 2;
  std::vector<AudioPlayerHover*> m_entries;
  AudioPlayerHover* m_button = nullptr;
  Popover* m_popover = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
