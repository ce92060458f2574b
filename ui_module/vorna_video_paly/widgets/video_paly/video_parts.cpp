/*
 * Maps each slot of the video screen to the function that makes its built-in part and its name.
 * The static methods of VideoParts all forward to one shared table, so a builder set through one
 * call is what later calls work with.
 */
#include "vorna_video_paly/widgets/video_paly/video_parts.h"

#include <array>

#include "vorna_video_paly/biz/episode/episode_auto_play_alert.h"
#include "vorna_video_paly/biz/pic_in_pic/pip_control.h"
#include "vorna_video_paly/biz/subtitle/subtitle_render.h"
#include "vorna_video_paly/widgets/video_paly/toolbar.h"
#include "vorna_video_paly/widgets/video_paly/video_header.h"
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"

namespace vorna {
namespace {

// The built-in part of every slot.
constexpr std::array<PartEntry<VideoSlot>, 7> kVideoParts{{
    {VideoSlot::header, "Header", &makeHeader},
    {VideoSlot::toolbar, "Toolbar", &makeToolbar},
    {VideoSlot::subtitles, "SubtitleRender", &makeSubtitleRender},
    {VideoSlot::episodeAlert, "EpisodeAutoPlayAlert", &makeEpisodeAutoPlayAlert},
    {VideoSlot::mainPanel, "VideoMainPanel", &makeVideoMainPanel},
    {VideoSlot::subPanel, "VideoSubPanel", &makeVideoSubPanel},
    {VideoSlot::pipControl, "PipControl", &makePipControl},
}};

// The table is made on the first call and lives until the program ends, so code that runs during
// static initialisation can use it without depending on the order of other statics.
PartTable<VideoSlot>& videoParts() {
  static PartTable<VideoSlot> table(kVideoParts);
  return table;
}

}  // namespace

std::unique_ptr<QWidget> VideoParts::build(VideoSlot slot) {
  return videoParts().build(slot);
}

void VideoParts::setBuilder(VideoSlot slot, Builder builder) {
  videoParts().setBuilder(slot, std::move(builder));
}

std::string_view VideoParts::name(VideoSlot slot) {
  return videoParts().name(slot);
}

}  // namespace vorna
