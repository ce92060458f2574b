#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"

namespace vorna {

// Ends the start phase of a video and starts a player that was created
// without auto-play, when the player reports "onStartLoading". One per video
// manager. UI event loop only.
class VideoStartLoadingAni {
 public:
  virtual ~VideoStartLoadingAni() = default;

  // Keeps `fileInfo` and `controller`, sets the video state's
  // isStartLoading to false and, with a controller, starts it.
  virtual QCoro::Task<> checkShowStartLoadingAnimation(
      std::optional<FileInfo> fileInfo, std::shared_ptr<LumbraPlayerController> controller);

  const std::optional<FileInfo>& fileInfo() const { return m_fileInfo; }
  const std::shared_ptr<LumbraPlayerController>& controller() const { return m_controller; }

 private:
  std::optional<FileInfo> m_fileInfo;
  std::shared_ptr<LumbraPlayerController> m_controller;
};

}  // namespace vorna
