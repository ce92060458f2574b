/*
 * Holds string constants and nothing that runs: pieces of log lines, option names, and property
 * names of the objects handed to script. Where the scan code logs a failure, it copies a
 * string_view prefix into a std::string and appends the exception text or a quoted path, hence the
 * trailing colon and space. The batch and summary keys go to the property setters as they stand,
 * so a changed spelling changes what the script callbacks receive.
 */
#pragma once

// Texts of the file records, the path filters, the directory walks and the
// folder scan that are seen outside the addon: console lines, sample names,
// option keys, node keys and error messages.

#include <string_view>

namespace mardel::text {

// File records and their fill.
inline constexpr std::string_view kOpenStat = "CreateFileW";
inline constexpr std::string_view kFillStatMessage = "FillFileInfoAsync";
inline constexpr std::string_view kOpenFailed = "FillFileInfoAsync: CreateFileW(";
inline constexpr std::string_view kOpenFailedCode = ")failed, error code: ";
inline constexpr std::string_view kRelativeDirError =
    "FileInfo::FileInfo(): generate relative dir error: ";
inline constexpr std::string_view kConstructorException = "FileInfo::FileInfo(): exception: ";
inline constexpr std::string_view kConstructorUnknown = "FileInfo::FileInfo(): unknown exception";
inline constexpr std::string_view kCopyConstructed = "const copy constructed";
inline constexpr std::string_view kFillException = "FillFileInfoAsync: exception: ";
inline constexpr std::string_view kFillUnknown = "FillFileInfoAsync: unknown exception";
inline constexpr const char* kNoQueryFunction = "No NtQueryInformationFile found in system";

// Path filters and walks.
inline constexpr std::string_view kRegexError = "Regex error: ";
inline constexpr const char* kFindFirstFile = "FindFirstFileExW";

}  // namespace mardel::text

namespace mardel::text {

// The folder scan.
inline constexpr const char* kCloseScanFiles = "CloseScanFiles";
inline constexpr const char* kWrongArguments = "Wrong arguments";
inline constexpr std::string_view kScanDataGone = "ScanData::~ScanData";
// ReadRecord logs this and still returns true, so the entry reaches its batch with whatever was
// filled in before the exception.
inline constexpr std::string_view kFillCaught = "Exception caught in FillFileInfoAsync: ";
inline constexpr std::string_view kFillCaughtUnknown = "Unknown exception caught in FillFileInfoAsync";
// After this line the entry's task ends without arming a delivery.
inline constexpr std::string_view kEmplaceCaught = "Exception caught in FileInfo emplace: ";
inline constexpr std::string_view kEmplaceCaughtUnknown = "Unknown exception caught in FileInfo emplace";
inline constexpr std::string_view kMoveCaught = "Exception caught in Update Vectors move: ";
inline constexpr std::string_view kMoveCaughtUnknown = "Unknown exception caught in Update Vectors move";
// Inside the delivery loop this is logged and the next batch follows, so one failure does not hold
// up the rest.
inline constexpr std::string_view kDispatchCaught =
    "Exception caught in dispatching scan file update: ";
inline constexpr std::string_view kDispatchCaughtUnknown =
    "Unknown exception caught in dispatching scan file update";
// Followed by the path from QuotedPath, a colon and the exception text; C:\a.txt shows as
// "C:\\a.txt".
inline constexpr std::string_view kQueryStopped =
    "Stopped Queue FileInfo Query with exception for file: ";
inline constexpr std::string_view kQueryStoppedUnknown =
    "unknown exception caught FileInfo Query for the file: ";
// Logged for a ScriptCallError; the batch being built is then given up.
inline constexpr std::string_view kUpdateNapiError = "Caught Napi::Error in ScanFileUpdate: ";

// Option keys of ScanAllSubFiles.
inline constexpr const char* kFineGrainedDirs = "fineGrainedDirs";
inline constexpr const char* kLeaveDirs = "leaveDirs";
// These entries count towards the total and are queued without passing the ignore or extension
// tests.
inline constexpr const char* kLeaveFiles = "leaveFiles";
inline constexpr const char* kExtFilter = "extFilter";
inline constexpr const char* kIncludes = "includes";
inline constexpr const char* kExcludes = "excludes";
inline constexpr const char* kIgnoreFileRegs = "ignoreFileRegs";
inline constexpr const char* kIgnoreDirRegs = "ignoreDirRegs";
inline constexpr const char* kReturnEmptyFolder = "returnEmptyFolder";
inline constexpr const char* kFormatMsToSecond = "formatMsToSecond";
inline constexpr const char* kNeedDirs = "needDirs";
inline constexpr const char* kRelativeDirPathRegList = "relativeDirPathRegList";
inline constexpr const char* kOmits = "omits";
inline constexpr const char* kCovers = "covers";
inline constexpr const char* kFileNameReg = "fileNameReg";
inline constexpr const char* kExtList = "extList";

// Batch, node and summary keys.
inline constexpr const char* kNodes = "nodes";
inline constexpr const char* kDirs = "dirs";
inline constexpr const char* kSize = "size";
// Present in every summary. With a limit of 10000000, a total of 9999999 gives false and the three
// counts; 10000000 gives true and no counts.
inline constexpr const char* kFileCountBeyondLimit = "fileCountBeyondLimit";
inline constexpr const char* kTotalFileCount = "totalFileCount";
// Includes the hidden system files: two files dropped by filters and one hidden system file give 3
// here and 1 below, so the two must not be added.
inline constexpr const char* kFilteredFileCount = "filteredFileCount";
inline constexpr const char* kHiddenSystemFileCount = "hiddenSystemFileCount";
// The node keys, in the order a node object carries them.
inline constexpr const char* kNodeKeys[] = {
    "absolutePath", "name",  "relativeDir", "relativePath", "dirPath",  "isFile",      "hidden",
    "isSystem",     "size",  "ino",         "ctimeMs",      "mtimeMs",  "birthtimeMs", "readable",
};

}  // namespace mardel::text
