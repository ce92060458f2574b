#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

#include "vexo_video_plugin/api/completer.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// The per-user video settings that survive restarts. Plain value; the
// settings manager hands one shared record to every reader.
struct VideoUserSetting {
  bool autoPlayNextSeries = true;
  bool showSliderSection = false;
  bool showSliderNoteMark = false;
  double volume = 40.0;  // 0 to 100

  // A stored record: a missing flag reads as false, except a missing
  // "showSliderNoteMark", which reads as true; a missing volume as 40.
  static VideoUserSetting fromJson(const JsonMap& json);
  // The four keys in the order of the fields; the volume as a real.
  Json toJson() const;
  // "autoPlayNextSeries: " and the flag.
  std::string toString() const;

  bool operator==(const VideoUserSetting&) const = default;
};

// Told after every save of the settings. UI event loop only.
class VideoUserSettingManagerObersver {
 public:
  virtual ~VideoUserSettingManagerObersver() = default;
  virtual void onVideoUserSettingManagerSettingChange(VideoUserSetting& setting) = 0;
};

// Loads the settings of one user from the preferences (key: the user id
// followed by "-user-setting") as soon as it is made, hands the one record to
// every reader, and saves it as JSON when a reader changed it. UI event loop
// only.
class VideoUserSettingManager {
 public:
  // Starts the load of `userId`'s settings.
  explicit VideoUserSettingManager(std::string userId);
  virtual ~VideoUserSettingManager() = default;
  VideoUserSettingManager(const VideoUserSettingManager&) = delete;
  VideoUserSettingManager& operator=(const VideoUserSettingManager&) = delete;

  const std::string& userId() const { return m_userId; }
  // The preferences key of the user's settings.
  std::string key() const { return m_userId + "-user-setting"; }
  // Whether the first load has finished.
  bool initDone() const { return m_initDone.isCompleted(); }

  // The loaded record once the load has finished; always the same object.
  QCoro::Task<std::shared_ptr<VideoUserSetting>> setting();
  // Writes the record (not awaited) and then tells the observers in the
  // order they were added.
  QCoro::Task<> save();

  // Observers are not owned; each removes itself before it goes away.
  void addObserver(VideoUserSettingManagerObersver* observer);
  void removeObserver(VideoUserSettingManagerObersver* observer);
  const std::vector<VideoUserSettingManagerObersver*>& observers() const { return m_observers; }

 private:
  std::string m_userId;
  // Completed with `_setting` once the first load finished.
  vexo::internal::Completer<std::shared_ptr<VideoUserSetting>> m_initDone;
  std::vector<VideoUserSettingManagerObersver*> m_observers;
};

}  // namespace vorna
