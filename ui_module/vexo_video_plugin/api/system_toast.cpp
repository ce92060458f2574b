/*
 * Tracks which toast is in force through one pointer; scopes save and restore it, so they must end
 * in reverse order.
 */
#include "vexo_video_plugin/api/system_toast.h"

namespace vexo {
namespace {

SystemToast* currentToast = nullptr;

}  // namespace

SystemToast& SystemToast::instance() {
  static SystemToast builtIn;
  return currentToast ? *currentToast : builtIn;
}

ScopedSystemToast::ScopedSystemToast(SystemToast& toast) : m_previous(currentToast) {
  currentToast = &toast;
}

ScopedSystemToast::~ScopedSystemToast() {
  currentToast = m_previous;
}

}  // namespace vexo
