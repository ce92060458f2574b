#include "pexa/win/process.h"

namespace pexa::win {

std::expected<std::vector<ProcessEntry>, WinError> SnapshotProcesses() {
  return std::vector<ProcessEntry>{};
}

std::expected<ChildProcess, std::error_code> ChildProcess::Spawn(const std::filesystem::path&,
                                                                 const std::vector<std::string>&) {
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_pidfd(other.m_pidfd), m_reaped(other.m_reaped) {
  other.m_pid = -1;
  other.m_pidfd = -1;
}

ChildProcess::~ChildProcess() = default;

std::expected<std::optional<std::int32_t>, std::error_code> ChildProcess::Wait(
    std::optional<std::chrono::milliseconds>) {
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

std::expected<ProcessHandle, WinError> ProcessHandle::Open(std::uint32_t) {
  return std::unexpected(error::kInvalidParameter);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : m_pidfd(other.m_pidfd) {
  other.m_pidfd = -1;
}

ProcessHandle::~ProcessHandle() = default;

std::expected<void, WinError> ProcessHandle::Terminate() {
  return std::unexpected(error::kInvalidHandle);
}

std::string WindowsCommandLine(const std::filesystem::path& program,
                               const std::vector<std::string>&) {
  return "\"" + program.string() + "\"";
}

}  // namespace pexa::win
