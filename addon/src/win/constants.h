#pragma once

// Every text of mardel that is seen outside the addon: the module name, the
// export names in their definition order, console lines, and the messages of
// errors handed to script code.

#include <string_view>

namespace mardel::text {

inline constexpr const char* kModuleName = "mardel";

// Console lines.
inline constexpr std::string_view kInitializing = "Mardel Initializing ...";
inline constexpr std::string_view kInitialized = "Mardel Initialized.";
inline constexpr std::string_view kCleaning = "Mardel Cleaning ...";
inline constexpr std::string_view kScheduleStopped =
    "schedule_impl stop, destroy the waiting operation";
inline constexpr std::string_view kAddRefOffThread = "Call AddRef in non-main thread";
inline constexpr std::string_view kReleaseOffThread = "Call Release in non-main thread";
inline constexpr std::string_view kUnexpectedStop = "UV Scheduler unexpected stop";
inline constexpr std::string_view kSpawnScriptError = "Mardel Spawn Napi::Error ";
inline constexpr std::string_view kSpawnScriptErrorInThread = "Mardel Spawn Napi::Error in thread #";
inline constexpr std::string_view kSpawnException = "Mardel Spawn Exception ";
inline constexpr std::string_view kSpawnUnknown = "Mardel Spawn Error...";
inline constexpr std::string_view kCallbackScriptError = "Napi Error: ";
inline constexpr std::string_view kCallbackException = "std::exception: ";
inline constexpr std::string_view kCallbackUnknown = "unknown error in libuv work";

// Resource name of the scheduler's async context.
inline constexpr const char* kScheduledCallbacks = "Mardel Scheduled Callbacks";

// Messages of errors handed to script code.
inline constexpr const char* kAlreadyLoaded = "mardel is already loaded in another environment";

// Export names.
inline constexpr const char* kStartFileWatch = "StartFileWatch";
inline constexpr const char* kGetMtpDevices = "GetMtpDevices";
inline constexpr const char* kGetMtpFilesById = "GetMtpFilesById";
inline constexpr const char* kGetMtpFileById = "GetMtpFileById";
inline constexpr const char* kGetMtpThumbnailById = "GetMtpThumbnailById";
inline constexpr const char* kScanAllSubFiles = "ScanAllSubFiles";
inline constexpr const char* kGetDriveList = "GetDriveList";
inline constexpr const char* kCaspenMediaPlayer = "CaspenMediaPlayer";
inline constexpr const char* kCreateMediaPlayer = "CreateMediaPlayer";
inline constexpr const char* kReadMediaDuration = "ReadMediaDuration";
inline constexpr const char* kRegisterTrelkReporter = "RegisterTrelkReporter";
inline constexpr const char* kReportTest = "ReportTest";
inline constexpr const char* kUnRegisterTrelkReporters = "UnRegisterTrelkReporters";
inline constexpr const char* kRegisterTracer = "RegisterTracer";
inline constexpr const char* kUnRegisterTracers = "UnRegisterTracers";
inline constexpr const char* kRegisterFact = "RegisterFact";
inline constexpr const char* kGetVersion = "getVersion";

// Name of the probe object that only the testing build exports.
inline constexpr const char* kTestingExport = "__testing";

}  // namespace mardel::text
