/*
 * Swaps in two global close hooks that count and journal their calls, and clears them when the
 * scope ends.
 */
#include "recording_ui_state.h"

#include "vorna_video_paly/biz/common/ui_state.h"

namespace app_test {
namespace {

// A free function, so the coroutine's frame holds its own parameters rather than relying on a
// lambda's captures.
QCoro::Task<> recordNotePanelClose(int* count, Journal* journal, vorna::Store&) {
  ++*count;
  note(journal, "closeNotePanel");
  co_return;
}

}  // namespace

UiStateScope::UiStateScope(Journal* journal) : m_journal(journal) {
  vorna::UiState::setOnWindowClose([this] {
    ++windowCloses;
    note(m_journal, "UiState.onWindowClose");
  });
  vorna::setCloseNotePanel([this](vorna::Store& store) {
    return recordNotePanelClose(&notePanelCloses, m_journal, store);
  });
}

// Both hooks capture `this`, so they must go before the object does.
UiStateScope::~UiStateScope() {
  vorna::UiState::setOnWindowClose(nullptr);
  vorna::setCloseNotePanel(nullptr);
}

}  // namespace app_test
