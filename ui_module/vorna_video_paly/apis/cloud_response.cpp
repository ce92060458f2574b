/*
 * Decodes an answer body into status, code, message and data, and judges success from the first
 * two.
 */
#include "vorna_video_paly/apis/cloud_response.h"

#include "vorna_video_paly/apis/api_keys.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"

namespace vorna {

CloudResponse::CloudResponse(dio::Response response) : response(std::move(response)) {
  // Read through this->response, because the parameter of the same name has been moved from.
  const Json& body = this->response->data;
  // status keeps its default -1 here, so isFail() is true whatever the HTTP status was.
  if (!body.is_object()) {
    code = -1;
    message = std::string(api_keys::kNotMapMessage);
    return;
  }
  const JsonMap& map = body.get_ref<const JsonMap&>();
  if (map.find("status") != map.end()) {
    status = ToolsExt::getInt(map, "status");
  } else {
    // With HTTP status 404 and a body of {"code":0}, status becomes 404 and isFail() is true,
    // although the code is 0.
    status = this->response->statusCode.value_or(200);
  }
  code = ToolsExt::getInt(map, "code");
  message = ToolsExt::getString(map, "message");
  data = Json(ToolsExt::getJsonMap(map, "data"));
}

CloudResponse CloudResponse::unknow() {
  CloudResponse record;
  record.message = std::string(api_keys::kUnknowMessage);
  return record;
}

bool CloudResponse::isFail() const {
  return !(status >= 200 && status < 300 && code == 0);
}

std::string CloudResponse::toString() const {
  if (isFail()) return std::to_string(status) + ":" + std::to_string(code) + ":" + message;
  return "data:" + data.dump();
}

}  // namespace vorna
