/*
 * Applies the courseware actions to the store's slice. Each handler copies the old state, changes
 * the copy and raises its revision, except the reset, which starts from a fresh state. The copy is
 * shallow: the data object and the load record are shared between the old and the new state, so
 * the revision is what shows a change made inside them.
 */
#include "vorna_video_paly/biz/courseware/course_state.h"

#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna::course {
namespace {

template <class T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

const TypedReducer<CourseState>& reducer() {
  static const TypedReducer<CourseState> typed = [] {
    TypedReducer<CourseState> r;
    r.on<CourseUpdateAction>([](const CourseState& s, const CourseUpdateAction& a) {
      CourseState n = s;
      if (a.support) n.support = a.support;
      if (a.data) n.data = a.data;
      take(n.panelState, a.panelState);
      take(n.showTab, a.showTab);
      take(n.regenerating, a.regenerating);
      take(n.saving, a.saving);
      // Assigned without take() because the field is itself optional. An update can set the
      // message but not clear it; only the reset does.
      if (a.errorMsg) n.errorMsg = a.errorMsg;
      take(n.canRetry, a.canRetry);
      ++n.revision;
      return n;
    });
    // The revision also returns to 0, and a new load record is made.
    r.on<CourseResetAction>(
        [](const CourseState&, const CourseResetAction&) { return CourseState{}; });
    r.on<CourseResetTaskAction>([](const CourseState& s, const CourseResetTaskAction&) {
      CourseState n = s;
      // The data object is shared with the running actions, which dispatch
      // it again later: its task is cleared in place.
      if (n.data) n.data->task.reset();
      if (n.support) n.support->task.reset();
      ++n.revision;
      return n;
    });
    return r;
  }();
  return typed;
}

}  // namespace

bool CourseState::hasTask() const {
  if (support && support->task) return true;
  return data && data->task.has_value();
}

// The data's task wins here because it comes from a result call, while the support record holds
// the one from the check.
std::string CourseState::taskId() const {
  if (data && data->task) return data->task->taskId;
  if (support && support->task) return support->task->taskId;
  return "";
}

bool CourseState::operator==(const CourseState& other) const {
  // Two missing records count as equal, and two present ones are compared by value. The data above
  // is compared by address.
  const auto sameLoad = load == other.load || (load && other.load && *load == *other.load);
  return panelState == other.panelState && support == other.support && data == other.data &&
         showTab == other.showTab && regenerating == other.regenerating && saving == other.saving &&
         errorMsg == other.errorMsg && canRetry == other.canRetry && sameLoad &&
         revision == other.revision;
}

CourseState coursewareReducer(const CourseState& state, const Action& action) {
  return reducer()(state, action);
}

}  // namespace vorna::course

// The slice as AppState holds it.
template class vorna::Indirect<vorna::course::CourseState>;
