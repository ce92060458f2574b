/*
 * Hands each debug line to the innermost live capture; captures are chained through their previous
 * pointers, so they must end in the reverse order of creation.
 */
#include "vexo_video_plugin/api/debug_log.h"

namespace vexo {
namespace {
ScopedDebugCapture* g_capture = nullptr;
}

void debugPrint(std::string_view line) {
  if (g_capture) g_capture->m_lines.emplace_back(line);
}

ScopedDebugCapture::ScopedDebugCapture() : m_previous(g_capture) {
  g_capture = this;
}

ScopedDebugCapture::~ScopedDebugCapture() {
  g_capture = m_previous;
}

bool ScopedDebugCapture::contains(std::string_view text) const {
  for (const auto& line : m_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vexo
