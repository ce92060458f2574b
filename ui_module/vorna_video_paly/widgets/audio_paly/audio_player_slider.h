#pragma once

#include <QPointer>
#include <QWidget>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class CloudPlayerProgressSliderBar;

namespace internal {
class TimeBubble;
}

// The progress bar of the audio screen (`AudioPlayerSlider`): the track's
// position on the progress slider, a drag or click that seeks through the
// audio manager, and a time bubble above the bar with the time under the
// pointer (or the dragged time) while the pointer is over the bar. UI event
// loop only.
class AudioPlayerSlider : public QWidget {
 public:
  // The bubble is taken as this wide for its placement.
  static constexpr int kBubbleWidth = 86;
  static constexpr int kBubbleHeight = 26;
  static constexpr int kBubbleAbove = 22;
  // Where the bar's left edge lies in the audio screen's window.
  static constexpr int kWindowLeft = 172;

  explicit AudioPlayerSlider(QWidget* parent = nullptr);
  ~AudioPlayerSlider() override;

  CloudPlayerProgressSliderBar* bar() const { return m_bar; }
  bool bubbleShown() const { return m_bubbleShown; }
  double bubbleLeft() const { return m_bubbleLeft; }
  // The bubble's text as shown ("01:40 / 03:20").
  QString bubbleText() const;
  QWidget* bubble() const;

  // 0 when `left` rounds to 0 or less, `max` when it rounds to `max` or
  // more, else `left` as it is.
  static double boundary(double left, double max);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void handleChanged(double value);
  void handleChangedEnd(double value);
  void handleHoverTime(QPointF windowPosition);
  void placeBubble();

  double m_bubbleLeft = 0;
  bool m_bubbleShown = false;
  QString m_bubbleTime = "00:00";
  AudioState m_vm;
  CloudPlayerProgressSliderBar* m_bar = nullptr;
  QPointer<internal::TimeBubble> m_bubble;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
