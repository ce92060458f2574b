// The launch part of the desktop channel: initArgs and the read-only
// properties taken from the launch arguments.
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using DesktopChannelLaunchSlot = internal::InstanceSlot<DesktopChannel, DesktopChannel>;

}  // namespace

// Starts as an object, not as a null value, so that a start without arguments still passes
// fromMap's check for an object. The values are texts, which is what fromMap's strict readers
// expect.
Json internal::launchMap() {
  Json map = Json::object();
  for (const auto& [key, value] : args().values()) map[key] = value;
  return map;
}

// Parsing has to come first, because the environment and the media source are both read from the
// parsed arguments.
void DesktopChannel::initArgs(const std::vector<std::string>& arguments) {
  args().parse(arguments);
  videoCommands().launch();
  Config::setEnv(args().get(launch_keys::kEnv));
  // When fromMap throws, the assignment does not happen: the media source stays as it was,
  // although the environment is already set.
  _mediaSource = MediaSource::fromMap(internal::launchMap());
}

std::optional<std::string> DesktopChannel::uid() const {
  return args().get(launch_keys::kUid);
}
std::optional<std::string> DesktopChannel::appVersion() const {
  return args().get(launch_keys::kAppVersion);
}
std::optional<std::string> DesktopChannel::mirod() const {
  return args().get(launch_keys::kMirod);
}
// The dereference relies on get returning a value whenever a default is passed; the same holds for
// fr and tuloVersion.
std::string DesktopChannel::pr() const {
  return *args().get(launch_keys::kPr, std::string(launch_keys::kDefaultPr));
}
std::string DesktopChannel::fr() const {
  return *args().get(launch_keys::kFr, std::string(launch_keys::kDefaultFr));
}
std::string DesktopChannel::tuloVersion() const {
  return *args().get(launch_keys::kTuloVersion, std::string(launch_keys::kDefaultTuloVersion));
}
std::optional<std::string> DesktopChannel::audioMode() const {
  return args().get(launch_keys::kAudioMode);
}
bool DesktopChannel::isAudio() const {
  // An optional without value never equals a text, so a missing `action` means video.
  return args().get(launch_keys::kAction) == launch_keys::kActionAudio;
}

DesktopChannel& DesktopChannel::instance() {
  return DesktopChannelLaunchSlot::get();
}
void DesktopChannel::setInstance(std::shared_ptr<DesktopChannel> channel) {
  DesktopChannelLaunchSlot::set(std::move(channel));
}

}  // namespace vorna
