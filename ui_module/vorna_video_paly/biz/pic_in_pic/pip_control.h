#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <optional>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/store/window_types.h"

namespace vorna {

class IconButton;
class Store;

// The controls over the player in picture-in-picture: close at the top
// right (not on macOS), back to the window and play/pause in a centred row
// at the bottom. While the pointer is idle it draws nothing and lets the
// pointer through to the player; otherwise a press on the layer outside the
// buttons moves the window and pointer movement counts as activity. UI
// event loop only.
class PipControl : public QWidget {
 public:
  static constexpr int kCloseSize = 28;
  static constexpr int kCloseInset = 12;
  static constexpr int kButtonSize = 54;
  static constexpr int kButtonGap = 20;
  static constexpr int kRowBottom = 24;

  // What the controls are drawn from.
  struct View {
    bool hoverOff = false;
    bool isPlaying = false;

    static View of(const AppState& state);
    bool operator==(const View&) const = default;
  };

  explicit PipControl(QWidget* parent = nullptr);
  ~PipControl() override;

  bool controlsShown() const { return !m_view.hoverOff; }
  IconButton* backButton() const { return m_back; }
  IconButton* playButton() const { return m_play; }
  // Null on macOS.
  IconButton* closeButton() const { return m_close; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void present(const View& view);
  void layoutButtons();

  View m_view;
  IconButton* m_back = nullptr;
  IconButton* m_play = nullptr;
  IconButton* m_close = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

// The picture-in-picture part of the video screen.
std::unique_ptr<QWidget> makePipControl();

// The bodies of the store's picture-in-picture thunks (PipSteps): enter
// switches the window to the small style, remembering the style to come back
// to, with the toasts off; exit restores that style and the toasts, and full
// screen when the video slice is in it.
QCoro::Task<> enterPipStyle(Store& store);
QCoro::Task<> exitPipStyle(Store& store);

namespace internal {
// Test seam: forgets the style remembered when picture-in-picture began.
void resetRememberedPipStyle();
// The style remembered when picture-in-picture began, if any.
std::optional<WindowStyle> rememberedPipStyle();
}  // namespace internal

}  // namespace vorna
