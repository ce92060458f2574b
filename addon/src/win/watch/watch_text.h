#pragma once

// The folder watch's own texts: option keys, event and record keys, export
// and close function names. The keys it shares with the scan are in scan_text.h.

namespace mardel::text {

inline constexpr const char* kWatchTargets = "watchTargets";
inline constexpr const char* kCloseFileWatch = "CloseFileWatch";

inline constexpr const char* kFileName = "fileName";
inline constexpr const char* kWatchEvent = "watchEvent";
inline constexpr const char* kAction = "action";
inline constexpr const char* kFileStat = "fileStat";
inline constexpr const char* kFileStatKeys[] = {
    "absolutePath", "name", "relativePath", "relativeDir", "isFile",      "hidden",   "isSystem",
    "size",         "ino",  "ctimeMs",      "mtimeMs",     "birthtimeMs", "readable",
};

inline constexpr const char* kErrorCode = "errorCode";
inline constexpr const char* kErrorReason = "errorReason";
inline constexpr const char* kCode = "code";

}  // namespace mardel::text
