#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/component/scroll_to_item/scroll_to_index.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace rlottie {
class Animation;
}

namespace vorna {

// The playing indicator of the current track: a packaged vector animation
// in the JSON animation format, looped on the engine clock. UI event loop
// only.
class AudioPlayingIndicator : public QWidget {
 public:
  static constexpr int kSize = 20;
  static constexpr char kSource[] =
      ":/vorna_video_paly/assets/images/audio_player/lottie/audio_playing.json";
  static constexpr std::chrono::milliseconds kFrameTick{33};

  explicit AudioPlayingIndicator(QWidget* parent = nullptr);
  ~AudioPlayingIndicator() override;

  bool loaded() const { return m_animation != nullptr; }
  // The frame shown at the engine clock's time now.
  QImage frame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<rlottie::Animation> m_animation;
  tulo::Clock::TimePoint m_start;
  tulo::Timer m_tick;
};

// The playlist of the audio screen (`AudioPlayerSongList`): a row per track
// with its title (blue on the current one, with the playing indicator), its
// size and a button that opens its folder in the desktop application. A
// click on another row switches to it. The list scrolls to the current track
// 3 s after it starts and after each new file, and to a track switched to
// when enough tracks follow it. UI event loop only.
class AudioPlayerSongList : public QWidget {
 public:
  static constexpr int kRowHeight = 48;
  static constexpr int kSideInset = 8;
  static constexpr std::chrono::milliseconds kInitWait{3000};

  explicit AudioPlayerSongList(QWidget* parent = nullptr);
  ~AudioPlayerSongList() override;

  ScrollToIndex* list() const { return m_list; }
  ScrollToIndexController& controller() { return m_controller; }
  // The row of track `index`, null while it is not built.
  QWidget* row(int index) const;
  // How many scrolls to the current track are waiting (inspection).
  std::size_t pendingScrolls() const { return m_inits.size(); }

  // The size text of a row: the size with its unit, empty without one.
  static QString sizeText(const std::optional<std::int64_t>& size);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  QWidget* buildRow(int index);
  void _init();
  void _onClick(int index);
  void onManualCut(int index);

  AudioState m_vm;
  std::vector<std::shared_ptr<ScrollToIndexBaseObject>> m_keys;
  ScrollToIndexController m_controller;
  ScrollToIndex* m_list = nullptr;
  // The scrolls to the current track still waiting; each "audioChanged"
  // starts one.
  std::vector<tulo::Timer> m_inits;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
