#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/utils/json_types.h"

// The AI summary slice of the application store and its one action.
namespace vorna::ai {

// What the AI summary page shows.
enum class AISummaryPageStatus {
  idle,
  dataRequesting,
  generating,
  notSupport,
  notSubmit,
  err,
  success
};

enum class AIPageErrCode { docDefaultErr, networkErr, bizErr };

// The error the page shows in status `err`.
struct AIPageErr {
  std::string msg;
  AIPageErrCode code = AIPageErrCode::docDefaultErr;
  bool retry = true;  // the error view offers to try again

  // "生成总结失败", with retry.
  static AIPageErr defaultErr();
  // "AI服务需联网才能使用，请检查网络状况", with retry.
  static AIPageErr netErr();
  // The server's message without retry; an empty message gives defaultErr.
  static AIPageErr bizErr(const std::string& msg);

  bool operator==(const AIPageErr&) const = default;
};

// Optional values of an update of the slice; a missing one keeps the value.
struct AISummaryUpdate {
  std::optional<AISummaryPageStatus> pageStatus;
  std::optional<std::optional<AIPageErr>> pageErr;
  std::optional<std::shared_ptr<const VMFullText>> fullText;
  std::optional<std::shared_ptr<const VMFullTextAbstract>> fullTextAbstract;
  std::optional<std::shared_ptr<const VMSectionSummary>> sectionSummary;
  std::optional<bool> grantStatus;
  std::optional<std::optional<Indirect<Json>>> manuscript;
};

// The AI summary slice (`aiSummary`): replaced on every change. View models
// are compared by identity, so a screen redraws only for a new one.
struct VideoAISummaryPageState {
  AISummaryPageStatus pageStatus = AISummaryPageStatus::idle;
  std::optional<AIPageErr> pageErr;
  std::shared_ptr<const VMFullText> fullText;
  std::shared_ptr<const VMFullTextAbstract> fullTextAbstract;
  std::shared_ptr<const VMSectionSummary> sectionSummary;
  bool grantStatus = false;        // the user accepted the AI service agreement
  std::optional<Indirect<Json>> manuscript;  // `manuscript` of the last check reply

  // The abstract, chapters, mind-map and transcript tasks, in that order,
  // each null when its view model is absent.
  std::array<std::shared_ptr<AITask>, 4> tasks() const;
  VideoAISummaryPageState copyWith(const AISummaryUpdate& update) const;

  bool operator==(const VideoAISummaryPageState&) const = default;
};

// The slice's one action. With `forceUpdate` the three view models take the
// action's values even when absent, and `manuscript` is cleared.
struct AISummaryUpdateAction : Action, AISummaryUpdate {
  AISummaryUpdateAction() = default;
  explicit AISummaryUpdateAction(AISummaryUpdate update) : AISummaryUpdate(std::move(update)) {}
  std::optional<bool> forceUpdate;
};

// The slice's reducer: AISummaryUpdateAction only.
VideoAISummaryPageState aiReducer(const VideoAISummaryPageState& state, const Action& action);

}  // namespace vorna::ai
