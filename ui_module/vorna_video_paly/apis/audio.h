#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/model/audio_list_data.h"
#include "vorna_video_paly/utils/call_result.h"

// The audio calls: play information of one audio file and a page of the
// audio files before or after it in its folder. A failed call is the
// caller's; a body that is not a JSON object is raised. UI event loop only.
namespace vorna {

QCoro::Task<CallResult<AudioData>> getAudioPlayInfo(std::string fid);

// `direction` is "before" or "after".
QCoro::Task<CallResult<AudioListData>> getAudioPlayList(std::string curFileName,
                                                        std::string direction, std::string curFid,
                                                        std::string pdirFid);

}  // namespace vorna
