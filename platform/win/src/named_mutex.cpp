#include "pexa/win/named_mutex.h"

#include <utility>

namespace pexa::win {

std::expected<NamedMutex, WinError> NamedMutex::Create(std::string_view) {
  return std::unexpected(error::kInvalidFunction);
}

std::expected<NamedMutex, WinError> NamedMutex::OpenExisting(std::string_view) {
  return std::unexpected(error::kFileNotFound);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_owned(std::exchange(other.m_owned, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    (void)Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_owned = std::exchange(other.m_owned, false);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  (void)Close();
}

WaitResult NamedMutex::TryAcquire() {
  return WaitResult::kFailed;
}

std::expected<void, WinError> NamedMutex::Release() {
  return std::unexpected(kNotOwnerError);
}

std::expected<void, WinError> NamedMutex::Close() {
  m_fd = -1;
  return {};
}

}  // namespace pexa::win
