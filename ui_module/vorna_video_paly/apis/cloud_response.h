#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vorna_video_paly/utils/dio_client.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// The decoded envelope of a cloud-drive answer: status (the body's when it
// has one), code, message and data map. Building one never fails; records
// that extend it read their own fields from the kept response. Plain value,
// UI event loop.
class CloudResponse {
 public:
  explicit CloudResponse(dio::Response response);
  // A call that got no answer: -1, -1, "unknow", no response.
  static CloudResponse unknow();

  // False exactly when 200 <= status < 300 and code is 0.
  bool isFail() const;
  // "status:code:message" when failed, else "data:" and the data.
  std::string toString() const;

  std::optional<dio::Response> response;
  std::int64_t status = -1;
  std::int64_t code = -1;
  std::string message;
  Json data = Json::object();  // always a JSON object

 private:
  CloudResponse() = default;
};

}  // namespace vorna
