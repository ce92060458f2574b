#include "vorna_video_paly/biz/episode/biz_episode_service.h"

namespace vorna {

QCoro::Task<bool> BizEpisodeService::ready() {
  co_return true;
}

QCoro::Task<BizEpisodeResult> BizEpisodeService::initEpisode(CloudFileSceneInfo scene) {
  this->scene = std::move(scene);
  co_return BizEpisodeResult{};
}

QCoro::Task<BizEpisodeResult> BizEpisodeService::loadMoreData(bool) {
  co_return BizEpisodeResult{};
}

QCoro::Task<std::optional<CloudEpisodeFileInfo>> BizEpisodeService::findNextVideo(std::string) {
  co_return std::nullopt;
}

BizEpisodeService& BizEpisodeService::shared() {
  static BizEpisodeService service;
  return service;
}

}  // namespace vorna
