// A child for the process and mutex tests. Modes:
//   exit CODE                    exits with CODE
//   crash                        dies of SIGSEGV
//   args OUT ARG...              writes each argument on a line of OUT, exits 0
//   sleep                        sleeps until killed
//   isopen FD                    exits 1 when descriptor FD is open, else 0
//   hold NAME READY              opens the mutex NAME, writes READY, sleeps
//   own NAME READY               opens and owns NAME, writes READY, sleeps
//   account NAME OUT             opens the existing mutex NAME, writes the user
//                                id of another account holding it, or "none",
//                                to OUT
//   race NAME GO END OUT         waits for the file GO, creates NAME, writes
//                                "new" or "exists" to OUT, waits for END
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pexa/win/named_mutex.h"

namespace {

void Touch(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".part";
  std::ofstream(tmp) << text;
  std::filesystem::rename(tmp, path);
}

void WaitForFile(const std::string& path) {
  while (!std::filesystem::exists(path)) ::usleep(500);
}

[[noreturn]] void SleepForever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "crash") {
    ::raise(SIGSEGV);
    return 101;
  }
  if (mode == "args" && argc >= 3) {
    std::ofstream out(argv[2]);
    for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  if (mode == "sleep") SleepForever();
  if (mode == "isopen" && argc == 3) return ::fcntl(std::atoi(argv[2]), F_GETFD) == 0 ? 1 : 0;
  if ((mode == "hold" || mode == "own") && argc == 4) {
    auto mutex = pexa::win::NamedMutex::Create(argv[2]);
    if (!mutex) return 102;
    if (mode == "own" && mutex->TryAcquire() != pexa::win::WaitResult::kObject0) return 103;
    Touch(argv[3], "ready");
    SleepForever();
  }
  if (mode == "account" && argc == 4) {
    auto mutex = pexa::win::NamedMutex::OpenExisting(argv[2]);
    if (!mutex) return 105;
    auto holder = mutex->OtherAccountHolder();
    if (!holder) return 106;
    Touch(argv[3], *holder ? std::to_string(**holder) : std::string("none"));
    return 0;
  }
  if (mode == "race" && argc == 6) {
    WaitForFile(argv[3]);
    auto mutex = pexa::win::NamedMutex::Create(argv[2]);
    if (!mutex) return 104;
    const bool existed = pexa::win::GetLastError() == pexa::win::error::kAlreadyExists;
    Touch(argv[5], existed ? "exists" : "new");
    WaitForFile(argv[4]);
    return 0;
  }
  return 100;
}
