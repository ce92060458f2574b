/*
 * Keeps one Windows error code per thread and translates errno values into such codes, and codes
 * into English text. Both translations are linear searches through constant tables, each with a
 * fallback for a value that is not listed. SetLastErrorFromErrno joins translation and storage, so
 * that a later GetLastError on the same thread sees the result. Translating alone, or asking for a
 * message, leaves the stored code as it was.
 */
#include "pexa/win/last_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "pexa/win/wide_text.h"

namespace pexa::win {
namespace {

// Each thread has its own copy, starting at kSuccess, so no lock is needed and a failure on one
// thread is not seen by another.
thread_local WinError t_lastError = error::kSuccess;

// Several errno values may share a code (EACCES, EPERM and EISDIR all give kAccessDenied), so the
// errno cannot be recovered from the code.
struct ErrnoMapping {
  // The search key. The first match wins, so a second entry for the same errno would have no
  // effect.
  int errnum;
  WinError code;
};

// errno -> Windows code. Documented in last_error.h; keep both in step.
constexpr std::array kErrnoMap{
    ErrnoMapping{ENOENT, error::kFileNotFound},
    ErrnoMapping{ENOTDIR, error::kPathNotFound},
    ErrnoMapping{EMFILE, error::kTooManyOpenFiles},
    ErrnoMapping{ENFILE, error::kTooManyOpenFiles},
    ErrnoMapping{EACCES, error::kAccessDenied},
    ErrnoMapping{EPERM, error::kAccessDenied},
    ErrnoMapping{EISDIR, error::kAccessDenied},
    ErrnoMapping{EBADF, error::kInvalidHandle},
    ErrnoMapping{ENOMEM, error::kNotEnoughMemory},
    ErrnoMapping{EXDEV, error::kNotSameDevice},
    ErrnoMapping{EROFS, error::kWriteProtect},
    ErrnoMapping{ETXTBSY, error::kSharingViolation},
    ErrnoMapping{EBUSY, error::kBusy},
    ErrnoMapping{EINVAL, error::kInvalidParameter},
    ErrnoMapping{EPIPE, error::kBrokenPipe},
    ErrnoMapping{ENOSPC, error::kDiskFull},
    ErrnoMapping{ENOTEMPTY, error::kDirNotEmpty},
    ErrnoMapping{EEXIST, error::kAlreadyExists},
    ErrnoMapping{ENAMETOOLONG, error::kFilenameExcedRange},
    ErrnoMapping{ECANCELED, error::kOperationAborted},
    ErrnoMapping{EIO, error::kIoDevice},
    ErrnoMapping{ECONNREFUSED, error::kConnectionRefused},
    ErrnoMapping{ETIMEDOUT, error::kTimeout},
    ErrnoMapping{ELOOP, error::kCantResolveFilename},
};

struct MessageEntry {
  WinError code;
  // A view of a string literal, which lives as long as the program, so the table owns no memory
  // and can be constexpr.
  std::string_view text;
};

// The system's English texts, without the "\r\n" the system appends.
constexpr std::array kMessages{
    MessageEntry{error::kSuccess, "The operation completed successfully."},
    MessageEntry{error::kInvalidFunction, "Incorrect function."},
    MessageEntry{error::kFileNotFound, "The system cannot find the file specified."},
    MessageEntry{error::kPathNotFound, "The system cannot find the path specified."},
    MessageEntry{error::kTooManyOpenFiles, "The system cannot open the file."},
    MessageEntry{error::kAccessDenied, "Access is denied."},
    MessageEntry{error::kInvalidHandle, "The handle is invalid."},
    MessageEntry{error::kNotEnoughMemory,
                 "Not enough memory resources are available to process this command."},
    MessageEntry{error::kInvalidData, "The data is invalid."},
    MessageEntry{error::kNotSameDevice,
                 "The system cannot move the file to a different disk drive."},
    MessageEntry{error::kWriteProtect, "The media is write protected."},
    MessageEntry{error::kGenFailure, "A device attached to the system is not functioning."},
    MessageEntry{error::kSharingViolation,
                 "The process cannot access the file because it is being used by another "
                 "process."},
    MessageEntry{error::kInvalidParameter, "The parameter is incorrect."},
    MessageEntry{error::kBrokenPipe, "The pipe has been ended."},
    MessageEntry{error::kDiskFull, "There is not enough space on the disk."},
    MessageEntry{error::kInsufficientBuffer, "The data area passed to a system call is too small."},
    MessageEntry{error::kModNotFound, "The specified module could not be found."},
    MessageEntry{error::kProcNotFound, "The specified procedure could not be found."},
    MessageEntry{error::kDirNotEmpty, "The directory is not empty."},
    MessageEntry{error::kBusy, "The requested resource is in use."},
    MessageEntry{error::kAlreadyExists, "Cannot create a file when that file already exists."},
    MessageEntry{error::kBadExeFormat, "%1 is not a valid Win32 application."},
    MessageEntry{error::kFilenameExcedRange, "The filename or extension is too long."},
    MessageEntry{error::kBadFileType, "The file type being saved or retrieved has been blocked."},
    MessageEntry{error::kPipeBusy, "All pipe instances are busy."},
    MessageEntry{error::kNoData, "The pipe is being closed."},
    MessageEntry{error::kPipeNotConnected, "No process is on the other end of the pipe."},
    MessageEntry{error::kMoreData, "More data is available."},
    MessageEntry{error::kNoMoreItems, "No more data is available."},
    MessageEntry{error::kDirectory, "The directory name is invalid."},
    MessageEntry{error::kOperationAborted,
                 "The I/O operation has been aborted because of either a thread exit or an "
                 "application request."},
    MessageEntry{error::kBadDb, "The configuration registry database is corrupt."},
    MessageEntry{error::kKeyDeleted,
                 "Illegal operation attempted on a registry key that has been marked for "
                 "deletion."},
    MessageEntry{error::kNotifyEnumDir,
                 "A notify change request is being completed and the information is not being "
                 "returned in the caller's buffer. The caller now needs to enumerate the files "
                 "to find the changes."},
    MessageEntry{error::kNoUnicodeTranslation,
                 "No mapping for the Unicode character exists in the target multi-byte code "
                 "page."},
    MessageEntry{error::kIoDevice,
                 "The request could not be performed because of an I/O device error."},
    MessageEntry{error::kConnectionRefused, "The remote computer refused the network connection."},
    MessageEntry{error::kNoSystemResources,
                 "Insufficient system resources exist to complete the requested service."},
    MessageEntry{error::kNoSuchLogonSession,
                 "A specified logon session does not exist. It may already have been "
                 "terminated."},
    MessageEntry{error::kUnsupportedType, "Data of this type is not supported."},
    MessageEntry{error::kTimeout, "This operation returned because the timeout period expired."},
    MessageEntry{error::kCantResolveFilename,
                 "The name of the file cannot be resolved by the system."},
};

}  // namespace

WinError GetLastError() noexcept {
  return t_lastError;
}

// Replaces the calling thread's code unconditionally; kSuccess is stored like any other value and
// so wipes out an earlier failure.
void SetLastError(WinError code) noexcept {
  t_lastError = code;
}

WinError WinErrorFromErrno(int errnum) noexcept {
  // Zero is not in the table; without this test it would fall through to kGenFailure and turn
  // success into an error.
  if (errnum == 0) return error::kSuccess;
  auto it = std::ranges::find(kErrnoMap, errnum, &ErrnoMapping::errnum);
  // An errno without an entry, such as EAGAIN, becomes kGenFailure, so a nonzero errno still gives
  // a code from which the caller can tell that something failed.
  return it == kErrnoMap.end() ? error::kGenFailure : it->code;
}

// Takes the errno as an argument instead of reading the global, so a caller can save it before
// cleanup calls that might change it. The stored code is also returned, which spares the caller a
// GetLastError. Passing 0 stores kSuccess.
WinError SetLastErrorFromErrno(int errnum) noexcept {
  WinError code = WinErrorFromErrno(errnum);
  SetLastError(code);
  return code;
}

// Builds a new string for each call. Placeholders are left as they stand: the text for
// kBadExeFormat still begins with "%1", and filling it in is up to the caller.
std::string SystemMessage(WinError code) {
  auto it = std::ranges::find(kMessages, code, &MessageEntry::code);
  // An unlisted code gives a wholly empty string, without even the line ending, so empty() tells a
  // caller that there is no text.
  if (it == kMessages.end()) return {};
  std::string text(it->text);
  // The table leaves out the line ending, so it is added here: kAccessDenied gives "Access is
  // denied.\r\n". A caller that puts the text inside a longer line has to strip these two
  // characters.
  text += "\r\n";
  return text;
}

// Goes through SystemMessage, so both forms share one table and the same line ending.
std::u16string SystemMessageW(WinError code) {
  return ToUtf16Lenient(SystemMessage(code));
}

}  // namespace pexa::win
