#pragma once

#include <QWidget>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

class QLabel;

namespace vorna {

class MenuIconButton;
class MenuSlider;
class Popover;

namespace video_volume {

inline constexpr double kStep = 5;

// The volume after one wheel step, from Qt's vertical angle delta: turning
// the wheel towards the user (a delta below 0) lowers it, anything else
// raises it; always within 0 to 100.
double wheelVolume(double volume, int deltaY);
// The number the panel shows: the volume truncated towards zero.
int shownVolume(double volume);
// The button's icon asset.
QString iconFor(double volume);

}  // namespace video_volume

// The volume panel: the volume as a number over a vertical slider. UI event
// loop only.
class VolumePanel : public QWidget {
 public:
  explicit VolumePanel(QWidget* parent = nullptr);
  void present(double volume);
  MenuSlider* slider() const { return m_slider; }
  QString number() const;

 private:
  QLabel* m_number = nullptr;
  MenuSlider* m_slider = nullptr;
};

// The volume control of the control bar: the button mutes and restores,
// the wheel steps by 5, and the panel opens by hover or, forced by the show
// flag, after a click, a wheel step or a drag until the pointer has left
// both for 200 ms. Every change goes through the video manager. UI event
// loop only.
class Volume : public QWidget {
 public:
  static constexpr int kMargin = 10;

  explicit Volume(QWidget* parent = nullptr);

  bool showFlag() const { return m_show; }
  MenuIconButton* button() const { return m_button; }
  Popover* popover() const { return m_popover; }
  VolumePanel* panel() const { return m_panel; }

 private:
  void redraw();
  void setVolume(double volume);
  void wheel(int deltaY);

  bool m_show = false;
  MenuIconButton* m_button = nullptr;
  Popover* m_popover = nullptr;
  VolumePanel* m_panel = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
