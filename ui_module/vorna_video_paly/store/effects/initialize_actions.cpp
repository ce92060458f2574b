#include "vorna_video_paly/store/effects/initialize_actions.h"

#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {

QCoro::Task<std::optional<AudioRequestData>> InitializeActions::initializeAudioInfo(Store&,
                                                                                    MediaSource) {
  co_return std::nullopt;
}

QCoro::Task<std::optional<PlayInfo>> InitializeActions::initializeVideoPlayInfo(
    Store&, MediaSource&, std::shared_ptr<VideoSwitchOption>) {
  co_return std::nullopt;
}

InitializeActions& InitializeActions::instance() {
  return internal::InstanceSlot<InitializeActions, InitializeActions>::get();
}
void InitializeActions::setInstance(std::shared_ptr<InitializeActions> actions) {
  internal::InstanceSlot<InitializeActions, InitializeActions>::set(std::move(actions));
}

ThunkOf<std::optional<AudioRequestData>> initializeAudioInfo(MediaSource source) {
  return ThunkOf<std::optional<AudioRequestData>>{
      "initializeAudioInfo", [source](Store& store) {
        return InitializeActions::instance().initializeAudioInfo(store, source);
      }};
}

ThunkOf<std::optional<PlayInfo>> initializeVideoPlayInfo(
    MediaSource& source, std::shared_ptr<VideoSwitchOption> switchOptions) {
  return ThunkOf<std::optional<PlayInfo>>{
      "initializeVideoPlayInfo", [&source, switchOptions](Store& store) {
        return InitializeActions::instance().initializeVideoPlayInfo(store, source, switchOptions);
      }};
}

}  // namespace vorna
