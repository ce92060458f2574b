#include "pexa/win/process.h"

#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "pexa/win/state_folder.h"

extern char** environ;

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// Process descriptors through the system calls themselves: the C library's
// header of this release declares its wrappers without C linkage.
int PidfdOpen(pid_t pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::error_code ErrnoCode(int e) {
  return {e, std::generic_category()};
}

std::optional<std::uint32_t> PidOf(std::string_view name) {
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

// The file name of the process's executable, else of its argument 0; empty
// for a process without either (kernel threads, processes that just ended).
std::string ImageName(std::uint32_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) {
    std::string text = exe.string();
    // The executable file was removed or replaced after the start.
    static constexpr std::string_view kDeleted = " (deleted)";
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return fs::path(text).filename().string();
  }
  std::ifstream cmdline(dir / "cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  return fs::path(argv0).filename().string();
}

// The state folder a process's environment names at its start (empty when
// none, or when its environment cannot be read).
std::string StandinRootOf(std::uint32_t pid) {
  std::ifstream environ_file(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  const std::string prefix = std::string(kStandinRootEnv) + "=";
  for (std::string entry; std::getline(environ_file, entry, '\0');) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return {};
}

// Collects the exit status of `pidfd`'s process: the exit code, or 128 + N
// for a death by signal N.
std::expected<std::int32_t, std::error_code> Reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(ErrnoCode(errno));
  }
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// Quotes one argument by the rules the Windows C runtime parses back.
std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The system lets a spawning parent go on once the new program's memory is in
// place, a moment before it records where that program's environment lies;
// until then the process reads as having none, and a snapshot taken at once
// would not place it on its machine. As on Windows, where a created process
// is listed from the start, creation returns only once the environment reads
// back (or the child has already ended, or two seconds have passed).
void AwaitEnvironment(pid_t pid, int pidfd) {
  if (environ == nullptr || *environ == nullptr) return;
  const fs::path file = fs::path("/proc") / std::to_string(pid) / "environ";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    if (in.get() != std::ifstream::traits_type::eof()) return;
    pollfd ended{pidfd, POLLIN, 0};
    if (::poll(&ended, 1, 0) > 0) return;
    if (std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

std::expected<std::vector<ProcessEntry>, WinError> SnapshotProcesses() {
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    const WinError code = SetLastErrorFromErrno(errno);
    return std::unexpected(code);
  }
  std::vector<std::uint32_t> pids;
  while (const dirent* entry = ::readdir(proc)) {
    if (auto pid = PidOf(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());

  const char* own_root = std::getenv(kStandinRootEnv);
  const std::string machine = own_root ? own_root : "";
  std::vector<ProcessEntry> out;
  for (std::uint32_t pid : pids) {
    std::string name = ImageName(pid);
    if (!name.empty() && StandinRootOf(pid) == machine) out.push_back({pid, std::move(name)});
  }
  SetLastError(error::kSuccess);
  return out;
}

std::expected<ChildProcess, std::error_code> ChildProcess::Spawn(
    const fs::path& program, const std::vector<std::string>& args) {
  return SpawnFrom(program.string(), program, args);
}

std::expected<ChildProcess, std::error_code> ChildProcess::SpawnOpened(
    int program_fd, const fs::path& program, const std::vector<std::string>& args) {
  if (program_fd < 0) return std::unexpected(ErrnoCode(EBADF));
  // Our descriptor as the child sees it: the child closes its own copies
  // before the new program starts, and we wait in the spawn until then.
  const std::string opened =
      "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(program_fd);
  return SpawnFrom(opened, program, args);
}

std::expected<ChildProcess, std::error_code> ChildProcess::SpawnFrom(
    const std::string& exec_path, const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string argv0 = program.string();
  argv.push_back(argv0.data());
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Only the standard streams pass to the child, whatever a library of ours
  // left inheritable.
  posix_spawn_file_actions_t actions;
  if (int e = ::posix_spawn_file_actions_init(&actions)) return std::unexpected(ErrnoCode(e));
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(ErrnoCode(e));
  }
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, exec_path.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return std::unexpected(ErrnoCode(e));

  // Our unreaped child keeps its pid, so the descriptor names this child.
  const int pidfd = PidfdOpen(pid, 0);
  if (pidfd < 0) {
    const int open_error = errno;
    ::waitpid(pid, nullptr, WNOHANG);
    return std::unexpected(ErrnoCode(open_error));
  }
  AwaitEnvironment(pid, pidfd);
  return ChildProcess(pid, pidfd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_reaped(std::exchange(other.m_reaped, true)) {}

ChildProcess::~ChildProcess() {
  if (m_pidfd < 0) return;
  if (m_reaped) {
    ::close(m_pidfd);
    return;
  }
  // The child runs on; its status is collected when it ends.
  try {
    std::thread([pidfd = m_pidfd] {
      (void)Reap(pidfd);
      ::close(pidfd);
    }).detach();
  } catch (...) {
    ::close(m_pidfd);
  }
}

std::expected<std::optional<std::int32_t>, std::error_code> ChildProcess::Wait(
    std::optional<std::chrono::milliseconds> limit) {
  if (m_pidfd < 0 || m_reaped) return std::unexpected(ErrnoCode(ECHILD));
  if (limit) {
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{m_pidfd, POLLIN, 0};
      const int ready =
          ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
      if (ready > 0) break;
      if (ready == 0) return std::optional<std::int32_t>{};
      if (errno != EINTR) return std::unexpected(ErrnoCode(errno));
    }
  }
  auto status = Reap(m_pidfd);
  if (!status) return std::unexpected(status.error());
  m_reaped = true;
  return std::optional<std::int32_t>(*status);
}

std::expected<ProcessHandle, WinError> ProcessHandle::Open(std::uint32_t pid) {
  const int pidfd = PidfdOpen(static_cast<pid_t>(pid), 0);
  if (pidfd < 0) {
    const WinError code = errno == ESRCH ? error::kInvalidParameter : WinErrorFromErrno(errno);
    SetLastError(code);
    return std::unexpected(code);
  }
  SetLastError(error::kSuccess);
  return ProcessHandle(pidfd);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_pidfd(std::exchange(other.m_pidfd, -1)) {}

ProcessHandle::~ProcessHandle() {
  if (m_pidfd >= 0) ::close(m_pidfd);
}

std::expected<void, WinError> ProcessHandle::Terminate() {
  if (PidfdSendSignal(m_pidfd, SIGKILL) != 0) {
    const WinError code = SetLastErrorFromErrno(errno);
    return std::unexpected(code);
  }
  SetLastError(error::kSuccess);
  return {};
}

unsigned AvailableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::string WindowsCommandLine(const fs::path& program, const std::vector<std::string>& args) {
  std::string out = "\"" + program.string() + "\"";
  for (const auto& arg : args) out += " " + QuoteArgument(arg);
  return out;
}

}  // namespace pexa::win
