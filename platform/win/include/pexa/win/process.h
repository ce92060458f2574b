#pragma once

// Processes: a snapshot of the running ones by image name, starting a program
// with an argument vector, waiting for it, and terminating a process.
//
// The image name of a process is the file name of its executable
// (/proc/<pid>/exe), or of its argument 0 when the executable link cannot be
// read. Programs start with our standard streams, environment and working
// directory; they inherit no other descriptor (ours are close-on-exec).
//
// Exit status: the exit code of a normal end; 128 + N for a process that a
// signal N ended. Any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "pexa/win/last_error.h"

namespace pexa::win {

// One running process.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;  // UTF-8 on this platform
};

// The running processes of this stand-in machine in ascending pid order: those
// started with the same state folder (PEXA_STANDIN_ROOT, or none) as ours
// names now. Processes that end while the snapshot is taken are left out.
// Fails only when /proc cannot be read.
std::expected<std::vector<ProcessEntry>, WinError> SnapshotProcesses();

// A started child of ours. Move-only; dropping one whose end was not waited
// for lets it run on by itself (its exit status is collected in the
// background, so it never lingers as a zombie).
class ChildProcess {
 public:
  // Starts `program` with `args` after argument 0 (which is `program`). The
  // error carries errno (ENOENT, EACCES, ENOEXEC ...).
  static std::expected<ChildProcess, std::error_code> Spawn(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args);
  // Starts the executable file open as `program_fd` (read access is enough),
  // the very file whatever its path names by now, with `program` as argument
  // 0. The caller keeps the descriptor open until the child has ended: a
  // script's interpreter opens the file again through it.
  static std::expected<ChildProcess, std::error_code> SpawnOpened(
      int program_fd, const std::filesystem::path& program, const std::vector<std::string>& args);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

  // Waits up to `limit` (none: without limit) for the end; gives the exit
  // status, or nullopt when the child still runs at the limit.
  std::expected<std::optional<std::int32_t>, std::error_code> Wait(
      std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  ChildProcess(int pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
  static std::expected<ChildProcess, std::error_code> SpawnFrom(
      const std::string& exec_path, const std::filesystem::path& program,
      const std::vector<std::string>& args);
  int m_pid = -1;
  int m_pidfd = -1;
  bool m_reaped = false;
};

// An opened process that can be terminated; a process descriptor, so it never
// reaches another process that later gets the same pid. Move-only.
class ProcessHandle {
 public:
  // Opens the process `pid`; kInvalidParameter when no such process runs.
  static std::expected<ProcessHandle, WinError> Open(std::uint32_t pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ~ProcessHandle();

  // Kills the process at once (it is given no chance to close); does not wait
  // for it to be gone.
  std::expected<void, WinError> Terminate();

 private:
  explicit ProcessHandle(int pidfd) : m_pidfd(pidfd) {}
  int m_pidfd = -1;
};

// The command line of a program and its arguments by the Windows quoting
// rules: the program in double quotes, each argument quoted when it is empty
// or holds a blank, a tab or a double quote (backslashes before a double quote
// doubled, the quote escaped). Shown in logs only; nothing parses it here.
std::string WindowsCommandLine(const std::filesystem::path& program,
                               const std::vector<std::string>& args);

// The number of processors the calling thread may run on (its affinity mask,
// which it inherits from the process and passes to the threads it starts),
// at least 1; the count of online processors when the mask cannot be read.
unsigned AvailableProcessors() noexcept;

}  // namespace pexa::win
