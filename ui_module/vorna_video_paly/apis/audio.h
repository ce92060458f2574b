#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/model/audio_list_data.h"

// The audio calls: play information of one audio file and a page of the
// audio files before or after it in its folder. Failures reach the caller.
// UI event loop only.
namespace vorna {

QCoro::Task<AudioData> getAudioPlayInfo(std::string fid);

// `direction` is "before" or "after".
QCoro::Task<AudioListData> getAudioPlayList(std::string curFileName, std::string direction,
                                            std::string curFid, std::string pdirFid);

}  // namespace vorna
