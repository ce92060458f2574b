#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vorna_video_paly/utils/call_result.h"
#include "vorna_video_paly/utils/dio_client.h"

// The five calls of the AI summary to the note/AI service on the note API
// host. Each adds `req_id` and `entry` to its query and gives the response,
// or how the call failed (an error status, a transport failure). UI event
// loop only.
namespace vorna::ai {

// The lower-case hex MD5 of "<fid>-<now in whole ms since the epoch>".
std::string genReqId(const std::string& fid);

QCoro::Task<CallResult<dio::Response>> checkAIDocSupport(std::string fid);
QCoro::Task<CallResult<dio::Response>> submitAIDocTask(std::string userRight, std::string fid);
QCoro::Task<CallResult<dio::Response>> queryAIDocResult(std::vector<std::string> taskIds,
                                                        std::string fid);
QCoro::Task<CallResult<dio::Response>> retrySubmitAIDocTask(std::vector<std::string> taskIds,
                                                            std::string fid);
QCoro::Task<CallResult<dio::Response>> exportAIDoc(std::string fileName, std::string taskId,
                                                   std::int64_t type, std::string fid);

}  // namespace vorna::ai
