#include "vexo_video_plugin/api/system_toast.h"

namespace vexo {
namespace {

SystemToast* current = nullptr;

}  // namespace

SystemToast& SystemToast::instance() {
  static SystemToast builtIn;
  return current ? *current : builtIn;
}

ScopedSystemToast::ScopedSystemToast(SystemToast& toast) : m_previous(current) {
  current = &toast;
}

ScopedSystemToast::~ScopedSystemToast() {
  current = m_previous;
}

}  // namespace vexo
