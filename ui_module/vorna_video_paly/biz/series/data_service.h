#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/series/series_page_state.h"

namespace vorna {

// The series that the playing video belongs to: its header, its tab tree with
// the selection, and the loaded pages of the selected tab. Owned by the video
// manager, which resets it and loads the series of each newly opened video;
// the series panel reads the same instance. Until the series calls are in
// place it holds no series. UI event loop only.
class DataService {
 public:
  virtual ~DataService() = default;

  // The deepest selected tab, or nullptr.
  virtual std::shared_ptr<CloudVideoSeriesTab> selectTab() const;
  // Forgets the series: its header, tabs and default tab.
  virtual void resetData();
  // Loads the series `seriesId` around the file `fid` (its name and capture
  // time are the anchor's sort values). Never fails.
  virtual QCoro::Task<> initData(std::string seriesId, std::string fid, std::string fileName,
                                 std::int64_t lShotAt);
  // The video after `fid` in the loaded series, or nullptr.
  virtual std::shared_ptr<CloudVideoTabSeriesVideo> findNextVideo(const std::string& fid) const;

  std::optional<SeriesInfo> seriesInfo;
  std::shared_ptr<CloudVideoSeriesTab> defaultTab;
  SeriesTabList tabs;
};

}  // namespace vorna
