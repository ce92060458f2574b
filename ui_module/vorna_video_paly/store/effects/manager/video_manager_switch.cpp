// The video manager's changes of what plays: a switch to another file, a
// change of resolution, the next episode and the automatic play of it.
#include <utility>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/effects_keys.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_keys.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/store/video_manager.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace keys = video_manager_keys;
namespace {

std::string name(std::string_view text) {
  return std::string(text);
}

}  // namespace

// Resolution switch.

QCoro::Task<> VideoManager::handleToggleDataSource(int index, std::string url,
                                                   ToggleDataSourceArgs args) {
  if (auto key = userSelectOptionsKey()) {
    auto saving = VideoUserInheritManager::instance().saveUserSelectOptions(*key, args.clarity);
    co_await std::move(saving);
  }
  handleRemoveSubtitle();
  const VideoState state = videoState();
  UpdateFileInfoAction file;
  file.pdirFid = state.pdirFid;
  file.fid = state.fid;
  file.fileName = state.fileName;
  file.fileSource = state.fileSource;
  store().dispatch(std::move(file));
  Thunk reset = resetVideoPlayerInfo(state.fid);
  auto resetting = store().dispatch(std::move(reset));
  co_await std::move(resetting);
  TextMap headers =
      args.headers.value_or(TextMap{{name(effects_keys::kCookieHeader), videoState().playCookies},
                                    {name(effects_keys::kRefererHeader), Config::vornaUrl()}});
  videoReport().toggleImageQualityReportPre(args.clarity);
  auto& caspen = CaspenController::instance();
  auto switching = caspen.setDataSource(std::move(url), _mediaSource, std::move(headers),
                                        _caspenOptions(), SetDataSourceArgs{});
  co_await std::move(switching);
  if (args.supportsFormat && !args.supportsFormat->empty()) {
    auto option = caspen.setOption(name(keys::kAddStat), "supports_format=" + *args.supportsFormat +
                                                             "&quality=" + args.clarity);
    co_await std::move(option);
  }
  store().dispatch(UpdateSourceIndexAction(index));
  UpdateVideoStateAction playing;
  playing.isPlaying = true;
  store().dispatch(playing);
}

void VideoManager::handleRemoveSubtitle() {
  tulo::spawn(CaspenController::instance().selectSubtitle(-1));
}

// Next episode.

QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> VideoManager::findNextVideoFrom(
    std::string fid) {
  if (!seriesEnable()) co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
  if (useSeriesData()) {
    auto finding = dataService->findNextVideo(std::move(fid));
    co_return co_await std::move(finding);
  }
  auto finding = episodeService->findNextVideo(std::move(fid));
  std::optional<CloudEpisodeFileInfo> next = co_await std::move(finding);
  if (!next) co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
  co_return CloudVideoTabSeriesVideo::fromJson(next->rawJson);
}

}  // namespace vorna
