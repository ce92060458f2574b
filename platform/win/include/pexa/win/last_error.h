#pragma once

// The calling thread's last error, as Windows keeps it, with the Windows codes
// callers compare against and log.
//
// Every stand-in call that talks to the system (registry, state folder, library
// loading) sets the code: 0 on success, the failure's code otherwise. The text
// conversions of wide_text.h are pure: only their strict forms set a code, and
// only when they fail (kNoUnicodeTranslation).
//
// errno values map to Windows codes through one table (WinErrorFromErrno):
//   ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EISDIR 5, EBADF 6,
//   ENOMEM 8, EXDEV 17,
//   EROFS 19, EBUSY 170, ETXTBSY 32, EINVAL 87, EPIPE 109, ENOSPC 112,
//   ENOTEMPTY 145, EEXIST 183, ENAMETOOLONG 206, ECANCELED 995, EIO 1117,
//   ECONNREFUSED 1225, ETIMEDOUT 1460, ELOOP 1921; any other errno gives 31.

#include <cstdint>
#include <string>

namespace pexa::win {

// A Windows system error code (the value GetLastError answers).
using WinError = std::uint32_t;

// The codes this system's callers read. Names follow the Windows constants
// without their ERROR_ prefix.
namespace error {
inline constexpr WinError kSuccess = 0;
inline constexpr WinError kInvalidFunction = 1;
inline constexpr WinError kFileNotFound = 2;
inline constexpr WinError kPathNotFound = 3;
inline constexpr WinError kTooManyOpenFiles = 4;
inline constexpr WinError kAccessDenied = 5;
inline constexpr WinError kInvalidHandle = 6;
inline constexpr WinError kNotEnoughMemory = 8;
inline constexpr WinError kInvalidData = 13;
inline constexpr WinError kNotSameDevice = 17;
inline constexpr WinError kWriteProtect = 19;
inline constexpr WinError kGenFailure = 31;
inline constexpr WinError kSharingViolation = 32;
inline constexpr WinError kInvalidParameter = 87;
inline constexpr WinError kBrokenPipe = 109;
inline constexpr WinError kDiskFull = 112;
inline constexpr WinError kCallNotImplemented = 120;
inline constexpr WinError kInsufficientBuffer = 122;
inline constexpr WinError kModNotFound = 126;
inline constexpr WinError kProcNotFound = 127;
inline constexpr WinError kDirNotEmpty = 145;
inline constexpr WinError kBadExeFormat = 193;
inline constexpr WinError kBusy = 170;
inline constexpr WinError kAlreadyExists = 183;
inline constexpr WinError kFilenameExcedRange = 206;
inline constexpr WinError kBadFileType = 222;
inline constexpr WinError kPipeBusy = 231;
inline constexpr WinError kNoData = 232;
inline constexpr WinError kPipeNotConnected = 233;
inline constexpr WinError kMoreData = 234;
inline constexpr WinError kNoMoreItems = 259;
inline constexpr WinError kDirectory = 267;
inline constexpr WinError kOperationAborted = 995;
inline constexpr WinError kBadDb = 1009;
inline constexpr WinError kKeyDeleted = 1018;
inline constexpr WinError kNotifyEnumDir = 1022;
inline constexpr WinError kServiceAlreadyRunning = 1056;
inline constexpr WinError kServiceDoesNotExist = 1060;
inline constexpr WinError kServiceCannotAcceptCtrl = 1061;
inline constexpr WinError kFailedServiceControllerConnect = 1063;
inline constexpr WinError kServiceSpecificError = 1066;
inline constexpr WinError kNoUnicodeTranslation = 1113;
inline constexpr WinError kIoDevice = 1117;
inline constexpr WinError kConnectionRefused = 1225;
inline constexpr WinError kNoSuchLogonSession = 1312;
inline constexpr WinError kNoSystemResources = 1450;
inline constexpr WinError kUnsupportedType = 1630;
inline constexpr WinError kTimeout = 1460;
inline constexpr WinError kCantResolveFilename = 1921;
}  // namespace error

// The calling thread's last error code; 0 in a new thread.
WinError GetLastError() noexcept;
void SetLastError(WinError code) noexcept;

// The Windows code for an errno value (table above); 0 for 0.
WinError WinErrorFromErrno(int errnum) noexcept;

// Sets the last error from an errno value and answers the code set.
WinError SetLastErrorFromErrno(int errnum) noexcept;

// The system's message text for a code, as the system formats it (English,
// ended by "\r\n"); empty for a code without a text, as the system answers
// nothing for an unknown code.
std::string SystemMessage(WinError code);
std::u16string SystemMessageW(WinError code);

}  // namespace pexa::win
