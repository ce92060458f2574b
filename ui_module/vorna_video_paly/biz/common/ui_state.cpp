#include "vorna_video_paly/biz/common/ui_state.h"

namespace vorna {
namespace {

std::function<void()>& onWindowCloseStep() {
  static std::function<void()> held;
  return held;
}

std::function<QCoro::Task<>(Store&)>& closeNotePanelBody() {
  static std::function<QCoro::Task<>(Store&)> held;
  return held;
}

QCoro::Task<> finishAtOnce(Store&) {
  co_return;
}

}  // namespace

void UiState::onWindowClose() {
  if (auto step = onWindowCloseStep()) step();
}
void UiState::setOnWindowClose(std::function<void()> step) {
  onWindowCloseStep() = std::move(step);
}

Thunk closeNotePanel() {
  auto body = closeNotePanelBody();
  if (!body) body = finishAtOnce;
  return Thunk{"closeNotePanel", std::move(body)};
}
void setCloseNotePanel(std::function<QCoro::Task<>(Store&)> body) {
  closeNotePanelBody() = std::move(body);
}

}  // namespace vorna
