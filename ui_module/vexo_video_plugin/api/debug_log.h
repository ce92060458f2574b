#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexo {

// The player component's debug console: lines are discarded unless a
// ScopedDebugCapture is alive, which collects them (tests). Engine thread.
void debugPrint(std::string_view line);

// Collects every debug line written during its lifetime; nests.
class ScopedDebugCapture {
 public:
  ScopedDebugCapture();
  ~ScopedDebugCapture();
  ScopedDebugCapture(const ScopedDebugCapture&) = delete;
  ScopedDebugCapture& operator=(const ScopedDebugCapture&) = delete;

  const std::vector<std::string>& lines() const { return m_lines; }
  // Whether a line contains `text`.
  bool contains(std::string_view text) const;

 private:
  friend void debugPrint(std::string_view line);
  std::vector<std::string> m_lines;
  ScopedDebugCapture* m_previous;
};

}  // namespace vexo
