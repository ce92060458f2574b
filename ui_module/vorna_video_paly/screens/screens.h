#pragma once

#include <QWidget>
#include <memory>
#include <span>
#include <string_view>

#include "vorna_video_paly/widgets/video_paly/part_table.h"

namespace vorna {

// The two screens the root view shows.
enum class Screen { video, audioPlayer };

// One entry of the table of screens: the screen, its name and its builder.
using ScreenEntry = PartEntry<Screen>;

// Makes the two screens the root view shows: `Video` and `AudioPlayer`. The
// built-in factory builds them from the table of screens that the
// composition root fills (installScreens); a screen without an entry is an
// empty slot and gets an empty placeholder view. Tests put their own factory
// in with setInstance. UI event loop only.
class ScreenFactory {
 public:
  virtual ~ScreenFactory() = default;

  virtual std::unique_ptr<QWidget> createVideo();
  virtual std::unique_ptr<QWidget> createAudioPlayer();

  static ScreenFactory& instance();
  // nullptr restores the built-in factory.
  static void setInstance(std::shared_ptr<ScreenFactory> factory);
};

// Fills the table of screens of the built-in factory.
void installScreens(std::span<const ScreenEntry> screens);

}  // namespace vorna
