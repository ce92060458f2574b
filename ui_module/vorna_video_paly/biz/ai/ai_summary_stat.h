#pragma once

#include "vorna_video_paly/stat/stat.h"

namespace vorna {

// The statistic events of the AI summary that the progress bar sends.
struct AISummaryStat {
  static constexpr Stat expoPreviewAiSection{"preview_ai_section", "preview", "ai_section",
                                             EventId::exposure};
  static constexpr Stat expoPreviewAiSectionContent{"preview_ai_section_content", "preview",
                                                    "ai_section_content", EventId::exposure};
};

}  // namespace vorna
