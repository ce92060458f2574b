#pragma once

// For tests: a fresh stand-in state folder for the life of the object.
// PEXA_STANDIN_ROOT points at it, and is unset again when the folder is
// removed. One per test, on the test's thread.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "pexa/win/state_folder.h"

namespace pexa::win::test_support {

class ScopedStateFolder {
 public:
  ScopedStateFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexa-state-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    ::setenv(kStandinRootEnv, m_path.c_str(), 1);
  }
  ScopedStateFolder(const ScopedStateFolder&) = delete;
  ScopedStateFolder& operator=(const ScopedStateFolder&) = delete;
  ~ScopedStateFolder() {
    ::unsetenv(kStandinRootEnv);
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace pexa::win::test_support
