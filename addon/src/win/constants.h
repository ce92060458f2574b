/*
 * Collects the addon's fixed texts and a few numbers as compile-time constants; nothing here runs.
 * Being inline, each constant is one object across all the sources that include the header. The
 * namespace is shared with the portable-device texts, so a name defined there cannot be defined
 * again here once one source includes both. Texts declared as string_view carry their length,
 * while those declared as const char* are plain zero-terminated strings. Several texts end in a
 * space because a value can follow, so that space belongs to the text.
 */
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
// AddRef and Release have separate lines so that the console shows which of the two calls came
// from the wrong thread.
inline constexpr std::string_view kAddRefOffThread = "Call AddRef in non-main thread";
inline constexpr std::string_view kReleaseOffThread = "Call Release in non-main thread";
inline constexpr std::string_view kUnexpectedStop = "UV Scheduler unexpected stop";
inline constexpr std::string_view kSpawnScriptError = "Mardel Spawn Napi::Error ";
// Ends in "#" without a space, so a thread number joins it directly: 7 gives "in thread #7".
inline constexpr std::string_view kSpawnScriptErrorInThread = "Mardel Spawn Napi::Error in thread #";
inline constexpr std::string_view kSpawnException = "Mardel Spawn Exception ";
inline constexpr std::string_view kSpawnUnknown = "Mardel Spawn Error...";
inline constexpr std::string_view kCallbackScriptError = "Napi Error: ";
inline constexpr std::string_view kCallbackException = "std::exception: ";
// Complete as it stands: a thrown object that is not a std::exception offers no text to add.
inline constexpr std::string_view kCallbackUnknown = "unknown error in libuv work";

// Resource name of the scheduler's async context.
inline constexpr const char* kScheduledCallbacks = "Mardel Scheduled Callbacks";

// Messages of errors handed to script code.
inline constexpr const char* kAlreadyLoaded = "mardel is already loaded in another environment";
// A failed load: alone for an exception without a text, else followed by ": "
// and the exception's text.
inline constexpr std::string_view kInitFailed = "mardel initialisation failed";

// Export names.
inline constexpr const char* kStartFileWatch = "StartFileWatch";
// Export names are property names in script code, where case counts. Changing one letter breaks
// every script that looks the export up by its old name.
inline constexpr const char* kGetMtpDevices = "GetMtpDevices";
inline constexpr const char* kGetMtpFilesById = "GetMtpFilesById";
inline constexpr const char* kGetMtpFileById = "GetMtpFileById";
inline constexpr const char* kGetMtpThumbnailById = "GetMtpThumbnailById";
inline constexpr const char* kScanAllSubFiles = "ScanAllSubFiles";
inline constexpr const char* kGetDriveList = "GetDriveList";
// CaspenMediaPlayer::Register takes a single name and uses it both for the script class and for
// its property on the exports.
inline constexpr const char* kCaspenMediaPlayer = "CaspenMediaPlayer";
inline constexpr const char* kCreateMediaPlayer = "CreateMediaPlayer";
inline constexpr const char* kReadMediaDuration = "ReadMediaDuration";
inline constexpr const char* kRegisterTrelkReporter = "RegisterTrelkReporter";
inline constexpr const char* kReportTest = "ReportTest";
// The plural is part of the name: registering uses the singular form and unregistering the plural,
// for reporters and tracers alike.
inline constexpr const char* kUnRegisterTrelkReporters = "UnRegisterTrelkReporters";
inline constexpr const char* kRegisterTracer = "RegisterTracer";
inline constexpr const char* kUnRegisterTracers = "UnRegisterTracers";
inline constexpr const char* kRegisterFact = "RegisterFact";
// Starts with a lower-case letter, unlike the export names above, and script code has to spell it
// that way.
inline constexpr const char* kGetVersion = "getVersion";

// Name of the probe object that only the testing build exports.
inline constexpr const char* kTestingExport = "__testing";


// Reporters, tracers and fact receivers.
inline constexpr const char* kWrongArgumentCount = "Wrong number of arguments";
inline constexpr std::string_view kRegisterReporterEnd = "RegisterTrelkReporter end";
inline constexpr std::string_view kRegisterTracerEnd = "RegisterTracer end";
// The method names in these lines are written out, not built from kStartSpanMethod,
// kSetAttributeMethod and kEndMethod, so renaming a method means changing both places.
inline constexpr std::string_view kStartSpanNotFunction = "startSpan is not function";
inline constexpr std::string_view kSpanNotObject = "span is not object";
inline constexpr std::string_view kSetAttributeNotFunction = "setAttribute is not function";
inline constexpr std::string_view kEndNotFunction = "end is not function";
// Names no unit, so the duration put after it has to bring its own.
inline constexpr std::string_view kFlushFailedAgain =
    "shouldFlush failed again, the current time duration is ";
// The two off-thread messages differ in wording, so script code that compares message texts has to
// know both.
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
// Has the same text as the export name kReportTest but is a constant of its own, so renaming the
// export leaves this one as it is.
inline constexpr std::string_view kReportTestStat = "ReportTest";
inline constexpr std::string_view kReportTestStat1000 = "ReportTest1000";

// The drive list.
inline constexpr std::string_view kDriveListFailed = "get drive list failed:";
// The labels from here to kVolumeSerialLine contain their separator, so a value can follow
// directly: "Caption : " and "C:" give "Caption : C:".
inline constexpr std::string_view kCaptionLine = "Caption : ";
inline constexpr std::string_view kFreeSpaceLine = "FreeSpace : ";
inline constexpr std::string_view kSizeLine = "Size : ";
inline constexpr std::string_view kVolumeSerialLine = "VolumeSerialNumber : ";
inline constexpr std::string_view kVolumeSerialNotText = "VolumeSerialNumber is not a string";
inline constexpr std::string_view kUnknownDriveText = "unknown";

// The media player SDK: its library files (Windows names), console lines and
// the start-up search.
inline constexpr std::string_view kCaspenFfmpegDll = "libcaspenffmpeg.dll";
inline constexpr std::string_view kPlaceboDll = "libplacebo-291.dll";
inline constexpr std::string_view kBriskPlayerDll = "libbriskplayer.dll";
// Made to be joined with kTheErrorIs, whose spaces on both sides separate the parts: with
// kPlaceboDll and the code 126 the line reads "Failed to load libplacebo-291.dll the error is
// 126".
inline constexpr std::string_view kFailedToLoad = "Failed to load ";
inline constexpr std::string_view kTheErrorIs = " the error is ";
inline constexpr std::string_view kCaspenAlreadyInited = "Caspen already inited.";
inline constexpr std::string_view kStartInitCaspen = "Start Init Caspen...";
// Differs from kInitCaspenCategory only by the space, so the two are easily mistaken for each
// other.
inline constexpr std::string_view kInitCaspenMessage = "Init Caspen";
inline constexpr std::string_view kInitCaspenCategory = "InitCaspen";
inline constexpr std::string_view kCaspenInited = "Caspen inited. caspen_source: ";
inline constexpr std::string_view kEndInitCaspen = "End Init Caspen from ";
inline constexpr std::string_view kModuleHandleError = "Error getting module handle: ";
inline constexpr std::string_view kDllPathError = "Error getting DLL path: ";
inline constexpr std::string_view kExceptionPrefix = "Exception: ";
inline constexpr std::string_view kUnknownException = "Unknown Exception";
// The hive is not part of the text; whoever opens the key has to supply it. The two adjacent
// literals form one string, and each doubled backslash is a single one in the value.
inline constexpr std::u16string_view kUninstallKeyHKCU =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    u"{5d1e7a20-93c4-4b8e-a6f1-0c2b9e4d7f31}_is1";
// WOW6432Node is where 64-bit Windows keeps the machine-wide keys of 32-bit programs. The last
// component is the same as in the per-user key, so both have to change together.
inline constexpr std::u16string_view kUninstallKeyHKLM =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    u"{5d1e7a20-93c4-4b8e-a6f1-0c2b9e4d7f31}_is1";
// The name of a value, not of a further subkey, so it is read from an opened uninstall key and not
// appended to the key's path.
inline constexpr std::u16string_view kInstallLocationValue = u"InstallLocation";
inline constexpr std::string_view kBuildFolder = "build";
// Relative, without a slash at either end, so it can be appended to a base folder. Windows file
// functions accept the forward slashes.
inline constexpr std::string_view kInstalledSdkFolder = "resources/assets/tulo";
// The four tags share the prefix "win_" and have to stay distinct, or two places could not be told
// apart by their tag.
inline constexpr std::string_view kTagRelativeTulo = "win_relative_tulo";
inline constexpr std::string_view kTagDevWorkspace = "win_dev_workspace";
inline constexpr std::string_view kTagDevLib = "win_dev_lib";
inline constexpr std::string_view kTagAbsoluteInstall = "win_absolute_install";

}  // namespace mardel::text
