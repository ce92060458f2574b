#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/courseware/course_models.h"
#include "vorna_video_paly/store/action.h"

namespace vorna::course {

// Which view the courseware panel shows.
enum class CoursePanelState {
  init,
  generateGuide,
  generating,
  content,
  notNetwork,
  notSupport,
  taskError
};

// The load-result statistic's bookkeeping of one video: written in place and
// carried over by every update; the reset makes a new one.
struct CourseLoadRecord {
  std::int64_t loadStartTime = 0;  // ms since epoch
  bool loadReported = false;

  bool operator==(const CourseLoadRecord&) const = default;
};

// The courseware slice of the application store (`course`). UI event loop
// only.
struct CourseState {
  CoursePanelState panelState = CoursePanelState::init;
  std::optional<CourseSupport> support;
  // Shared and changed in place by the actions, then dispatched again.
  CourseDataPtr data;
  bool showTab = false;
  bool regenerating = false;
  bool saving = false;
  std::optional<std::string> errorMsg;
  bool canRetry = true;
  std::shared_ptr<CourseLoadRecord> load = std::make_shared<CourseLoadRecord>();
  // Counts the updates, so that a dispatch of the same data object still
  // gives a state that listeners see as changed.
  std::uint64_t revision = 0;

  // The support record has a task, or else `data` has one.
  bool hasTask() const;
  // `data`'s task id, else the support record's, else "".
  std::string taskId() const;

  // The load records compare by their values: a fresh slice equals the
  // initial state.
  bool operator==(const CourseState& other) const;
};

// Replaces every field the action carries; an absent field keeps its value.
struct CourseUpdateAction : Action {
  std::optional<CourseSupport> support;
  CourseDataPtr data;  // nullptr: keep
  std::optional<CoursePanelState> panelState;
  std::optional<bool> showTab;
  std::optional<bool> regenerating;
  std::optional<bool> saving;
  std::optional<std::string> errorMsg;
  std::optional<bool> canRetry;
};

// The initial state (a new video).
struct CourseResetAction : Action {};

// The courseware was deleted on the server: forgets the task of `data` and
// of the support record, so that the next retry submits a new one.
struct CourseResetTaskAction : Action {};

CourseState coursewareReducer(const CourseState& state, const Action& action);

}  // namespace vorna::course

namespace vorna {
using course::CourseState;
}  // namespace vorna
