#include "recording_ui_state.h"

#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/store/app_state.h"

namespace app_test {
namespace {

QCoro::Task<> recordTask(std::vector<std::string>* tasks, std::string name, int* count,
                         Journal* journal) {
  tasks->push_back(name);
  if (count) ++*count;
  note(journal, name);
  co_return;
}

std::string panelName(vorna::PanelState state) {
  return vorna::statStr(state);
}

}  // namespace

UiStateScope::UiStateScope(Journal* journal) : m_journal(journal) {
  vorna::UiState::setOnWindowClose([this] {
    ++windowCloses;
    note(m_journal, "UiState.onWindowClose");
  });
  vorna::UiState::setOnPanelChange([this](vorna::PanelState next, vorna::PanelState previous) {
    panelChanges.push_back("onPanelChange(next=" + panelName(next) +
                           ", previous=" + panelName(previous) + ")");
  });
  vorna::UiState::setOnPanelClose([this] { ++panelCloses; });
  auto task = [this](const char* name, int* count = nullptr) {
    return
        [this, name, count](vorna::Store&) { return recordTask(&tasks, name, count, m_journal); };
  };
  vorna::setCloseNotePanel(task("closeNotePanel", &notePanelCloses));
  vorna::setResetVideoDocState(task("resetVideoDocState"));
  vorna::setCleanAISummary(task("cleanAISummary"));
  vorna::setResetVideoCourseState(task("resetVideoCourseState"));
  vorna::setResetNote(task("resetNote"));
  vorna::setCheckOpenPanelCourse(task("checkOpenPanelCourse"));
  vorna::setOpenAISummary(task("openAISummary"));
}

UiStateScope::~UiStateScope() {
  vorna::UiState::setOnWindowClose(nullptr);
  vorna::UiState::setOnPanelChange(nullptr);
  vorna::UiState::setOnPanelClose(nullptr);
  vorna::setCloseNotePanel(nullptr);
  vorna::setResetVideoDocState(nullptr);
  vorna::setCleanAISummary(nullptr);
  vorna::setResetVideoCourseState(nullptr);
  vorna::setResetNote(nullptr);
  vorna::setCheckOpenPanelCourse(nullptr);
  vorna::setOpenAISummary(nullptr);
}

}  // namespace app_test
