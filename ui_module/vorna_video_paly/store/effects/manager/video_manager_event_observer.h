#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/store/video_from_type.h"

namespace vorna {

class VideoManager;
struct MediaSource;
struct CloudVideoTabSeriesVideo;

// Who asked for a seek.
enum class SeekFrom { sliderbar, docPanel, docPanelSection, courcePanel, note };

// Start and end of a series or folder list load.
enum class VideoEventStatus { begin, end };

// "SeekFrom.<name>" and "VideoEventStatus.<name>", for logs.
std::string toString(SeekFrom from);
std::string toString(VideoEventStatus status);

// What the video manager tells the screens and panels that follow playback.
// Every method does nothing by default, so an observer overrides only what
// it needs. Observers are called on the UI event loop in the order they
// joined the manager's list.
class VideoManagerEventObserver {
 public:
  virtual ~VideoManagerEventObserver() = default;

  // A player was created.
  virtual void onPlayerCreate(VideoManager& manager) { (void)manager; }
  // The file information changed.
  virtual void onDidUpdateFileInfo(VideoManager& manager) { (void)manager; }
  // The player is prepared.
  virtual void onPrepread() {}
  virtual void onPlayStateChange(bool playing) { (void)playing; }
  // Before a seek to `position` whole seconds.
  virtual void onWillSeekPos(int position, std::optional<SeekFrom> from) {
    (void)position;
    (void)from;
  }
  // The play position changed.
  virtual void onDidUpdateProgress(std::chrono::milliseconds position,
                                   std::chrono::milliseconds duration) {
    (void)position;
    (void)duration;
  }
  virtual void onDidRenderSubtitle(const std::string& text) { (void)text; }
  // Playback reached the end.
  virtual void onComplete() {}
  // The episode that would play next; nullptr when there is none.
  virtual void onNextPlayVideoChange(const std::shared_ptr<CloudVideoTabSeriesVideo>& next) {
    (void)next;
  }
  // A switch is about to load `source`.
  virtual void onWillPlayVideo(const MediaSource& source, VideoFromType from) {
    (void)source;
    (void)from;
  }
  virtual void onRefreshSeriesData(VideoEventStatus status) { (void)status; }
};

}  // namespace vorna
