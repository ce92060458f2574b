#pragma once

// Every text of mardel that is seen outside the addon: the module name, the
// export names in their definition order, console lines, and the messages of
// errors handed to script code.

#include <cstdint>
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


// Reporters, tracers and fact receivers.
inline constexpr const char* kWrongArgumentCount = "Wrong number of arguments";
inline constexpr std::string_view kRegisterReporterEnd = "RegisterTrelkReporter end";
inline constexpr std::string_view kRegisterTracerEnd = "RegisterTracer end";
inline constexpr std::string_view kStartSpanNotFunction = "startSpan is not function";
inline constexpr std::string_view kSpanNotObject = "span is not object";
inline constexpr std::string_view kSetAttributeNotFunction = "setAttribute is not function";
inline constexpr std::string_view kEndNotFunction = "end is not function";
inline constexpr std::string_view kFlushFailedAgain =
    "shouldFlush failed again, the current time duration is ";
inline constexpr const char* kRecordOffScriptThread = "Must be called from main thread";
inline constexpr const char* kFactOffScriptThread = "not main thread";
inline constexpr std::string_view kBindingVersion = "1.5.0";
inline constexpr const char* kSpanName = "api_stat";
inline constexpr const char* kReportMethod = "report";
inline constexpr const char* kStartSpanMethod = "startSpan";
inline constexpr const char* kSetAttributeMethod = "setAttribute";
inline constexpr const char* kEndMethod = "end";
inline constexpr const char* kFactMethod = "caspen";
inline constexpr std::int32_t kMediaEventCategory = 194;
inline constexpr std::int32_t kReportTestCategory = 300;
inline constexpr std::string_view kReportTestMessage = "test";
inline constexpr std::string_view kReportTestStat = "ReportTest";
inline constexpr std::string_view kReportTestStat1000 = "ReportTest1000";

// The drive list.
inline constexpr std::string_view kDriveListFailed = "get drive list failed:";
inline constexpr std::string_view kCaptionLine = "Caption : ";
inline constexpr std::string_view kFreeSpaceLine = "FreeSpace : ";
inline constexpr std::string_view kSizeLine = "Size : ";
inline constexpr std::string_view kVolumeSerialLine = "VolumeSerialNumber : ";
inline constexpr std::string_view kVolumeSerialNotText = "VolumeSerialNumber is not a string";
inline constexpr std::string_view kUnknownDriveText = "unknown";

}  // namespace mardel::text
