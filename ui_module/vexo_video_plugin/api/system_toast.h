#pragma once

#include <string>

namespace vexo {

// The operating system's own short messages. The desktop host serves none,
// so the built-in one shows nothing; tests install their own. Engine thread.
class SystemToast {
 public:
  virtual ~SystemToast() = default;
  virtual void show(const std::string& /*text*/) {}

  // The one in force: the innermost ScopedSystemToast's, else the built-in.
  static SystemToast& instance();
};

// Installs `toast` for its lifetime (tests); nests.
class ScopedSystemToast {
 public:
  explicit ScopedSystemToast(SystemToast& toast);
  ~ScopedSystemToast();
  ScopedSystemToast(const ScopedSystemToast&) = delete;
  ScopedSystemToast& operator=(const ScopedSystemToast&) = delete;

 private:
  SystemToast* m_previous;
};

}  // namespace vexo
