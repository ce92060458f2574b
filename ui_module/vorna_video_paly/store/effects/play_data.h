#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/store/actions.h"

// What the store's play data becomes as a video is opened: the resolutions,
// the one to play, the resume position, the play cookies and the last
// play-information answer's data (with the progress bar's preview frames).
// Every load decides it here and nowhere else. UI event loop only.
namespace vorna {

class Store;

// Where the video being opened comes from.
enum class PlayDataSource {
  cloudFile,       // the cloud file the store already holds (a reload, a switch)
  otherCloudFile,  // a cloud file other than the store's
  sharePreview,
  localFile,
};

// What a load has in hand.
enum class PlayAnswer {
  notYet,         // the load starts
  final,          // the last answer, with its data
  errorEnvelope,  // an answer without data
  timedOut,       // polling gave up while the service still transcodes
  cancelled,      // the switch was abandoned before a final answer
  failed,         // the call failed without an answer
};

// The play data an answer carries, shaped by its load.
struct PlayDataContent {
  std::optional<std::vector<VideoList>> data;
  int defaultIdx = 0;
  int lastPlayTime = 0;
  std::string playCookies;
  // A cloud answer's data as it came; a share preview or a local file has none.
  std::optional<V2PlayData> answerData;
};

// The store's new play data for a load of `source` that has `answer` in
// hand, or none when it stays as it is. A load that a later switch
// superseded changes nothing, whatever it got.
// `content` is what the answer carries; none when it carries nothing.
std::optional<UpdatePlayDataAction> nextPlayData(PlayDataSource source, PlayAnswer answer,
                                                 bool superseded,
                                                 std::optional<PlayDataContent> content = {});

// Dispatches what nextPlayData decides, if anything.
void updatePlayData(Store& store, PlayDataSource source, PlayAnswer answer, bool superseded,
                    std::optional<PlayDataContent> content = {});

}  // namespace vorna
