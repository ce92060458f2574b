#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

#include "vorna_video_paly/store/actions.h"

namespace vorna {

// The side panels' timing of how long a panel stayed open. The panels'
// subsystems install their own steps; the built-in ones do nothing. UI event
// loop only.
class UiState {
 public:
  // Reports the close of the open side panel with the time it was open
  // (the window closes).
  static void onWindowClose();
  // The panel changed from `previous` to `next`.
  static void onPanelChange(PanelState next, PanelState previous);
  // The side panel closed.
  static void onPanelClose();

  // nullptr restores the built-in step.
  static void setOnWindowClose(std::function<void()> step);
  static void setOnPanelChange(std::function<void(PanelState next, PanelState previous)> step);
  static void setOnPanelClose(std::function<void()> step);
};

// The store tasks of the side panels that the store and the window thunks
// run. Each is replaceable (nullptr restores the built-in body): the built-in
// bodies finish at once, except the courseware's checkOpenPanelCourse and
// resetVideoCourseState, openAISummary and cleanAISummary, which are the
// AI summary's own, and resetVideoDocState, which empties the transcript slice.
using StoreTask = std::function<QCoro::Task<>(Store&)>;

// The note panel's close, run by the store's before-close step.
Thunk closeNotePanel();
void setCloseNotePanel(StoreTask body);
Thunk resetVideoDocState();
void setResetVideoDocState(StoreTask body);
Thunk cleanAISummary();
void setCleanAISummary(StoreTask body);
Thunk resetVideoCourseState();
void setResetVideoCourseState(StoreTask body);
Thunk resetNote();
void setResetNote(StoreTask body);
Thunk checkOpenPanelCourse();
void setCheckOpenPanelCourse(StoreTask body);
Thunk openAISummary();
void setOpenAISummary(StoreTask body);

}  // namespace vorna
