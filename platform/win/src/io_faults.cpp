/*
 * Holds a process-wide list of simulated I/O failures. InjectIoFault appends an entry, and
 * TakeIoFault spends one use of the oldest entry that matches the call and path, returning its
 * errno, or 0 when none matches. The atomic count is updated under the mutex so that lookups can
 * skip the lock while the list is empty.
 */
#include "pexa/win/io_faults.h"

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

namespace pexa::win {
namespace {

struct Fault {
  IoCall call;
  std::string pathPart;
  int remaining;
  int errnum;
};

std::mutex g_mutex;
std::list<Fault> g_faults;             // guarded by g_mutex
std::atomic<int> g_installed{0};       // number of faults in g_faults

}  // namespace

void InjectIoFault(IoCall call, std::string pathPart, int count, int errnum) {
  if (count <= 0) return;
  std::lock_guard lock(g_mutex);
  g_faults.push_back(Fault{call, std::move(pathPart), count, errnum});
  g_installed.store(static_cast<int>(g_faults.size()), std::memory_order_release);
}

void ClearIoFaults() {
  std::lock_guard lock(g_mutex);
  g_faults.clear();
  g_installed.store(0, std::memory_order_release);
}

int TakeIoFault(IoCall call, const char* path) {
  if (g_installed.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard lock(g_mutex);
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    if (it->call != call || std::strstr(path, it->pathPart.c_str()) == nullptr) continue;
    // Copied out first, because erasing the entry on its last use invalidates `it`.
    const int errnum = it->errnum;
    if (--it->remaining == 0) {
      g_faults.erase(it);
      g_installed.store(static_cast<int>(g_faults.size()), std::memory_order_release);
    }
    return errnum;
  }
  return 0;
}

}  // namespace pexa::win
