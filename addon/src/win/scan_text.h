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
