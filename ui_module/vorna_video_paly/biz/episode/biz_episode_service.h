#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexo_video_plugin/api/completer.h"
#include "vorna_video_paly/biz/episode/episode_api.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"

namespace vorna {

// What a folder listing lists: the playing file, its folder and its name
// (the anchor's sort value).
struct CloudFileSceneInfo {
  CloudFileSceneInfo(std::string curFid, std::string pdirFid, std::string fileName)
      : curValue(fileName),
        pdirFid(std::move(pdirFid)),
        curFid(std::move(curFid)),
        fileName(std::move(fileName)) {}

  int entrySrc = 1;  // the current-folder listing
  int nameSpace = 0;
  std::string curValue;
  std::string pdirFid;
  std::string curFid;
  std::string fileName;

  // The listing's sort order: "file_name:asc".
  std::string sort() const { return "file_name:asc"; }
};

// The result of a listing load; it carries nothing callers read.
struct BizEpisodeResult {};

// The other videos of the playing file's folder, in file-name order, when
// the file belongs to no series. The video manager owns one and keeps it
// first among its observers; `shared()` is a second, process-wide instance
// that nothing loads. UI event loop only.
//
// Every listing takes a token; a newer initEpisode makes the older one stale,
// and a stale listing adds none of its pages (it only completes its own
// signal), so a previous folder's files never mix into the new list.
class BizEpisodeService : public VideoManagerEventObserver {
 public:
  // Completes with true once the current listing has loaded.
  virtual QCoro::Task<bool> ready();
  // Loads the videos around the scene's file.
  virtual QCoro::Task<BizEpisodeResult> initEpisode(CloudFileSceneInfo scene);
  // Loads one more page after the list's end (`after`) or before its start.
  virtual QCoro::Task<BizEpisodeResult> loadMoreData(bool after);
  // The file after `fid` (one more page when `fid` is the last loaded), or
  // none, also when `fid` is not in the list.
  virtual QCoro::Task<std::optional<CloudEpisodeFileInfo>> findNextVideo(std::string fid);

  std::optional<vexo::internal::Completer<bool>> readyCompleter;
  static constexpr int pageSize = 25;
  std::vector<CloudEpisodeFileInfo> episodes;
  std::optional<CloudFileSceneInfo> scene;

  static BizEpisodeService& shared();

 private:
  // One page next to the list's end (or the scene's file while the list is
  // empty), in folder order.
  QCoro::Task<CloudEpisodeListResponse> _fetchData(CloudFileSceneInfo scene, bool after);

  std::uint64_t m_loadToken = 0;
};

// Plays the record now (the next-episode alert's play-now button); a failed
// switch shows the play-address toast.
Thunk selectEpisode(CloudEpisodeFileInfo info);

}  // namespace vorna
