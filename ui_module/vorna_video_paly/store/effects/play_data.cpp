#include "vorna_video_paly/store/effects/play_data.h"

#include <utility>

#include "vorna_video_paly/store/store.h"

namespace vorna {

std::optional<UpdatePlayDataAction> nextPlayData(PlayDataSource source, PlayAnswer answer,
                                                 bool superseded,
                                                 std::optional<PlayDataContent> content) {
  // A superseded load belongs to a video that no longer plays; a cancelled
  // or failed one has nothing to give (the loading status tells the failure).
  if (superseded || answer == PlayAnswer::cancelled || answer == PlayAnswer::failed)
    return std::nullopt;
  UpdatePlayDataAction action;
  switch (answer) {
    case PlayAnswer::notYet:
      // Only a cloud file's own answer brings play data: a share preview or a
      // local file has none, and another file keeps none of the last one's.
      if (source == PlayDataSource::cloudFile) return std::nullopt;
      action.playData.emplace();
      return action;
    case PlayAnswer::errorEnvelope:
      // The answer has no data, and the last video's preview frames go.
      action.playData.emplace();
      return action;
    case PlayAnswer::timedOut:
      // Polling gave up: the answer is not final, and the play data from
      // before stays beside its resolutions.
      if (!content) return std::nullopt;
      break;
    case PlayAnswer::final:
      if (!content) return std::nullopt;
      // A share preview's or a local file's answer has no play data; theirs
      // went when their load started.
      if (source == PlayDataSource::cloudFile || source == PlayDataSource::otherCloudFile)
        action.playData.emplace(std::move(content->answerData));
      break;
    case PlayAnswer::cancelled:
    case PlayAnswer::failed:
      return std::nullopt;
  }
  action.data = std::move(content->data);
  action.defaultIdx = content->defaultIdx;
  action.lastPlayTime = content->lastPlayTime;
  action.playCookies = std::move(content->playCookies);
  return action;
}

void updatePlayData(Store& store, PlayDataSource source, PlayAnswer answer, bool superseded,
                    std::optional<PlayDataContent> content) {
  std::optional<UpdatePlayDataAction> next =
      nextPlayData(source, answer, superseded, std::move(content));
  if (next) store.dispatch(std::move(*next));
}

}  // namespace vorna
