/*
 * Clears the store's start-loading flag before it awaits the controller's start, so the start
 * phase is over in the store even while that start is still pending; a null controller ends after
 * the dispatch.
 */
#include "vorna_video_paly/store/effects/manager/video_start_loading_ani.h"

#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {

QCoro::Task<> VideoStartLoadingAni::checkShowStartLoadingAnimation(
    std::optional<FileInfo> fileInfo, std::shared_ptr<LumbraPlayerController> controller) {
  m_fileInfo = std::move(fileInfo);
  m_controller = controller;
  UpdateVideoStateAction update;
  update.isStartLoading = false;
  Store::instance().dispatch(std::move(update));
  if (controller) co_await controller->playForNoAutoPlay();
}

}  // namespace vorna
