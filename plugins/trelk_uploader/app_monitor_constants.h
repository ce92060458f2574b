#pragma once

// Names on the "appMonitor" channel between the UI module's report uploader and this
// plugin, and the reporting library's names.
namespace trelk_uploader::names {

inline constexpr const char* kChannel = "appMonitor";
inline constexpr const char* kInit = "init";
inline constexpr const char* kTrelkReport = "trelkReport";

inline constexpr const char* kAppId = "appId";
inline constexpr const char* kAppSecret = "appSecret";
inline constexpr const char* kUid = "uid";
inline constexpr const char* kBver = "bver";
inline constexpr const char* kIntl = "intl";
inline constexpr const char* kDebug = "debug";
inline constexpr const char* kIsVorna = "isVorna";
inline constexpr const char* kLogType = "logType";
inline constexpr const char* kData = "data";

// The library as the client ships it, the file that stands for it here, and its entry
// points.
inline constexpr const char* kLibraryDisplayName = "HobarDunlaCore.dll";
inline constexpr const char* kLibraryFileName = "libHobarDunlaCore.so";
inline constexpr const char* kInitSymbol = "DunlaReporterInit3";
inline constexpr const char* kSendSymbol = "DunlaReporterSend";

}  // namespace trelk_uploader::names
