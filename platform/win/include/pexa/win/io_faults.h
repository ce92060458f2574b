#pragma once

// Injected failures of the file-system calls behind the file-information query
// and the directory enumeration, for tests that must see errors a privileged
// process never meets (access denied, transient failures, descriptor
// exhaustion).
//
// A fault says: the next `count` calls of one kind whose path contains
// `pathPart` fail with `errnum`. Faults are process-wide; each matching call
// uses up one failure of the oldest fault that matches. With no fault
// installed a call costs one relaxed atomic load.
//
// Any thread.

#include <string>

namespace pexa::win {

enum class IoCall {
  Stat,     // the file-information query (QueryFileInformation)
  OpenDir,  // opening a folder for enumeration (DirectoryEnumeration::Open)
};

void InjectIoFault(IoCall call, std::string pathPart, int count, int errnum);
void ClearIoFaults();

// Uses up one failure for a call of `call` on `path`: the errno to fail with,
// or 0 when no fault matches.
int TakeIoFault(IoCall call, const char* path);

}  // namespace pexa::win
