#pragma once

// Named mutexes shared between processes, as lock files in the stand-in state
// folder: "Global\<name>" maps to one file under its "Global" folder (any other
// name under "Local"), the name encoded so no name leads out of the folder.
// Lock files are mode 0666 so programs of every user reach the same mutex.
// Each handle also marks the account (effective user id) of the process that
// opened it, so a process can tell whether another account holds the mutex.
//
// A handle is an open file description holding a shared lock on the file; the
// mutex exists while some handle is open, in any process, and vanishes with
// its last handle, also when the process holding it dies. Owning the mutex is
// an exclusive lock of a second byte; the owner is recorded, so owning a mutex
// whose owner died without releasing it reports abandonment. Handles are
// close-on-exec. Any thread; one handle is used by one thread at a time.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "pexa/win/last_error.h"

namespace pexa::win {

inline constexpr WinError kNotOwnerError = 288;  // ERROR_NOT_OWNER

// The result of a try to own a mutex, with the Windows wait values.
enum class WaitResult : std::uint32_t {
  kObject0 = 0x0,     // owned now (WAIT_OBJECT_0)
  kAbandoned = 0x80,  // owned now; the previous owner died owning it
  kTimeout = 0x102,   // another handle owns it
  kFailed = 0xFFFFFFFF,
};

class NamedMutex {
 public:
  // Creates the mutex, or opens it when it exists. The last error is set to
  // kAlreadyExists when it existed, 0 when this call created it; of processes
  // creating one name at once exactly one creates it.
  static std::expected<NamedMutex, WinError> Create(std::string_view name);
  // Opens an existing mutex; kFileNotFound when none of that name exists.
  static std::expected<NamedMutex, WinError> OpenExisting(std::string_view name);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  ~NamedMutex();

  // Tries once, without blocking, to own the mutex.
  WaitResult TryAcquire();
  // Gives up ownership; kNotOwnerError when this handle does not own it.
  std::expected<void, WinError> Release();
  // The user id of an account other than this process's (effective) one that
  // has a handle of this mutex open, in any process; none when only this
  // account's processes hold it. kInvalidHandle once closed.
  std::expected<std::optional<std::uint32_t>, WinError> OtherAccountHolder() const;
  // Closes the handle (a no-op when closed); a handle that owns the mutex
  // gives ownership up as a dead owner does.
  std::expected<void, WinError> Close();

  // The descriptor, shown as the handle's value in logs; -1 once closed.
  int value() const { return m_fd; }

 private:
  explicit NamedMutex(int fd) : m_fd(fd) {}
  int m_fd = -1;
  bool m_owned = false;
};

}  // namespace pexa::win
