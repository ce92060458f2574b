#pragma once

#include <tulo/clock.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/store/action.h"

// The asynchronous actions of the AI summary tab: the entry check when the
// tab is shown, the submit, the handling of result replies, the polling at
// the server's pace while the panel is open, the retry of one task, the
// export of the transcript and the reset for new media. They change the
// slice only through AISummaryUpdateAction. UI event loop only.
namespace vorna::ai {

// Time stamps of the actions (engine clock).
using TimePoint = tulo::Clock::TimePoint;

// The tab is shown: reuses held results or starts the entry check.
Thunk ClickAISummayTabAction();
// The tab of the side panel: opens the panel style with the AI summary
// panel, then ClickAISummayTabAction.
Thunk openAISummary();
// Asks the service whether the video can be summarised and what it holds.
Thunk checkAISummaryEntry();
// Submits new tasks for the video.
Thunk SubmitDocAction();
// Arms the module's one polling timer for the running tasks of the slice.
Thunk PollingDocTaskAction(std::string fid, TimePoint startTime, bool isFirstPolling);
// Asks the service to run one failed task again.
Thunk RetrySubTaskAction(std::shared_ptr<AITask> task);
// Exports the transcript into the video's folder.
Thunk ExportDocAction(DocPanelExportOption option);
// Stops polling and empties the slice (new media).
Thunk cleanAISummary();

// The page status that a check reply gives.
AISummaryPageStatus genStatusByAICheck(const AIDocReply& reply);
// The `task_id` of every task of the check reply's manuscript, in order.
std::vector<std::string> genTaskIds(const AIDocReply& reply);
// The message for the codes whose server text is shown as it stands.
std::optional<std::string> errorMsgMap(std::int64_t code, const std::string& msg);

// Reports a result reply and applies it to the slice when `fid` is still
// the current video's. A reply for another video changes nothing; given
// `askedFor` (the video arguments of the request), it still sends its
// statistics and records with them. Throws AIParseError for a reply that
// cannot be read.
void _handleDocResult(const AIDocReply& reply, vorna::Store& store, std::int64_t costMs,
                      const std::string& fid, bool fromSubmitOrPoll, bool enableTrelk = false,
                      bool isFirstPolling = false, const JsonMap* askedFor = nullptr);

namespace internal {
// Whether the module's polling timer is pending.
bool pollingTimerPending();
// Cancels it (tests).
void cancelPollingTimer();
// How many fired polls have not finished yet (tests wait for 0).
int pollsInFlight();
}  // namespace internal

}  // namespace vorna::ai
