#pragma once

#include <QCoro/QCoroTask>

namespace vorna {

// Takes a memory sample of the machine and the process and sends it as a
// `memory` monitor record, when the remote configuration enables it and the
// configured interval has passed since the last sample. Only on macOS; on
// every other system it returns at once. UI event loop; the system commands
// are awaited on the loop.
QCoro::Task<> reportMemoryInfo();

namespace internal {
// Forgets the cached switch, interval and time of the last sample (tests).
void resetMemorySampleState();
}  // namespace internal

}  // namespace vorna
