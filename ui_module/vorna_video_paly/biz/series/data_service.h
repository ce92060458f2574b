#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vexo_video_plugin/api/completer.h"
#include "vorna_video_paly/biz/series/series_api.h"
#include "vorna_video_paly/biz/series/series_page_state.h"

namespace vorna {

// The series that the playing video belongs to: its header, its tab tree with
// the selection, and the loaded pages of the selected tab. Owned by the video
// manager, which resets it and loads the series of each newly opened video;
// the series panel reads the same instance. UI event loop only.
//
// Every load takes a token; resetData and a newer initData make it stale, and
// a stale load applies none of its answers (it only completes its own
// signal), so a slow earlier load never mixes into the current series.
class DataService {
 public:
  virtual ~DataService() = default;

  bool isBackupSrc() const { return seriesInfo && seriesInfo->isBackupSrc(); }
  bool isNormalSrc() const { return !isBackupSrc(); }
  // "l_shot_at:desc" for a backup source, else "file_name:asc".
  std::string sortRule() const;
  std::shared_ptr<CloudVideoSeriesTab> oneSelectTab() const;
  std::shared_ptr<CloudVideoSeriesTab> twoSelectTab() const;
  std::shared_ptr<CloudVideoSeriesTab> threeSelectTab() const;
  SeriesTabList twoTabs() const;
  SeriesTabList threeTabs() const;
  // The deepest selected tab, else `defaultTab`; may be nullptr.
  virtual std::shared_ptr<CloudVideoSeriesTab> selectTab() const;
  // Every tab in pre-order; [defaultTab] (or []) when there are no tabs.
  SeriesTabList allTabs() const;

  // Forgets the series: its header, tabs and default tab.
  virtual void resetData();
  // Loads the series `seriesId` around the file `fid` (its name and capture
  // time are the anchor's sort values). Never fails.
  virtual QCoro::Task<> initData(std::string seriesId, std::string fid, std::string fileName,
                                 std::int64_t lShotAt);
  // One page next to `anchor`, added to the selected tab's list (a new list
  // object); empty on failure.
  QCoro::Task<SeriesVideoList> fetchVideoList(bool before, std::shared_ptr<CloudVideoSeriesTab> tab,
                                              std::shared_ptr<CloudVideoTabSeriesVideo> anchor);
  // The video after `fid` inside the tab that holds it (one more page at
  // most), or nullptr. Waits for a running load first.
  virtual QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> findNextVideo(std::string fid);
  // Selects the tab and its ancestors only, and loads its first page when it
  // has no videos yet.
  QCoro::Task<> switchToTab(std::shared_ptr<CloudVideoSeriesTab> tab);
  // Loads the sub-tabs of `tab`; a failure leaves it as it was.
  QCoro::Task<> fetchSubTabs(std::string curFid, std::shared_ptr<CloudVideoSeriesTab> tab);
  // Completes once no load is running (at once when none is).
  QCoro::Task<> waitForLoad();

  std::optional<SeriesInfo> seriesInfo;
  std::shared_ptr<CloudVideoSeriesTab> defaultTab;
  SeriesTabList tabs;
  std::map<std::string, SeriesVideoList> videosByTab;
  static constexpr int pageSize = 25;
  std::optional<vexo::internal::Completer<bool>> initCompleter;

 private:
  // Applies one load's answers; a series without a selection gets a
  // `defaultTab` named by the series id.
  void _init(const std::string& seriesId, const CloudVideoSeriesTabListResp& tabList,
             const CloudVideoSeriesTabVideoListResp& after,
             const CloudVideoSeriesTabVideoListResp& before);
  // The sort value of an anchor: its capture time for a backup source, else
  // its name.
  std::string anchorValue(const std::string& fileName, std::int64_t lShotAt) const;
  // What a page of the tab asks for: its folders, and its capture bounds for
  // a backup source.
  struct PageFilter {
    std::optional<std::vector<std::string>> fids;
    std::optional<std::int64_t> minlShotAt;
    std::optional<std::int64_t> maxlShotAt;
  };
  PageFilter pageFilter(const std::shared_ptr<CloudVideoSeriesTab>& tab) const;

  std::uint64_t m_loadToken = 0;
};

}  // namespace vorna
