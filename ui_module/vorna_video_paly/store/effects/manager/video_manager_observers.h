#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"

namespace vorna {

// The video manager's list of observers, which screens and panels join when
// they appear and leave when they go. UI event loop only.
class VideoManagerObservers {
 public:
  virtual ~VideoManagerObservers() = default;

  // The observer list of the video manager (`videoManager`), or the one a test
  // put in its place; nullptr gives it back to the manager.
  static VideoManagerObservers& instance();
  static void setInstance(std::shared_ptr<VideoManagerObservers> observers);

  // In registration order, without duplicates. A notification walks the list
  // as it was when it began: an observer removed meanwhile is skipped, one
  // added meanwhile waits for the next one.
  virtual void addObserver(VideoManagerEventObserver* observer) = 0;
  virtual void removeObserver(VideoManagerEventObserver* observer) = 0;
  virtual void notifyObserver(const std::function<void(VideoManagerEventObserver&)>& callback) = 0;
  virtual const std::vector<VideoManagerEventObserver*>& observers() const = 0;
  // Tells every observer that the file information changed.
  virtual void notifyDidUpdateFileInfo() = 0;
};

inline VideoManagerObservers& videoObservers() {
  return VideoManagerObservers::instance();
}

}  // namespace vorna
