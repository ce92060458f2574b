/*
 * Describes each event as a compile-time constant, so a sender names it as AISummaryStat::clickTop
 * without creating an object. An entry holds the event's name, two further strings and the event
 * id that says whether it is an exposure, a click or a custom event. The prefixes expo, click and
 * custom agree with that id throughout. The struct has no state and sends nothing itself; the
 * values that vary per event are added by whoever sends it.
 */
#pragma once

#include "vorna_video_paly/stat/stat.h"

namespace vorna::ai {

// The statistic events of the AI summary tab, its server outcomes and the
// chapter marks of the progress bar. Each is sent with the current video's
// common arguments (VideoManager::statBizArgs) plus its own keys.
struct AISummaryStat {
  // The name is the second and third strings joined by an underscore: "ai_summary" and "panel"
  // give "ai_summary_panel". The entries below keep to this, save for the one whose comment says
  // otherwise, so a renamed event needs its parts changed together.
  static constexpr Stat expoPanel{"ai_summary_panel", "ai_summary", "panel", EventId::exposure};
  static constexpr Stat expoTabAISummary{"tabbar_ai_summary", "tabbar", "ai_summary",
                                         EventId::exposure};
  // Shares its three strings with clickGeneration; only the event id tells the two apart, so a
  // count by name alone would mix exposures with clicks.
  static constexpr Stat expoGeneration{"ai_summary_generation", "ai_summary", "generation",
                                       EventId::exposure};
  static constexpr Stat clickGeneration{"ai_summary_generation", "ai_summary", "generation",
                                        EventId::click};
  // Reports an outcome, not something seen or pressed, hence the custom id. The loading and export
  // results use the same id, so it is the name that separates these three.
  static constexpr Stat customGenerationResult{"ai_summary_generation_result", "ai_summary",
                                               "generation_result", EventId::custom19999};
  static constexpr Stat customLoadingResult{"ai_summary_loading_result", "ai_summary",
                                            "loading_result", EventId::custom19999};
  // Another pair with equal strings: this one and clickError differ in the event id alone.
  static constexpr Stat expoError{"ai_summary_error", "ai_summary", "error", EventId::exposure};
  static constexpr Stat clickError{"ai_summary_error", "ai_summary", "error", EventId::click};
  static constexpr Stat expoAsr{"ai_summary_asr", "ai_summary", "asr", EventId::exposure};
  // Actions inside a block carry the block's word plus the action, as in "asr" and "asr_copy", so
  // they have names of their own and do not pair with the block's exposure.
  static constexpr Stat clickAsrCopy{"ai_summary_asr_copy", "ai_summary", "asr_copy",
                                     EventId::click};
  static constexpr Stat clickAsrExport{"ai_summary_asr_export", "ai_summary", "asr_export",
                                       EventId::click};
  static constexpr Stat clickAsrSeek{"ai_summary_asr_seek", "ai_summary", "asr_seek",
                                     EventId::click};
  // The toast's exposure and click share their strings too, while customExportResult below has its
  // own name, which keeps the export's outcome apart from what the user saw of it.
  static constexpr Stat expoExportToast{"ai_summary_export_toast", "ai_summary", "export_toast",
                                        EventId::exposure};
  static constexpr Stat clickExportToast{"ai_summary_export_toast", "ai_summary", "export_toast",
                                         EventId::click};
  static constexpr Stat customExportResult{"ai_summary_export_result", "ai_summary",
                                           "export_result", EventId::custom19999};
  static constexpr Stat expoAbstract{"ai_summary_abstract", "ai_summary", "abstract",
                                     EventId::exposure};
  static constexpr Stat clickAbstractCopy{"ai_summary_abstract_copy", "ai_summary", "abstract_copy",
                                          EventId::click};
  static constexpr Stat clickAbstractMore{"ai_summary_abstract_more", "ai_summary", "abstract_more",
                                          EventId::click};
  static constexpr Stat expoSection{"ai_summary_section", "ai_summary", "section",
                                    EventId::exposure};
  // Its d is "ssection_copy" while its name has a single s.
  static constexpr Stat clickSectionCopy{"ai_summary_section_copy", "ai_summary", "ssection_copy",
                                         EventId::click};
  static constexpr Stat clickSectionMore{"ai_summary_section_more", "ai_summary", "section_more",
                                         EventId::click};
  static constexpr Stat clickSectionSeek{"ai_summary_section_seek", "ai_summary", "section_seek",
                                         EventId::click};
  // Unfolding exists as an event for the chapters only; the abstract and the mind map have no such
  // entry.
  static constexpr Stat clickSectionUnfold{"ai_summary_section_unfold", "ai_summary",
                                           "section_unfold", EventId::click};
  static constexpr Stat expoMindmap{"ai_summary_mindmap", "ai_summary", "mindmap",
                                    EventId::exposure};
  static constexpr Stat clickMindmapCopy{"ai_summary_mindmap_copy", "ai_summary", "mindmap_copy",
                                         EventId::click};
  static constexpr Stat clickMindmapDownload{"ai_summary_mindmap_download", "ai_summary",
                                             "mindmap_download", EventId::click};
  static constexpr Stat clickMindmapFullscreen{"ai_summary_mindmap_fullscreen", "ai_summary",
                                               "mindmap_fullscreen", EventId::click};
  static constexpr Stat clickPlaying{"ai_summary_playing", "ai_summary", "playing", EventId::click};
  static constexpr Stat clickTop{"ai_summary_top", "ai_summary", "top", EventId::click};
  static constexpr Stat expoFeedback{"ai_summary_feedback", "ai_summary", "feedback",
                                     EventId::exposure};
  static constexpr Stat clickFeedbackSubmit{"ai_summary_feedback_submit", "ai_summary",
                                            "feedback_submit", EventId::click};
  // The second string is "preview" here and not "ai_summary", so a filter on that string for the
  // tab's events leaves out this entry and the next.
  static constexpr Stat expoPreviewAiSection{"preview_ai_section", "preview", "ai_section",
                                             EventId::exposure};
  // Extends the name of the entry above, so a match on the prefix "preview_ai_section" catches
  // both.
  static constexpr Stat expoPreviewAiSectionContent{"preview_ai_section_content", "preview",
                                                    "ai_section_content", EventId::exposure};
};

}  // namespace vorna::ai
