/*
 * Supplies the literals that the courseware panel and its slide list share: resource paths,
 * statistic tokens, throttle ids, a menu key and the Chinese texts shown to the user. Nothing here
 * runs. The constants are inline constexpr arrays, so a source file may include the header without
 * creating a second definition. The picture macro exists only while the paths are being built.
 * Statistic tokens and throttle ids are plain ASCII identifiers, whereas the texts hold Chinese
 * characters and need a UTF-8 conversion before Qt can show them.
 */
#pragma once

// Pictures, statistic names, keys and texts of the courseware panel and its
// slide list.
namespace vorna::course::view_keys {

// Adjacent string literals are joined at compile time, so the argument must be a literal and not a
// variable. The leading ":/" makes the result a path into the Qt resource system rather than the
// file system.
#define VORNA_COURSE_ASSET(name) ":/vorna_video_paly/assets/images/video_player/" name

// Pictures.
inline constexpr char kPanelLoading[] = VORNA_COURSE_ASSET("video_player_panel_loading.png");
// The spelling of the file name is part of the resource path. It differs between entries ("palyer"
// here, "player" above), so a change must be made together with the resource itself.
inline constexpr char kNetworkError[] = VORNA_COURSE_ASSET("video_palyer_ai_network_err.png");
inline constexpr char kException[] = VORNA_COURSE_ASSET("video_palyer_ai_exception.png");
inline constexpr char kExample[] = VORNA_COURSE_ASSET("video_palyer_aicourse_example.png");
// An animated format: QMovie plays it, while QPixmap would show only its first frame.
inline constexpr char kGenerating[] = VORNA_COURSE_ASSET("video_palyer_ai_generating.gif");
inline constexpr char kInsertFrame[] = VORNA_COURSE_ASSET("courseware_insert_frame.png");
// The SVG entries need Qt's SVG support at run time when they are loaded as images, which the PNG
// entries do not.
inline constexpr char kRegenerate[] = VORNA_COURSE_ASSET("courseware_regenerate.svg");
inline constexpr char kBackTop[] = VORNA_COURSE_ASSET("video_player_panel_backtop.svg");
inline constexpr char kBackToPlay[] = VORNA_COURSE_ASSET("video_player_backtoplay.svg");
inline constexpr char kFeedback[] = VORNA_COURSE_ASSET("video_player_feedback.svg");
inline constexpr char kDelete[] = VORNA_COURSE_ASSET("courseware_delete.svg");
inline constexpr char kCopy[] = VORNA_COURSE_ASSET("courseware_copy.svg");
inline constexpr char kFullScreen[] = VORNA_COURSE_ASSET("ai_full_screen.svg");
inline constexpr char kTipIcon[] = VORNA_COURSE_ASSET("video_player_tip_icon.svg");
inline constexpr char kPlayIcon[] = VORNA_COURSE_ASSET("courseware_play_icon.svg");
inline constexpr char kExpand[] = VORNA_COURSE_ASSET("video_player_tip_expand.svg");

#undef VORNA_COURSE_ASSET

// Statistic names (clicks and exposures of the courseware).
inline constexpr char kStatPanel[] = "panel";
inline constexpr char kStatGeneration[] = "generation";
inline constexpr char kStatDisplay[] = "display";
inline constexpr char kStatError[] = "error";
// Differs from kStatError above: "err" and "error" are separate tokens and must not be swapped for
// one another.
inline constexpr char kStatErr[] = "err";
inline constexpr char kStatFeedback[] = "feedback";
inline constexpr char kStatFeedbackSubmit[] = "feedback_submit";
inline constexpr char kStatSeek[] = "seek";
inline constexpr char kStatTop[] = "top";
inline constexpr char kStatPlaying[] = "playing";
inline constexpr char kStatText[] = "text";
inline constexpr char kStatFullscreen[] = "fullscreen";
inline constexpr char kStatFullscreenCopy[] = "fullscreen_copy";
inline constexpr char kStatFullscreenDownload[] = "fullscreen_download";
inline constexpr char kErrorType[] = "error_type";
inline constexpr char kState[] = "state";
inline constexpr char kClickPos[] = "click_pos";
inline constexpr char kFeedbackContent[] = "feedback_content";
// Reported tokens for the two fold states; the words the user reads are kExpandText and
// kCollapseText further down.
inline constexpr char kUnfold[] = "unfold";
inline constexpr char kFold[] = "fold";
// Sent straight through the bridge, not as a courseware statistic.
inline constexpr char kReturnPlay[] = "ai_lecture_returnplay";
inline constexpr char kReturnPlayCategory[] = "function";

// Throttle ids.
inline constexpr char kSubmitThrottle[] = "submit_course";
// Differs from the submit id, so the two throttles can be told apart by their ids.
inline constexpr char kListScrollThrottle[] = "course_list_scroll";

// The key the export menu is anchored to.
inline constexpr char kExportKey[] = "courseware-export";

// Texts.
inline constexpr char kLoading[] = "数据加载中...";
inline constexpr char kNetworkErrorText[] = "网络异常，请稍后重试";
inline constexpr char kNotSupportText[] = "当前视频暂不支持提取课件";
inline constexpr char kRetry[] = "重新生成";
inline constexpr char kGuideTitle[] = "视频课件提取";
// The "\n" is a deliberate line break. QPainter::drawText with a rectangle honours it unless
// Qt::TextSingleLine is set.
inline constexpr char kGuideText[] =
    "可为你提取视频中出现的PPT，\n并对每页PPT讲解的语音内容进行总结";
inline constexpr char kAgreePrefix[] = "我已阅读并同意";
// The title reads on directly from kAgreePrefix. kAgreeFirst spells the same title out again, so a
// change of name has to be made in both.
inline constexpr char kProtocol[] = "《Melvo网盘AI服务协议》";
inline constexpr char kAgreeFirst[] = "请先阅读并同意《Melvo网盘AI服务协议》";
inline constexpr char kSubmit[] = "立即提取";
inline constexpr char kRequirement[] = "系统要求：Win10及以上，MacOS12及以上";
// The 5 to 20 minutes are fixed wording, not a computed estimate.
inline constexpr char kGeneratingDefault[] = "AI课件生成中，预计需要5-20分钟";
inline constexpr char kInsertEntry[] = "插入截图";
inline constexpr char kExportEntry[] = "导出课件";
inline constexpr char kExportPrefix[] = "导出";
inline constexpr char kBackTopLabel[] = "返回顶部";
inline constexpr char kBackToPlayLabel[] = "返回播放位置";
inline constexpr char kFeedbackLabel[] = "效果反馈";
inline constexpr char kDeleteTip[] = "删除此页";
inline constexpr char kCopyTip[] = "复制图片";
inline constexpr char kFullScreenTip[] = "全屏查看";
inline constexpr char kFeedbackTitle[] = "请选择需要反馈的课件问题";
// An array of pointers whose length follows from its initialiser, now eight entries. A range-based
// loop picks up an added option by itself, but code that relies on an index depends on this order.
inline constexpr const char* kFeedbackOptions[] = {"无法提取",     "重复截图",    "重要页缺失",
                                                   "涂画内容多",   "页面不清晰",  "空白页",
                                                   "语言类型不对", "内容侵权违规"};
inline constexpr char kEmpty[] = "课件内容为空";
inline constexpr char kDisclaimer[] =
    "智能内容由AI模型生成，我们不对内容准确性和完整性做任何保证，亦不代表我们的观点或态度。";
inline constexpr char kRegenerating[] = "课件重新生成中...";
// The trailing space is intended: it separates the words from whatever is appended.
inline constexpr char kSeekToast[] = "已定位至 ";
inline constexpr char kInserting[] = "插入中...";
inline constexpr char kRisk[] = "课件内容违规";
inline constexpr char kUploadFailed[] = "截图上传失败";
inline constexpr char kPictureLoading[] = "加载中...";
inline constexpr char kPictureFailed[] = "加载失败...";
inline constexpr char kExpandText[] = "展开";
inline constexpr char kCollapseText[] = "收起";
inline constexpr char kPreviewName[] = "_课件_";

}  // namespace vorna::course::view_keys
