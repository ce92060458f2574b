/*
 * Gives the summary code named constants for its literals, which several source files can include
 * without duplicate definitions. The task constructors and fromJson readers pass the reply keys to
 * the ToolsExt lookups, stepping from an outer object down to the list or text inside it. Some of
 * the shown texts become page errors through AIPageErr, and one is the fallback of
 * AIDocReply::msg. There is no state and no order of calls, but a wire string must match the
 * service letter for letter, because a lookup under another spelling misses the field.
 */
#pragma once

// The strings of the note/AI service's AI summary calls that leave or enter
// the module: paths, query and body keys, reply keys and the texts shown.
namespace vorna::ai::keys {

// Paths on the note API host.
inline constexpr char kCheckPath[] = "/ai/check";
inline constexpr char kSubmitPath[] = "/ai/manuscript/submit";
inline constexpr char kResultPath[] = "/ai/manuscript/result";
inline constexpr char kRetryPath[] = "/ai/manuscript/retry";
inline constexpr char kExportPath[] = "/ai/manuscript/export";

// Query and body keys.
inline constexpr char kReqId[] = "req_id";
inline constexpr char kEntry[] = "entry";
inline constexpr char kEntryValue[] = "video_player";
inline constexpr char kVideoFid[] = "video_fid";
inline constexpr char kFetchAiManuscript[] = "fetch_ai_manuscript";
inline constexpr char kUserRight[] = "user_right";
inline constexpr char kTaskIds[] = "task_ids";
inline constexpr char kFileName[] = "file_name";
inline constexpr char kType[] = "type";

// Reply envelope and reply data.
inline constexpr char kCode[] = "code";
// Read at two levels: AIDocReply::msg takes it from the envelope, and the AITask constructor takes
// it from the task object.
inline constexpr char kMsg[] = "msg";
inline constexpr char kData[] = "data";
inline constexpr char kGrantStatus[] = "grant_status";
inline constexpr char kManuscript[] = "manuscript";
inline constexpr char kEntrySupport[] = "entry_support";
inline constexpr char kSubmitSupport[] = "submit_support";
inline constexpr char kTaskList[] = "task_list";
// Although it stands among the reply keys, AITask reads it from the task object itself.
inline constexpr char kTqGap[] = "tq_gap";
inline constexpr char kFid[] = "fid";
inline constexpr char kPdirFid[] = "pdir_fid";

// Task objects.
inline constexpr char kTaskId[] = "task_id";
// Used twice per task: readTask picks the class by it, then the constructor stores the raw code
// and its type.
inline constexpr char kTaskType[] = "task_type";
inline constexpr char kStatus[] = "status";
inline constexpr char kErrorCode[] = "error_code";
inline constexpr char kPredictCompleteTime[] = "predict_complete_time";
// The transcript lies deepest: transcription_detail, then transcription, then the paragraphs list,
// then each paragraph's words list.
inline constexpr char kTranscriptionDetail[] = "transcription_detail";
inline constexpr char kTranscription[] = "transcription";
inline constexpr char kParagraphs[] = "paragraphs";
inline constexpr char kParagraphId[] = "paragraph_id";
inline constexpr char kWords[] = "words";
// Shared by words and chapters; for a word it alone decides equality.
inline constexpr char kId[] = "id";
inline constexpr char kSentenceId[] = "sentence_id";
inline constexpr char kSpeakerId[] = "speaker_id";
inline constexpr char kStart[] = "start";
inline constexpr char kEnd[] = "end";
inline constexpr char kText[] = "text";
// One level shallower than the transcript: the abstract's text sits directly in this object.
inline constexpr char kParagraphSummaryDetail[] = "paragraph_summary_detail";
inline constexpr char kParagraphSummary[] = "paragraph_summary";
inline constexpr char kAutoChaptersDetail[] = "auto_chapters_detail";
inline constexpr char kAutoChapters[] = "auto_chapters";
inline constexpr char kHeadline[] = "headline";
inline constexpr char kSummary[] = "summary";
inline constexpr char kMindMapDetail[] = "mind_map_detail";
// An empty value here turns a successful mind map into notSupport.
inline constexpr char kPreviewUrl[] = "preview_url";
inline constexpr char kDownloadUrl[] = "download_url";

// The user record's entitlement key.
inline constexpr char kUserRightInfo[] = "user_right";

// Statistic keys and values.
inline constexpr char kState[] = "state";
inline constexpr char kModule[] = "module";
inline constexpr char kLoadingResult[] = "loading_result";
inline constexpr char kLoadingStatus[] = "loading_status";
inline constexpr char kPredictWaitTime[] = "predict_wait_time";
inline constexpr char kTimeConsuming[] = "time_consuming";
inline constexpr char kErrorMsg[] = "error_msg";
inline constexpr char kContentType[] = "content_type";
inline constexpr char kSectionNum[] = "section_num";
inline constexpr char kTaskStatus[] = "task_status";
inline constexpr char kExportFormat[] = "export_format";
inline constexpr char kResult[] = "result";
inline constexpr char kModuleAiSummary[] = "aisummary";
inline constexpr char kSubmitSupportFalse[] = "submit_support_false";
inline constexpr char kFail[] = "fail";
inline constexpr char kSuccess[] = "success";
// The four-letter text, which is not the same as a JSON null.
inline constexpr char kNull[] = "null";

// Texts shown.
inline constexpr char kDefaultErrMsg[] = "生成总结失败";
inline constexpr char kNetErrMsg[] = "AI服务需联网才能使用，请检查网络状况";
inline constexpr char kUnknownErrMsg[] = "未知错误";
inline constexpr char kGenerating[] = "生成中...";
inline constexpr char kRetryFailed[] = "重试失败";
inline constexpr char kExporting[] = "文稿原文正在导出";
inline constexpr char kExportFailed[] = "文稿原文导出失败，请稍后重试";
inline constexpr char kExportNoSpace[] = "网盘空间不足，文稿导出失败";
inline constexpr char kExported[] = "已导出到视频所在目录";
inline constexpr char kGoSee[] = "去查看";
// Ends in the dot because name(ExportType) gives an extension without one; joined with "docx" it
// reads "_文稿.docx".
inline constexpr char kDocSuffix[] = "_文稿.";

// Monitor record messages.
inline constexpr char kTrelkFailed[] = "AI文稿失败";
inline constexpr char kTrelkPolling[] = "AI文稿轮询中";
inline constexpr char kTrelkPolled[] = "AI文稿轮询成功";

}  // namespace vorna::ai::keys
