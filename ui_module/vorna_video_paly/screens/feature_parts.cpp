// Where the features meet the screens: the table of the side panel's parts.
#include <memory>

#include "vorna_video_paly/biz/ai/video_ai_summary_page.h"
#include "vorna_video_paly/biz/courseware/courseware_panel.h"
#include "vorna_video_paly/biz/note/note_panel.h"
#include "vorna_video_paly/biz/note/note_views.h"
#include "vorna_video_paly/biz/series/series_panel.h"
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

namespace vorna {
namespace {

template <class Page>
std::unique_ptr<QWidget> makePage() {
  return std::make_unique<Page>();
}

}  // namespace

namespace internal {
const std::array<SidePanelPartEntry, 5> kSidePanelParts{{
    {SidePanelPart::seriesPanel, &makePage<SeriesPanel>},
    {SidePanelPart::aiSummaryPage, &makePage<VideoAiSummaryPage>},
    {SidePanelPart::coursewarePanel, &makePage<course::CoursewarePanel>},
    {SidePanelPart::noteEntry, &makePage<note::NoteEntry>},
    {SidePanelPart::notePanel, &makePage<note::NotePanel>},
}};
}  // namespace internal

}  // namespace vorna
