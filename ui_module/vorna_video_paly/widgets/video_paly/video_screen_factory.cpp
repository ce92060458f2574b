/*
 * Creates the video and audio screens for the module's screen factory, and installs that factory
 * together with the shared keyboard manager as the key controller in a single call.
 */
#include "vorna_video_paly/widgets/video_paly/video_screen_factory.h"

#include "vorna_video_paly/store/effects/controller/keyboard_manager.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player.h"
#include "vorna_video_paly/widgets/video_paly/video.h"

namespace vorna {

std::unique_ptr<QWidget> VideoScreenFactory::createVideo() {
  return std::make_unique<Video>();
}

std::unique_ptr<QWidget> VideoScreenFactory::createAudioPlayer() {
  return std::make_unique<AudioPlayer>();
}

void installVideoScreen() {
  ScreenFactory::setInstance(std::make_shared<VideoScreenFactory>());
  KeyController::setInstance(sharedKeyboardManager());
}

}  // namespace vorna
