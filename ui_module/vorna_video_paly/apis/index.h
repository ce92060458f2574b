#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/model/clarity_preview_data.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/store/video_switch_option.h"
#include "vorna_video_paly/utils/call_result.h"
#include "vorna_video_paly/utils/http_headers.h"
#include "vorna_video_paly/utils/json_value.h"

// The cloud-drive calls of the player: play information (with polling while
// the service transcodes), file information, share-preview play information
// and the behaviour report. UI event loop only.
namespace vorna {

// Named arguments of requestVideoPlayInfo.
struct VideoPlayInfoArgs {
  // Entries that replace those of the default body.
  std::optional<JsonMap> body;
  // Shared with the store, which sets isCancel when the switch is abandoned.
  std::shared_ptr<VideoSwitchOption> switchOptions;
};

// What the play-information requests read from and tell the store: the file
// id of the video state (named in the polling reports) and the transcoding
// status while polling. Filled by the composition root before the window
// starts; an empty entry is an empty slot and does nothing (and names no
// file).
struct PlayInfoSink {
  std::function<std::string()> storeFid;
  std::function<void()> showTranscoding;
};
void installPlayInfoSink(PlayInfoSink sink);

// One play-information request. An error answer with a body comes back as
// its envelope; the call fails without an answer. A body that is not a JSON
// object and a value of the wrong type are raised (JsonTypeError).
QCoro::Task<CallResult<ClarityData>> _requestVideoPlayInfo(
    std::string fid, std::optional<JsonMap> body = std::nullopt);

// Play information, polling every tq_gap seconds while the service
// transcodes (when the switch options allow it), for at most about 60 s.
// Nothing when the switch is abandoned during polling; the last answer
// unchanged when polling times out (it still needs polling). Otherwise the
// answer's set-cookie text goes into its data. Fails as the first request
// that fails.
QCoro::Task<CallResult<std::optional<ClarityData>>> requestVideoPlayInfo(
    std::string fid, VideoPlayInfoArgs args = {});

// Whether the switch options ask for polling and the service still
// transcodes: the answer's tq_gap is 1 or more.
bool needsPolling(const ClarityData& answer, const std::shared_ptr<VideoSwitchOption>& options);

// The "set-cookie" text of answer headers: one value as it is, several joined
// with "; ", "" without any.
std::string fetchSetCookiesFrom(const HttpHeaders& headers);

// File information; a body that is not a JSON object is raised.
QCoro::Task<CallResult<FileInfoResult>> getFileInfo(std::string fid);

// Share-preview play information of the source's file; the answer's
// set-cookie text goes into its data. A body that is not a JSON object is
// raised.
QCoro::Task<CallResult<ClarityPreviewData>> getPreviewPlayInfo(MediaSource source);

// Tells the service how far the user has watched; never fails.
QCoro::Task<> reportUserAct(std::int64_t position, std::string fid, std::string source);

namespace internal {
// The answer's body as a JSON object: the decoded body, or a text body
// decoded; JsonTypeError otherwise.
Json answerObject(const Json& data);
}  // namespace internal

}  // namespace vorna
