#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/store/video_manager_event_observer.h"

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
// that nothing loads. Until the listing calls are in place it lists nothing.
// UI event loop only.
class BizEpisodeService : public VideoManagerEventObserver {
 public:
  // Completes with true once the current listing has loaded.
  virtual QCoro::Task<bool> ready();
  // Loads the videos around the scene's file.
  virtual QCoro::Task<BizEpisodeResult> initEpisode(CloudFileSceneInfo scene);
  // Loads one more page after the list's end (`after`) or before its start.
  virtual QCoro::Task<BizEpisodeResult> loadMoreData(bool after);
  // The file after `fid`, or none.
  virtual QCoro::Task<std::optional<CloudEpisodeFileInfo>> findNextVideo(std::string fid);

  std::vector<CloudEpisodeFileInfo> episodes;
  std::optional<CloudFileSceneInfo> scene;

  static BizEpisodeService& shared();
};

}  // namespace vorna
