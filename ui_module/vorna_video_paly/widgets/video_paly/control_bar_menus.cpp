// The control bar's menus: speed, resolution, settings and volume.

#include "vorna_video_paly/biz/setting/setting_entry.h"
#include "vorna_video_paly/widgets/video_paly/control_bar.h"
#include "vorna_video_paly/widgets/video_paly/resolution_entry.h"
#include "vorna_video_paly/widgets/video_paly/speed.h"
#include "vorna_video_paly/widgets/video_paly/volume.h"

namespace vorna {

// Makes a new Speed at each call, without passing a parent; the caller owns it until it hands it
// on. The three functions below do the same for their menus, and none keeps a pointer to its
// widget.
std::unique_ptr<QWidget> ControlBarParts::speed() {
  return std::make_unique<Speed>();
}
std::unique_ptr<QWidget> ControlBarParts::resolutionEntry() {
  return std::make_unique<ResolutionEntry>();
}
std::unique_ptr<QWidget> ControlBarParts::settingEntry() {
  return std::make_unique<SettingEntry>();
}
std::unique_ptr<QWidget> ControlBarParts::volume() {
  return std::make_unique<Volume>();
}

}  // namespace vorna
