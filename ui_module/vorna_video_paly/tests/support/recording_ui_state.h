#pragma once

#include <string>
#include <vector>

#include "journal.h"

// Records the side panels' steps (UiState's timing steps and the panels'
// store tasks) for one scope; restores the built-in ones afterwards. Every
// task finishes at once after recording its name in `tasks`.
namespace app_test {

class UiStateScope {
 public:
  explicit UiStateScope(Journal* journal = nullptr);
  ~UiStateScope();
  UiStateScope(const UiStateScope&) = delete;
  UiStateScope& operator=(const UiStateScope&) = delete;

  int windowCloses = 0;
  int notePanelCloses = 0;
  int panelCloses = 0;
  // "onPanelChange(next=<panel>, previous=<panel>)".
  std::vector<std::string> panelChanges;
  std::vector<std::string> tasks;

 private:
  Journal* m_journal;
};

}  // namespace app_test
