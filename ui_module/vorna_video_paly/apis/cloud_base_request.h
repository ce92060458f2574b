#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "vorna_video_paly/apis/cloud_response.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// A GET through the request service; never fails: an error answer becomes
// its envelope, no answer becomes CloudResponse::unknow().
QCoro::Task<CloudResponse> sendGET(std::string path, JsonMap query);
// A POST of a JSON body through the request service; never fails, as sendGET.
QCoro::Task<CloudResponse> sendPOST(std::string path, Json body);

}  // namespace vorna
