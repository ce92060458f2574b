#pragma once

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/store/window_types.h"

class QGraphicsOpacityEffect;

namespace vorna {

class EngineAnimation;

// What the header is built from; it is built again only when one of these
// changes.
struct HeaderView {
  bool hidden = false;  // hover-off outside the panel style
  std::string fileName;
  bool isFullScreen = false;
  bool isMaximize = false;
  bool isPinTop = false;
  bool hdrMode = false;
  WindowStyle windowStyle = WindowStyle::normal;

  static HeaderView of(const AppState& state);
  bool operator==(const HeaderView&) const = default;
};

// The title bar of the video screen, over the top of the window: a shaded
// band, the title (with a paused marker), the HDR badge and the window
// buttons (download, pin, minimise, maximise/restore, close; the last three
// not on macOS). It fades out with the other controls while the pointer is
// idle (not in the panel style) and still takes clicks then; a drag on the
// bar moves the window. It takes the pointer only on the bar: the band and
// the badge lie in a backdrop view just below it in its parent. It follows
// the video manager's file information while it exists. UI event loop only.
class Header : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr int kBarHeight = 52;
  static constexpr int kBandHeight = 80;
  static constexpr int kButtonSize = 32;
  static constexpr int kButtonMargin = 10;
  static constexpr int kRightMargin = 8;
  static constexpr QRect kHdrBadge{20, 52, 52, 36};
  static constexpr std::chrono::milliseconds kFade{300};

  explicit Header(QWidget* parent = nullptr);
  ~Header() override;

  void onDidUpdateFileInfo(VideoManager& manager) override;

  const HeaderView& view() const { return m_view; }
  // The title as drawn, before eliding.
  QString title() const;
  // The bar's rectangle, where the header takes the pointer.
  QRect barRect() const;
  // The title's left and top paddings on this platform and screen mode.
  QMargins titlePadding() const;
  double opacity() const;
  // The button named "HeaderDownload", "HeaderPin", "HeaderMinimize",
  // "HeaderMaximize" or "HeaderClose", or null when it is not shown.
  QWidget* button(const char* name) const;
  QWidget* hdrBadge() const { return m_hdr; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Bar;
  class Title;
  void present(const HeaderView& view);
  void buildButtons();
  void layoutParts();
  // Keeps the backdrop just below the header, on its rectangle.
  void followParent();
  void applyOpacity();

  HeaderView m_view;
  bool m_macOS = false;
  Bar* m_bar = nullptr;
  Title* m_title = nullptr;
  QPointer<QWidget> m_buttons;
  QPointer<QWidget> m_backdrop;
  QWidget* m_hdr = nullptr;
  QGraphicsOpacityEffect* m_effect = nullptr;
  QGraphicsOpacityEffect* m_backdropEffect = nullptr;
  std::unique_ptr<EngineAnimation> m_fade;
  StateContainer<AppState>::Subscription m_viewSubscription;
  StateContainer<AppState>::Subscription m_playingSubscription;
};

// The header part of the video screen.
std::unique_ptr<QWidget> makeHeader();

}  // namespace vorna
