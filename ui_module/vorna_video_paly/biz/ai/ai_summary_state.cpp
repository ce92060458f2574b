/*
 * Builds the page's error values and computes the next AI summary state from an action. aiReducer
 * returns the state unchanged for other action types, and otherwise merges the given fields
 * through copyWith. The incoming state is const, so each change arrives as a new value.
 */
#include "vorna_video_paly/biz/ai/ai_summary_state.h"

#include "vorna_video_paly/biz/ai/ai_summary_keys.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna::ai {

AIPageErr AIPageErr::defaultErr() {
  return AIPageErr{keys::kDefaultErrMsg, AIPageErrCode::docDefaultErr, true};
}

AIPageErr AIPageErr::netErr() {
  return AIPageErr{keys::kNetErrMsg, AIPageErrCode::networkErr, true};
}

AIPageErr AIPageErr::bizErr(const std::string& msg) {
  // An empty text would leave the page with nothing to show, so the default error stands in, with
  // its own code.
  if (msg.empty()) return defaultErr();
  return AIPageErr{msg, AIPageErrCode::bizErr, false};
}

std::array<std::shared_ptr<AITask>, 4> VideoAISummaryPageState::tasks() const {
  // The order is fixed: abstract, chapters, mind map, transcript. A slot is null when its view
  // model is absent, so check each before use.
  return {fullTextAbstract ? fullTextAbstract->task : nullptr,
          sectionSummary ? sectionSummary->model : nullptr,
          sectionSummary ? sectionSummary->mind : nullptr, fullText ? fullText->task : nullptr};
}

VideoAISummaryPageState VideoAISummaryPageState::copyWith(const AISummaryUpdate& update) const {
  VideoAISummaryPageState next = *this;
  if (update.pageStatus) next.pageStatus = *update.pageStatus;
  if (update.pageErr) next.pageErr = *update.pageErr;
  if (update.fullText) next.fullText = *update.fullText;
  if (update.fullTextAbstract) next.fullTextAbstract = *update.fullTextAbstract;
  if (update.sectionSummary) next.sectionSummary = *update.sectionSummary;
  if (update.grantStatus) next.grantStatus = *update.grantStatus;
  if (update.manuscript) next.manuscript = *update.manuscript;
  return next;
}

VideoAISummaryPageState aiReducer(const VideoAISummaryPageState& state, const Action& action) {
  const auto* update = dynamic_cast<const AISummaryUpdateAction*>(&action);
  if (!update) return state;
  VideoAISummaryPageState next = state.copyWith(*update);
  // A plain update keeps results it does not mention; a forced one clears them. If it brings only
  // fullText, the abstract and the chapters become null. manuscript is reset even when the action
  // carries one, while pageStatus, pageErr and grantStatus keep their merged values.
  if (update->forceUpdate.value_or(false)) {
    next.fullText = update->fullText.value_or(nullptr);
    next.fullTextAbstract = update->fullTextAbstract.value_or(nullptr);
    next.sectionSummary = update->sectionSummary.value_or(nullptr);
    next.manuscript.reset();
  }
  return next;
}

}  // namespace vorna::ai

// The slice as AppState holds it.
template class vorna::Indirect<vorna::ai::VideoAISummaryPageState>;
