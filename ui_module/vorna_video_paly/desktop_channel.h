#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/media_source.h"

namespace vorna {

// What the module knows about its desktop application: the launch
// arguments' view of the user, the versions and the mode, and the media
// source the window was opened with (fixed for the module's life; the
// managers keep their own copies). One instance (`desktopChannel`), created
// on first use by initArgs at start-up. UI event loop only.
class DesktopChannel {
 public:
  // The launch step, run to completion at start-up outside the error guard:
  // parses the launch arguments, lets the video manager launch, sets the
  // service environment from "env" and builds this channel's media source
  // from the launch arguments. Throws what those steps throw.
  void initArgs(const std::vector<std::string>& arguments);

  // Built by initArgs; none before it.
  const std::optional<MediaSource>& mediaSource() const { return _mediaSource; }

  // Read from the launch arguments at every use.
  std::optional<std::string> uid() const;
  std::optional<std::string> appVersion() const;
  std::optional<std::string> mirod() const;
  std::string pr() const;           // "PexaBrowser" when absent
  std::string fr() const;           // "pc" when absent
  std::string tuloVersion() const;  // the engine build's version text when absent
  std::optional<std::string> audioMode() const;
  bool isAudio() const;  // `action` is "audio"
  bool isVideo() const { return !isAudio(); }

  static DesktopChannel& instance();
  // nullptr gives a fresh instance at the next instance() (tests).
  static void setInstance(std::shared_ptr<DesktopChannel> channel);

 private:
  std::optional<MediaSource> _mediaSource;
};

inline DesktopChannel& desktopChannel() {
  return DesktopChannel::instance();
}

}  // namespace vorna
