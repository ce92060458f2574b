#pragma once

#include <QWidget>
#include <memory>

namespace vorna {

// Makes the two screens the root view shows: `Video` and `AudioPlayer`. The
// built-in factory makes empty placeholder views until the screens are
// installed with setInstance. UI event loop only.
class ScreenFactory {
 public:
  virtual ~ScreenFactory() = default;

  virtual std::unique_ptr<QWidget> createVideo();
  virtual std::unique_ptr<QWidget> createAudioPlayer();

  static ScreenFactory& instance();
  // nullptr restores the built-in factory.
  static void setInstance(std::shared_ptr<ScreenFactory> factory);
};

}  // namespace vorna
