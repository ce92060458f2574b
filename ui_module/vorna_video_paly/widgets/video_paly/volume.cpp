/*
 * Keeps the volume control in step with the volume held in the store: a change of that value leads
 * to a redraw of the icon, the number, the slider and the popover's settings. User input runs the
 * other way, as a click, wheel step or drag raises the show flag, redraws and then starts a video
 * manager command as a task nobody waits for. The show flag holds the panel open until the popover
 * reports that it has hidden.
 */
#include "vorna_video_paly/widgets/video_paly/volume.h"

#include <QLabel>
#include <algorithm>
#include <cmath>

#include "tulo/error_zone.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/menu_parts.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/widgets/video_paly/menu_slider.h"

namespace vorna {
namespace video_volume {

// Only the sign of the delta counts, so -120 and -240 both lower the volume by 5. The clamp cuts
// the last step short: 98 goes up to 100, 3 goes down to 0.
double wheelVolume(double volume, int deltaY) {
  const double next = deltaY < 0 ? volume - kStep : volume + kStep;
  return std::clamp(next, 0.0, 100.0);
}

// The check comes before the cast because converting NaN or an infinity to int is undefined.
// Truncation means 0.6 is shown as 0, while iconFor still picks the unmuted icon for it.
int shownVolume(double volume) {
  if (!std::isfinite(volume)) return 0;
  return static_cast<int>(std::trunc(volume));
}

QString iconFor(double volume) {
  const QString assets = ":/vorna_video_paly/assets/images/video_player/";
  return assets + (volume <= 0 ? "video_paly_volume_mute.png" : "video_paly_volume.png");
}

}  // namespace video_volume

namespace {

constexpr int kVolumePanelWidth = 48;
constexpr int kVolumePanelHeight = 164;
constexpr int kSliderLength = 114;
constexpr int kThumbRadius = 8;
constexpr int kNumberTop = 10;
constexpr int kNumberHeight = 16;
constexpr double kVolumePanelRight = -10;
constexpr double kVolumePanelBottom = 58;
const QColor kActive = look::kAccent;
const QColor kInactive = look::kVeilActive;

}  // namespace

VolumePanel::VolumePanel(QWidget* parent) : QWidget(parent) {
  setObjectName("VolumePanel");
  setFixedSize(kVolumePanelWidth, kVolumePanelHeight);
  auto* box = new MenuBox(Qt::transparent, 12);
  auto* glass = new FrostedGlass(box, 14, /*border=*/false, /*blur=*/true, std::nullopt, this);
  glass->setGeometry(rect());
  m_number = new QLabel(box);
  m_number->setObjectName("VolumeNumber");
  m_number->setFont(look::font(12));
  m_number->setStyleSheet(look::textStyle(look::kText));
  m_number->setAlignment(Qt::AlignCenter);
  m_number->setGeometry(0, kNumberTop, kVolumePanelWidth, kNumberHeight);
  // The slider's box leaves room for the thumb at both ends of the track.
  m_slider = new MenuSlider(MenuSliderStyle{.orientation = Qt::Vertical,
                                            .length = kSliderLength,
                                            .inset = kThumbRadius,
                                            .thickness = kVolumePanelWidth,
                                            .min = 0,
                                            .max = 100,
                                            .active = kActive,
                                            .inactive = kInactive,
                                            .thumbRadius = kThumbRadius,
                                            .overlayRadius = kThumbRadius},
                            box);
  m_slider->setObjectName("VolumeSlider");
  // Aligned to the panel's bottom edge, which leaves the space above for the number, drawn from y
  // 10 to 26.
  m_slider->move(0, kVolumePanelHeight - m_slider->height());
}

void VolumePanel::present(double volume) {
  m_number->setText(QString::number(video_volume::shownVolume(volume)));
  // During a drag the thumb belongs to the pointer; a store update from an earlier value would
  // pull it back. The number follows the store even then.
  if (!m_slider->dragging()) m_slider->setValue(volume);
}

QString VolumePanel::number() const {
  return m_number->text();
}

Volume::Volume(QWidget* parent) : QWidget(parent) {
  setObjectName("Volume");
  setFixedSize(MenuIconButton::kSize + 2 * kMargin, MenuIconButton::kSize);
  // The flag is set before redraw, since redraw copies it into the popover's config and so forces
  // the panel open.
  m_button = new MenuIconButton(video_volume::iconFor(store().state().video.volume), [this] {
    m_show = true;
    redraw();
    const double volume = store().state().video.volume;
    tulo::spawn(videoCommands().handleMute(volume));
  });
  m_button->setObjectName("VolumeButton");
  m_button->onWheel = [this](int deltaY) { wheel(deltaY); };
  m_panel = new VolumePanel;
  MenuSlider* slider = m_panel->slider();
  slider->onWheel = [this](int deltaY) { wheel(deltaY); };
  // Reported when a change starts, so the values that follow in one drag send no further reports.
  slider->onChangeStart = [](double) { videoStat().report(PlayerStat::playerVolume); };
  slider->onChanged = [this, slider](double value) {
    setVolume(value);
    slider->clearFocus();
  };
  Popover::Config config;
  config.trigger = m_button;
  config.content = m_panel;
  m_popover = new Popover(std::move(config), this);
  m_popover->move(kMargin, 0);
  // Selects the volume alone, so the redraw is tied to that value and not to the rest of the
  // state.
  m_subscription =
      store().container().connect<double>([](const AppState& state) { return state.video.volume; },
                                          [this](const double&) { redraw(); });
  // The config given to the constructor holds only trigger and content; this first call adds the
  // offsets and the show and hide callbacks.
  redraw();
}

void Volume::redraw() {
  const double volume = store().state().video.volume;
  m_button->setIcon(video_volume::iconFor(volume));
  m_panel->present(volume);
  Popover::Config config;
  config.right = kVolumePanelRight;
  config.bottom = kVolumePanelBottom;
  config.show = m_show;
  config.onShow = [] { useIdle().holdOn(); };
  // The flag must be cleared before redraw, or the new config would ask for the panel to be shown
  // again.
  config.onHide = [this] {
    useIdle().onEvent();
    m_show = false;
    redraw();
  };
  m_popover->setConfig(std::move(config));
}

// This redraw opens the panel with the volume still in the store; the new one is drawn when the
// store changes.
void Volume::setVolume(double volume) {
  m_show = true;
  redraw();
  tulo::spawn(videoCommands().handleVolume(volume));
}

// Steps from the store's volume, not the thumb's position, so the wheel acts the same over button
// and slider.
void Volume::wheel(int deltaY) {
  setVolume(video_volume::wheelVolume(store().state().video.volume, deltaY));
}

}  // namespace vorna
