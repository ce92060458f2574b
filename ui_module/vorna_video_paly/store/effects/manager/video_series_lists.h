#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

class BizEpisodeService;
class DataService;
class VideoManagerEventObserver;
struct CloudVideoTabSeriesVideo;

// The series list and the folder episode list of the playing file, as the
// video manager uses them: it resets and loads them when a file starts, asks
// them for the episode after the one that plays, and reads the loaded series
// for its resolution key and its statistics. The series and episode features
// implement it over their series data service and folder episode service;
// the manager owns one and hands the two services to the series panel. UI
// event loop only.
class VideoSeriesLists {
 public:
  // The header of the loaded series.
  struct Series {
    std::string seriesId;
    std::string title;
    // The id of the selected tab; none when no tab is selected.
    std::optional<std::string> selectedTabId;
  };

  virtual ~VideoSeriesLists() = default;

  // The loaded series; none when no series is loaded.
  virtual std::optional<Series> series() const = 0;
  // The folder of the last folder listing; "" before the first one.
  virtual std::string listedFolder() const = 0;
  // Forgets the loaded series.
  virtual void resetSeries() = 0;
  // Loads the series `seriesId` around the file `fid` (its name and capture
  // time are the sort values of the anchor). Never fails.
  virtual QCoro::Task<> loadSeries(std::string seriesId, std::string fid, std::string fileName,
                                   std::int64_t shotAt) = 0;
  // Lists the folder `pdirFid` around the file `fid` named `fileName`.
  virtual QCoro::Task<> loadFolder(std::string fid, std::string pdirFid, std::string fileName) = 0;
  // Completes once the current folder listing has loaded.
  virtual QCoro::Task<> folderReady() = 0;
  // The video after `fid` in the series, or nullptr.
  virtual QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> nextInSeries(std::string fid) = 0;
  // The file after `fid` in the folder as a series video entry, or nullptr
  // (also for a record without a file id).
  virtual QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> nextInFolder(std::string fid) = 0;
  // Counts an automatic next episode that started, with its parameters.
  virtual void reportAutoPlaySuccess(const JsonMap& bizArgs) = 0;

  // The observer the lists keep among the manager's observers (first in its
  // list), or nullptr.
  virtual VideoManagerEventObserver* observer() = 0;
  // The two services, for the series panel.
  virtual std::shared_ptr<DataService> dataService() const = 0;
  virtual std::shared_ptr<BizEpisodeService> episodeService() const = 0;
};

// The lists over `series` and `folder` (a new service for each one that is
// null); every video manager starts with the lists of two new services. The
// lists are the series and episode features' own: the composition root fills
// in how they are made. Without it (an empty slot) there are no lists.
std::shared_ptr<VideoSeriesLists> makeVideoSeriesLists(
    std::shared_ptr<DataService> series = nullptr,
    std::shared_ptr<BizEpisodeService> folder = nullptr);

using VideoSeriesListsFactory = std::function<std::shared_ptr<VideoSeriesLists>(
    std::shared_ptr<DataService> series, std::shared_ptr<BizEpisodeService> folder)>;
void installVideoSeriesLists(VideoSeriesListsFactory make);

}  // namespace vorna
