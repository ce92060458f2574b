#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

#include "vorna_video_paly/store/actions.h"

namespace vorna {

// What the side panels do when the window closes. The panels' subsystem
// installs its own steps; the built-in ones do nothing. UI event loop only.
class UiState {
 public:
  // Reports the close of the open side panel with the time it was open.
  static void onWindowClose();
  // nullptr restores the built-in step.
  static void setOnWindowClose(std::function<void()> step);
};

// The note panel's close, run by the store's before-close step.
Thunk closeNotePanel();
// nullptr restores the built-in thunk body (finishes at once).
void setCloseNotePanel(std::function<QCoro::Task<>(Store&)> body);

}  // namespace vorna
