#include "vorna_video_paly/widgets/video_paly/video_parts.h"

#include <array>
#include <map>

#include "vorna_video_paly/biz/episode/episode_auto_play_alert.h"
#include "vorna_video_paly/biz/pic_in_pic/pip_control.h"
#include "vorna_video_paly/biz/subtitle/subtitle_render.h"
#include "vorna_video_paly/widgets/video_paly/toolbar.h"
#include "vorna_video_paly/widgets/video_paly/video_header.h"
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"

namespace vorna {
namespace {

struct SlotEntry {
  VideoSlot slot;
  std::string_view name;
  // The built-in part, nullptr for the empty part. A feature that fills the
  // slot puts its builder here.
  std::unique_ptr<QWidget> (*build)();
};

std::unique_ptr<QWidget> emptyPart(std::string_view name) {
  auto part = std::make_unique<QWidget>();
  part->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  part->setAttribute(Qt::WA_TransparentForMouseEvents);
  part->setAttribute(Qt::WA_NoSystemBackground);
  return part;
}

// The built-in part of every slot.
constexpr std::array<SlotEntry, 7> kSlots{{
    {VideoSlot::header, "Header", &makeHeader},
    {VideoSlot::toolbar, "Toolbar", &makeToolbar},
    {VideoSlot::subtitles, "SubtitleRender", &makeSubtitleRender},
    {VideoSlot::episodeAlert, "EpisodeAutoPlayAlert", &makeEpisodeAutoPlayAlert},
    {VideoSlot::mainPanel, "VideoMainPanel", &makeVideoMainPanel},
    {VideoSlot::subPanel, "VideoSubPanel", &makeVideoSubPanel},
    {VideoSlot::pipControl, "PipControl", &makePipControl},
}};

const SlotEntry& entry(VideoSlot slot) {
  for (const SlotEntry& candidate : kSlots) {
    if (candidate.slot == slot) return candidate;
  }
  return kSlots.front();
}

std::map<VideoSlot, VideoParts::Builder>& replaced() {
  static std::map<VideoSlot, VideoParts::Builder> builders;
  return builders;
}

}  // namespace

std::unique_ptr<QWidget> VideoParts::build(VideoSlot slot) {
  if (auto found = replaced().find(slot); found != replaced().end()) {
    if (auto part = found->second()) return part;
  }
  const SlotEntry& builtIn = entry(slot);
  if (builtIn.build) {
    if (auto part = builtIn.build()) return part;
  }
  return emptyPart(builtIn.name);
}

void VideoParts::setBuilder(VideoSlot slot, Builder builder) {
  if (builder) {
    replaced()[slot] = std::move(builder);
  } else {
    replaced().erase(slot);
  }
}

std::string_view VideoParts::name(VideoSlot slot) {
  return entry(slot).name;
}

}  // namespace vorna
