#pragma once

#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {

// The caption size in logical pixels for a size key: the large column when
// the window is maximised or in full screen; 28 for an unknown key.
int subtitleFontSize(std::string_view sizeKey, bool large);

// The subtitle overlay of the video area: the text the player last rendered,
// while a subtitle track is selected, in a translucent box centred 80 px
// above the bottom. It follows the video manager (new texts), the window
// service (resizes) and "onInit" (a new player forgets the text) from its
// creation to its removal; it never takes pointer input. The drawing right
// after a font-size change is skipped. UI event loop only.
class SubtitleRender : public QWidget,
                       public VideoManagerEventObserver,
                       public WindowEventObserver {
 public:
  static constexpr int kSideMargin = 20;
  static constexpr int kBottomMargin = 80;
  static constexpr int kPaddingX = 20;
  static constexpr int kPaddingY = 10;
  static constexpr double kRadius = 10;

  // What the last drawing showed.
  struct Caption {
    QString text;
    int fontSize = 0;
    QRect box;
  };

  explicit SubtitleRender(QWidget* parent = nullptr);
  ~SubtitleRender() override;

  void onDidRenderSubtitle(const std::string& text) override;
  void onWindowResized(bool isPip, Size size) override;

  const std::optional<std::string>& currentText() const { return m_text; }
  const std::optional<Caption>& caption() const { return m_caption; }
  // How many drawings have run (each redraw and store change).
  int drawings() const { return m_drawings; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void redraw(const AppState& state);
  void layoutCaption();
  void onInit();

  std::optional<std::string> m_text;
  int m_previousSize = 0;
  int m_drawings = 0;
  std::optional<Caption> m_caption;
  StateContainer<AppState>::Subscription m_subscription;
};

// The subtitle part of the video screen.
std::unique_ptr<QWidget> makeSubtitleRender();

}  // namespace vorna
