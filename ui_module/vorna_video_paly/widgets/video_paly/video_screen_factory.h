#pragma once

#include <QWidget>
#include <memory>

#include "vorna_video_paly/screens/screens.h"

namespace vorna {

// The screen factory whose screens are `Video` and `AudioPlayer`. UI event
// loop only.
class VideoScreenFactory : public ScreenFactory {
 public:
  std::unique_ptr<QWidget> createVideo() override;
  std::unique_ptr<QWidget> createAudioPlayer() override;
};

// Installs the video screen and the keyboard manager as the module's screen
// factory and key controller. Start-up calls it before the root view is made.
void installVideoScreen();

}  // namespace vorna
