#pragma once

#include <QRect>
#include <QWidget>
#include <memory>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

class QGraphicsOpacityEffect;

namespace vorna {

class ControlBar;
class EngineAnimation;
class VideoSliders;

// Where the toolbar lies in a screen of `area`: 72 high, between 600 and 998
// wide, centred, 48 above the bottom in full screen and 10 otherwise.
QRect toolbarRect(QSize area, bool fullScreen);

// The frosted strip at the bottom of the video screen holding the progress
// bar above the control bar. It places itself in its parent (the screen's
// toolbar slot) and fades out over 300 ms while the pointer is idle. UI
// event loop only.
class Toolbar : public QWidget {
 public:
  static constexpr int kHeight = 72;
  static constexpr std::chrono::milliseconds kFade{300};

  explicit Toolbar(QWidget* parent = nullptr);
  ~Toolbar() override;

  // The current opacity, 0 to 1.
  double opacity() const;
  VideoSliders* sliders() const { return m_sliders; }
  ControlBar* controlBar() const { return m_controlBar; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Model {
    bool hoverOff = false;
    bool isFullScreen = false;
    bool operator==(const Model&) const = default;
  };
  void present(const Model& model);
  void place();

  Model m_model;
  QWidget* m_glass = nullptr;
  QWidget* m_front = nullptr;
  VideoSliders* m_sliders = nullptr;
  ControlBar* m_controlBar = nullptr;
  QGraphicsOpacityEffect* m_effect = nullptr;
  std::unique_ptr<EngineAnimation> m_fade;
  StateContainer<AppState>::Subscription m_subscription;
};

// The toolbar part of the video screen: fills the video area, holds the
// toolbar and takes the pointer only on it.
std::unique_ptr<QWidget> makeToolbar();

}  // namespace vorna
