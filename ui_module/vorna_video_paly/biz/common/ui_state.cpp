/*
 * Times how long the document and course panels stay open, and makes the side panels' store
 * thunks. The panel callbacks stamp a panel when it is entered, report it when it is left and then
 * clear both stamps, so one opening is not reported twice. A thunk takes its body from a
 * replacement if one is set, else from the installed tasks or the document reset. Replacements,
 * installed tasks, open times and the agreement flag are static state shared by the whole process,
 * and install has to come before the thunks are made.
 */
#include "vorna_video_paly/biz/common/ui_state.h"

#include <map>
#include <string>
#include <utility>

#include "vorna_video_paly/biz/common/common_keys.h"
#include "vorna_video_paly/biz/document/doc_state.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/empty_slot.h"

namespace vorna {
namespace {

// The map is separate for each Fn. That is why Step and Task may both start at 0: window close and
// kCloseNotePanel share the id 0 but not the map.
template <class Fn>
Fn& slot(int id) {
  static std::map<int, Fn> held;
  return held[id];
}

enum Step { kWindowClose, kPanelClose };
enum Task {
  kCloseNotePanel,
  kResetVideoDocState,
  kCleanAISummary,
  kResetVideoCourseState,
  kResetNote,
  kCheckOpenPanelCourse,
  kOpenAISummary
};

std::function<void(PanelState, PanelState)>& panelChangeStep() {
  static std::function<void(PanelState, PanelState)> held;
  return held;
}

// When each timed panel was last shown (milliseconds since the epoch).
struct OpenTimes {
  double document = 0.0;
  double course = 0.0;
};
constexpr double kCleared = -1.0;

OpenTimes& openTimes() {
  static OpenTimes held;
  return held;
}

// Sends the panel's close with the time it stayed open, when it is timed.
void reportPanelClose(double openTime, const char* category, const char* event) {
  // Covers both untimed values, 0 at start and -1 once cleared. A panel stamped at 10000 and left
  // at 14500 reports 4500.
  if (openTime <= 0) return;
  JsonMap data = videoQueries().statBizArgs();
  data[common_keys::kC] = category;
  data[common_keys::kD] = common_keys::kClose;
  data[common_keys::kTimeConsuming] = CommonUtil::currentTimeMillis() - openTime;
  bridge4uvo().event(event, std::move(data));
}

QCoro::Task<> finishAtOnce(Store&) {
  co_return;
}

SidePanelTasks& installedTasks() {
  static SidePanelTasks held;
  return held;
}

// The thunk of `task`: its replacement when one is set, else `fallback`.
// A fallback that the composition root fills (`fromRoot`) and that is still
// empty is an empty slot.
Thunk thunkOf(const char* name, Task task, StoreTask fallback, bool fromRoot = true) {
  // The body is chosen and copied when the thunk is made, not when it runs, so a replacement or
  // installation made later does not reach a thunk that already exists.
  StoreTask body = slot<StoreTask>(task);
  if (!body) body = std::move(fallback);
  if (!body && fromRoot) reportEmptySlot(std::string("SidePanelTasks.") + name);
  // The thunk is runnable in every case: without a body it gets a task that finishes at once.
  return Thunk{name, body ? std::move(body) : StoreTask(&finishAtOnce)};
}

// Registered during static initialisation, before any tasks can be installed. The probes therefore
// look at installedTasks() when they are called, not now. resetVideoDocState has no probe because
// its fallback does not come from the installed tasks.
[[maybe_unused]] const bool kSidePanelTaskSlots = internal::registerSlotProbes({
    {"SidePanelTasks.closeNotePanel",
     [] { return static_cast<bool>(installedTasks().closeNotePanel); }},
    {"SidePanelTasks.cleanAISummary",
     [] { return static_cast<bool>(installedTasks().cleanAISummary); }},
    {"SidePanelTasks.resetVideoCourseState",
     [] { return static_cast<bool>(installedTasks().resetVideoCourseState); }},
    {"SidePanelTasks.resetNote", [] { return static_cast<bool>(installedTasks().resetNote); }},
    {"SidePanelTasks.checkOpenPanelCourse",
     [] { return static_cast<bool>(installedTasks().checkOpenPanelCourse); }},
    {"SidePanelTasks.openAISummary",
     [] { return static_cast<bool>(installedTasks().openAISummary); }},
});

}  // namespace

ObservableBool::Subscription& ObservableBool::Subscription::operator=(
    Subscription&& other) noexcept {
  // Gives up the subscription held so far before taking over the other one. The source is left
  // with an empty pointer, so its destructor does not erase the observer that has just moved here.
  reset();
  m_observers = std::exchange(other.m_observers, {});
  m_id = other.m_id;
  return *this;
}

void ObservableBool::Subscription::reset() {
  // The lock fails once the ObservableBool is gone; then there is nothing to erase.
  if (auto observers = m_observers.lock()) observers->erase(m_id);
  m_observers.reset();
}

void ObservableBool::setValue(bool value) {
  if (value == m_value) return;
  m_value = value;
  // A copy: an observer may subscribe or unsubscribe while being told.
  const auto observers = *m_observers;
  for (const auto& [id, observer] : observers) {
    // An observer that an earlier one has just unsubscribed is skipped. One added during the round
    // is not in the copy and hears of the next change.
    if (m_observers->count(id)) observer(value);
  }
}

ObservableBool::Subscription ObservableBool::observe(Observer observer) {
  // Ids start at 1 and are not reused, so an old subscription cannot erase a newer observer.
  const int id = ++m_lastId;
  (*m_observers)[id] = std::move(observer);
  return Subscription(m_observers, id);
}

ObservableBool& UiState::isAiProtocolAgreed() {
  static ObservableBool held;
  return held;
}

void UiState::onWindowClose() {
  // The step is copied out before the call, so it may replace itself while it runs.
  if (auto step = slot<std::function<void()>>(kWindowClose)) return step();
  if (store().state().window.windowStyle == WindowStyle::panel) onPanelClose();
}
void UiState::onPanelChange(PanelState next, PanelState previous) {
  if (auto step = panelChangeStep()) return step(next, previous);
  if (previous == PanelState::document) _reportDocumentPanelClose();
  if (previous == PanelState::course) _reportCoursePanelClose();
  // The reports above read the stamps, so clearing has to follow them. From document to course,
  // the document time is reported, both stamps become -1 and course gets the current time.
  openTimes() = {kCleared, kCleared};
  if (next == PanelState::document) openTimes().document = CommonUtil::currentTimeMillis();
  if (next == PanelState::course) openTimes().course = CommonUtil::currentTimeMillis();
}
void UiState::onPanelClose() {
  if (auto step = slot<std::function<void()>>(kPanelClose)) return step();
  // Reads the panel from the store, so this has to run while the store still names the panel that
  // is closing.
  const PanelState panel = store().state().window.panelState;
  if (panel == PanelState::document) _reportDocumentPanelClose();
  if (panel == PanelState::course) _reportCoursePanelClose();
  openTimes() = {kCleared, kCleared};
}
double UiState::documentPanelOpenTime() {
  return openTimes().document;
}
double UiState::coursePanelOpenTime() {
  return openTimes().course;
}
// Does not clear the stamp itself: onPanelChange() and onPanelClose() do so afterwards, and a
// second direct call would report again.
void UiState::_reportDocumentPanelClose() {
  reportPanelClose(openTimes().document, common_keys::kAiSummary, common_keys::kAiSummaryClose);
}
void UiState::_reportCoursePanelClose() {
  reportPanelClose(openTimes().course, common_keys::kAiPpt, common_keys::kAiPptClose);
}

namespace internal {
void resetUiState() {
  // Sets both stamps to 0, the start value, not to the -1 of a cleared one. The flag goes through
  // setValue(), so observers are told if it was true.
  openTimes() = {};
  UiState::isAiProtocolAgreed().setValue(false);
}
}  // namespace internal
void UiState::setOnWindowClose(std::function<void()> step) {
  slot<std::function<void()>>(kWindowClose) = std::move(step);
}
void UiState::setOnPanelChange(std::function<void(PanelState, PanelState)> step) {
  panelChangeStep() = std::move(step);
}
void UiState::setOnPanelClose(std::function<void()> step) {
  slot<std::function<void()>>(kPanelClose) = std::move(step);
}

void installSidePanelTasks(SidePanelTasks tasks) {
  // Replaces the whole set: a member left empty in `tasks` also empties the one installed before.
  installedTasks() = std::move(tasks);
}

Thunk closeNotePanel() {
  return thunkOf("closeNotePanel", kCloseNotePanel, installedTasks().closeNotePanel);
}
void setCloseNotePanel(StoreTask body) {
  slot<StoreTask>(kCloseNotePanel) = std::move(body);
}
Thunk resetVideoDocState() {
  // Passes false for `fromRoot`: this fallback is the document's own reset, so an empty one is not
  // reported as an empty slot.
  return thunkOf("resetVideoDocState", kResetVideoDocState, documentResetThunk().run, false);
}
void setResetVideoDocState(StoreTask body) {
  slot<StoreTask>(kResetVideoDocState) = std::move(body);
}
Thunk cleanAISummary() {
  return thunkOf("cleanAISummary", kCleanAISummary, installedTasks().cleanAISummary);
}
void setCleanAISummary(StoreTask body) {
  slot<StoreTask>(kCleanAISummary) = std::move(body);
}
Thunk resetVideoCourseState() {
  return thunkOf("resetVideoCourseState", kResetVideoCourseState,
                 installedTasks().resetVideoCourseState);
}
void setResetVideoCourseState(StoreTask body) {
  slot<StoreTask>(kResetVideoCourseState) = std::move(body);
}
Thunk resetNote() {
  return thunkOf("resetNote", kResetNote, installedTasks().resetNote);
}
void setResetNote(StoreTask body) {
  slot<StoreTask>(kResetNote) = std::move(body);
}
Thunk checkOpenPanelCourse() {
  return thunkOf("checkOpenPanelCourse", kCheckOpenPanelCourse,
                 installedTasks().checkOpenPanelCourse);
}
void setCheckOpenPanelCourse(StoreTask body) {
  slot<StoreTask>(kCheckOpenPanelCourse) = std::move(body);
}
Thunk openAISummary() {
  return thunkOf("openAISummary", kOpenAISummary, installedTasks().openAISummary);
}
void setOpenAISummary(StoreTask body) {
  slot<StoreTask>(kOpenAISummary) = std::move(body);
}

}  // namespace vorna
