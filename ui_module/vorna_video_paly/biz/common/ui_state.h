#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

#include "vorna_video_paly/store/actions.h"

namespace vorna {

// The load state of a list panel (the series panel's lists).
enum class LoadState { idle, loading, loaded, error };

// A boolean that tells its observers when it changes. UI event loop only.
class ObservableBool {
 public:
  using Observer = std::function<void(bool value)>;

  // Stops observing when destroyed or reset; may outlive the value.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<std::map<int, Observer>> observers, int id)
        : m_observers(std::move(observers)), m_id(id) {}
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<std::map<int, Observer>> m_observers;
    int m_id = 0;
  };

  explicit ObservableBool(bool value = false) : m_value(value) {}

  bool value() const { return m_value; }
  // Tells every observer once when the value changes.
  void setValue(bool value);
  [[nodiscard]] Subscription observe(Observer observer);

 private:
  bool m_value;
  int m_lastId = 0;
  std::shared_ptr<std::map<int, Observer>> m_observers =
      std::make_shared<std::map<int, Observer>>();
};

// How long the AI summary and courseware panels stay open, reported when
// the panel is left (another panel, the side panel closes, the window
// closes), and the shared agreement flag. Times come from the engine clock.
// Each step can be replaced (tests record them); nullptr restores the
// built-in one. UI event loop only.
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

  // The open times in milliseconds since the epoch: 0 at start, -1 once
  // reported or cleared.
  static double documentPanelOpenTime();
  static double coursePanelOpenTime();
  // The close reports; each goes out only while its panel is timed.
  static void _reportDocumentPanelClose();
  static void _reportCoursePanelClose();

  // Whether the user ticked the AI service agreement; the agreement boxes of
  // the AI summary and courseware guides share it for the whole run (memory
  // only, false at start).
  static ObservableBool& isAiProtocolAgreed();
};

namespace internal {
// Both open times back to 0 and the agreement flag to false.
void resetUiState();
}  // namespace internal

// The store tasks of the side panels that the store and the window thunks
// run. Each is replaceable (nullptr restores the built-in body): the built-in
// bodies finish at once, except the courseware's checkOpenPanelCourse and
// resetVideoCourseState, openAISummary and cleanAISummary, which are the
// AI summary's own, resetVideoDocState, which empties the transcript slice,
// and the note's closeNotePanel and resetNote. The features' own bodies come
// from the composition root (installSidePanelTasks); one still empty when its
// thunk is made is an empty slot (utils/empty_slot.h).
using StoreTask = std::function<QCoro::Task<>(Store&)>;

// The features' own bodies of the side panels' store tasks; an empty one is
// reported as an empty slot and finishes at once.
struct SidePanelTasks {
  StoreTask closeNotePanel;
  StoreTask cleanAISummary;
  StoreTask resetVideoCourseState;
  StoreTask resetNote;
  StoreTask checkOpenPanelCourse;
  StoreTask openAISummary;
};
// Filled by the composition root before the window starts.
void installSidePanelTasks(SidePanelTasks tasks);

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
