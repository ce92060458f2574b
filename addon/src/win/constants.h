#pragma once

// Every text of mardel that is seen outside the addon: the module name, the
// export names in their definition order, console lines, and the messages of
// errors handed to script code.

#include <array>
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

// The exports, in the order they are defined on the exports object.
inline constexpr std::array<std::string_view, 17> kExportOrder = {
    "StartFileWatch",        "GetMtpDevices",      "GetMtpFilesById",
    "GetMtpFileById",        "GetMtpThumbnailById", "ScanAllSubFiles",
    "GetDriveList",          "CaspenMediaPlayer",  "CreateMediaPlayer",
    "ReadMediaDuration",     "RegisterTrelkReporter", "ReportTest",
    "UnRegisterTrelkReporters", "RegisterTracer",  "UnRegisterTracers",
    "RegisterFact",          "getVersion",
};

// Name of the probe object that only the testing build exports.
inline constexpr const char* kTestingExport = "__testing";

}  // namespace mardel::text
