/*
 * Holds the request path, JSON keys and service code used to create a note, along with the
 * statistics names and the Chinese texts for toasts, error tips and monitor records.
 */
#pragma once

// Names, paths and texts of the note feature.
namespace vorna::note::keys {

// Note service.
inline constexpr char kCreatePath[] = "/ai/doc/create";
inline constexpr char kReqId[] = "req_id";
inline constexpr char kEntry[] = "entry";
inline constexpr char kEntryValue[] = "video_player";
inline constexpr char kVideoFid[] = "video_fid";
inline constexpr char kCode[] = "code";
inline constexpr char kData[] = "data";
inline constexpr char kDocId[] = "doc_id";
// handleNoteCreate compares the answer's code with this to show the space tip instead of the
// general failure.
inline constexpr int kSpaceFullCode = 95009;

// Statistics.
inline constexpr char kStatPrefix[] = "note_";
inline constexpr char kStatCategory[] = "note";
inline constexpr char kErrorType[] = "error_type";

// Texts.
inline constexpr char kUnsupportedToast[] = "笔记功能仅支持Windows 10 1089及以上版本";
inline constexpr char kSpaceFullTips[] = "网盘空间不足，笔记创建失败";
inline constexpr char kNoNetworkTips[] = "网络异常，笔记创建失败";
inline constexpr char kCreateFailTips[] = "笔记创建失败，请稍后重试";
inline constexpr char kCreatedMsg[] = "创建成功";
inline constexpr char kCreateFailedMsg[] = "创建失败";

}  // namespace vorna::note::keys
