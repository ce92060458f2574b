#pragma once

#include "journal.h"

// Records the side panels' close steps (UiState::onWindowClose and the note
// panel's close thunk) for one scope; restores the built-in ones afterwards.
namespace app_test {

class UiStateScope {
 public:
  explicit UiStateScope(Journal* journal = nullptr);
  ~UiStateScope();
  UiStateScope(const UiStateScope&) = delete;
  UiStateScope& operator=(const UiStateScope&) = delete;

  int windowCloses = 0;
  int notePanelCloses = 0;

 private:
  Journal* m_journal;
};

}  // namespace app_test
