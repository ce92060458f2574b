// The composition root's table of what the lower layers of the package leave
// to the layers above them: the features' bodies of the store's side panel
// tasks and what a newly loaded video starts in the features. Installed when the package loads, before main, so that the window
// and every program that links the package run with the same bodies; the
// build links this unit into each of them (it is named by nothing).
#include <utility>

#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"

namespace vorna {
namespace {

void installSidePanelBodies() {
  SidePanelTasks tasks;
  tasks.closeNotePanel = note::closeNotePanel().run;
  tasks.cleanAISummary = ai::cleanAISummary().run;
  tasks.resetVideoCourseState = [](Store& store) { return course::resetVideoCourseState(store); };
  tasks.resetNote = note::resetNote().run;
  tasks.checkOpenPanelCourse = [](Store& store) { return course::checkOpenPanelCourse(store); };
  tasks.openAISummary = ai::openAISummary().run;
  installSidePanelTasks(std::move(tasks));
}

void installVideoFeatureSteps() {
  VideoFeatureSetup setup;
  setup.checkCourseSupport = [] { return course::checkCourseSupport(); };
  setup.setupNoteAvailability = [](std::string fid, std::string noteId) {
    return note::setupNoteAvailability(std::move(fid), std::move(noteId));
  };
  installVideoFeatureSetup(std::move(setup));
}

[[maybe_unused]] const bool kInstalled = [] {
  installSidePanelBodies();
  installVideoFeatureSteps();
  return true;
}();

}  // namespace
}  // namespace vorna
