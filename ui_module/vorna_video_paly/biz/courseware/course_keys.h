/*
 * Holds the fixed strings and numbers that the courseware code shares with its host calls, its
 * statistics and its user messages. The JSON keys serve both directions: the model readers look
 * fields up by them and the model writers store fields under them, so a changed key changes what
 * is read and what is sent together. The constants are inline, so many sources can include them
 * without duplicate definitions.
 */
#pragma once

#include <string_view>

// Paths, JSON keys, statistic names and texts of the courseware.
namespace vorna::course::keys {

// Calls to the note/AI host.
inline constexpr std::string_view kSubmitPath = "/ai/courseware/submit";
inline constexpr std::string_view kResultPath = "/ai/courseware/result";
inline constexpr std::string_view kRetryPath = "/ai/courseware/retry";
// The spelling is part of the path and has to match the host letter for letter.
inline constexpr std::string_view kInitailPath = "/ai/courseware/initail";
inline constexpr std::string_view kQueryPath = "/ai/courseware/query";
inline constexpr std::string_view kUpdatePath = "/ai/courseware/update";
inline constexpr std::string_view kExportPath = "/ai/courseware/export";
inline constexpr std::string_view kExportResultPath = "/ai/courseware/export/result";
// The support check, shared with the AI summary's entry check.
inline constexpr std::string_view kCheckPath = "/ai/check";
inline constexpr const char* kFetchAiCourseware = "fetch_ai_courseware";

inline constexpr const char* kReqId = "req_id";
inline constexpr const char* kEntry = "entry";
inline constexpr const char* kEntryValue = "video_player";

// Answer envelope.
inline constexpr const char* kCode = "code";
// Read at two levels: from the envelope for an export record, and from inside the task object for
// a task.
inline constexpr const char* kMsg = "msg";
inline constexpr const char* kData = "data";

// Task.
inline constexpr const char* kErrorCode = "error_code";
inline constexpr const char* kTaskId = "task_id";
// A missing or null value is kept as no status at all, so that it is not mistaken for a number.
inline constexpr const char* kStatus = "status";
// Lies beside the task fields in "data", but only the reader of a whole answer takes it.
inline constexpr const char* kAiFinish = "ai_finish";
// A wait in milliseconds, so 3000 means three seconds until the next poll.
inline constexpr const char* kTqGap = "tq_gap";

// Slide.
inline constexpr const char* kRid = "rid";
// Used for a slide's image file and again for the exported file inside "export_file".
inline constexpr const char* kFid = "fid";
// The value 3 marks a risk slide, which the full-screen preview leaves out.
inline constexpr const char* kRiskType = "risk_type";
inline constexpr const char* kSummary = "summary";
// Milliseconds when read and when written, although the position lookup compares whole seconds.
inline constexpr const char* kStart = "start";
inline constexpr const char* kPreviewUrl = "preview_url";
inline constexpr const char* kThumbnail = "thumbnail";
inline constexpr const char* kBigThumbnail = "big_thumbnail";
inline constexpr const char* kDownloadUrl = "download_url";

// Content.
inline constexpr const char* kVideoFid = "video_fid";
inline constexpr const char* kCourseId = "course_id";
inline constexpr const char* kCourseFid = "course_fid";
inline constexpr const char* kVersion = "version";
// The array order becomes the slide order, and the position lookup relies on it rising by start
// time.
inline constexpr const char* kKeyFrameList = "key_frame_list";
// When this is missing from a succeeded task, the courseware counts as failed.
inline constexpr const char* kCoursewareDetail = "courseware_detail";
inline constexpr const char* kCoursewareContent = "courseware_content";
inline constexpr const char* kUserRight = "user_right";

// Support check answer.
inline constexpr const char* kGrantStatus = "grant_status";
inline constexpr const char* kCourseware = "courseware";
inline constexpr const char* kEntrySupport = "entry_support";
inline constexpr const char* kSubmitSupport = "submit_support";
// Taken only when it holds an object; any other value leaves the support record without a task.
inline constexpr const char* kTask = "task";

// Export.
inline constexpr const char* kType = "type";
inline constexpr const char* kFileName = "file_name";
inline constexpr const char* kExportFile = "export_file";
// Read from inside "export_file", next to the file's own "fid".
inline constexpr const char* kPdirFid = "pdir_fid";

// Error codes of the service.
inline constexpr int kSpaceInsufficient = 95009;
inline constexpr int kVideoMissing = 100104;
inline constexpr int kCourseMissing = 100105;
inline constexpr int kNotSupportFirst = 100204;
inline constexpr int kNotSupportLast = 100206;
inline constexpr int kUploadSpaceInsufficient = 32003;

// Statistics.
inline constexpr const char* kStatCategory = "ai_ppt";
inline constexpr const char* kStatPrefix = "ai_ppt_";
// The four result names spell the prefix out in full, while the click names below are bare.
inline constexpr const char* kGenerationResult = "ai_ppt_generation_result";
inline constexpr const char* kLoadingResult = "ai_ppt_loading_result";
inline constexpr const char* kExportResult = "ai_ppt_export_result";
inline constexpr const char* kScreenshotResult = "ai_ppt_screenshot_result";
inline constexpr const char* kClickRegeneration = "regeneration";
inline constexpr const char* kClickScreenshot = "screenshot";
inline constexpr const char* kClickDelete = "delete";
inline constexpr const char* kClickCopy = "copy";
inline constexpr const char* kClickExport = "export";
inline constexpr const char* kExportToast = "export_toast";
inline constexpr const char* kExportFormat = "export_format";

// Texts shown to the user.
inline constexpr const char* kSpaceFailMsg = "课件提取失败，网盘空间不足";
inline constexpr const char* kExtractFailMsg = "课件提取失败";
inline constexpr const char* kVideoMissingMsg = "课件提取失败，视频不存在或已删除";
inline constexpr const char* kCourseMissingMsg = "课件不存在或已删除";
inline constexpr const char* kNotSupportMsg = "当前视频暂时不支持生成课件";
inline constexpr const char* kNetworkMsg = "网络异常";
inline constexpr const char* kSupportFalse = "submit_support_false";
inline constexpr const char* kSavingMsg = "课件保存中，请稍后再试...";
inline constexpr const char* kInsertRetryMsg = "课件插入截图失败，请稍后再重试";
inline constexpr const char* kInsertedMsg = "画面截图已插入AI课件";
inline constexpr const char* kUpdateFailMsg = "课件更新异常，请稍后再重试";
inline constexpr const char* kInsertFailMsg = "课件插入截图失败";
inline constexpr const char* kUploadSpaceMsg = "网盘空间不足，无法插入截图";
inline constexpr const char* kDeleteFailMsg = "课件节点删除失败，请稍后再重试";
inline constexpr const char* kDeletedMsg = "课件节点删除成功";
inline constexpr const char* kCopiedMsg = "已复制到剪贴板";
// Ends with a space, so that more text can follow it.
inline constexpr const char* kExportingMsg = "正在导出 ";
inline constexpr const char* kExportFailMsg = "导出课件失败，请稍后再重试";
inline constexpr const char* kExportSpaceMsg = "导出失败，网盘空间不足";
inline constexpr const char* kExportVideoMissingMsg = "视频不存在或已删除";
inline constexpr const char* kExportedMsg = "已导出到视频所在目录";
inline constexpr const char* kExportViewButton = "去查看";
// Ends with a dot, so that a file extension such as "pdf" can follow directly.
inline constexpr const char* kCourseNameSuffix = "_课件.";

}  // namespace vorna::course::keys
