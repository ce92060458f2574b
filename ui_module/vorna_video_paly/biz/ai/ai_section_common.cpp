/*
 * Helpers shared by the AI sections: one renders a tinted square icon from the assets, the other
 * sends a report with the video's common arguments.
 */
#include "vorna_video_paly/biz/ai/ai_section_common.h"

#include <utility>

#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"

namespace vorna::ai_section {

QImage icon(const char* name, int size, QColor tint) {
  return ImageWidget(size, size, ai_views::kAssets + name, tint).render();
}

void report(const Stat& stat, JsonMap extra) {
  JsonMap args = videoQueries().statBizArgs();
  // An extra value replaces a common argument that has the same key.
  for (auto& [key, value] : extra) args[key] = std::move(value);
  videoStat().report(stat, std::move(args));
}

}  // namespace vorna::ai_section
