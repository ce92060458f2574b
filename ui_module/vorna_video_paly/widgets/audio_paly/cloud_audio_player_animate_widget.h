#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class EngineAnimation;

// The record player of the audio screen: a 140 × 140 card with a record
// that turns once per 20 s while the audio plays and a tonearm that swings
// onto it (500 ms) when playback starts and off when it stops. The tonearm
// reaches 16 px above the card and, swung off, over the gap at its right,
// so the widget is taller than the card and holds that gap. Both animations run on the engine
// clock. UI event loop only.
class CloudAudioPlayerAnimateWidget : public QWidget {
 public:
  static constexpr int kLeverOverhang = 16;
  static constexpr int kRightGap = 16;
  static constexpr std::chrono::milliseconds kLeverDuration{500};
  static constexpr std::chrono::milliseconds kBoxDuration{20000};
  // The lever swings 0.05 turn, from a rest of −0.3456 rad.
  static constexpr double kLeverTurn = 0.05;
  static constexpr double kLeverRest = -0.3456;

  explicit CloudAudioPlayerAnimateWidget(QWidget* parent = nullptr);
  ~CloudAudioPlayerAnimateWidget() override;

  QSize sizeHint() const override;
  // Where the animations stand, 0 to 1 (the record in turns).
  double leverValue() const;
  double boxValue() const;
  bool boxRunning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow(bool playing);

  QImage m_background;
  QImage m_record;
  QImage m_lever;
  QImage m_cloud;
  std::unique_ptr<EngineAnimation> m_leverAnimation;
  std::unique_ptr<EngineAnimation> m_boxAnimation;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
