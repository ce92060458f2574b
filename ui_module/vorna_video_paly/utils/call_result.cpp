/*
 * Reads the server's error answer out of a request error in steps: hasAnswer admits it, answerBody
 * copies its JSON object, and answerCode and answerMsg pick their fields from that copy.
 */
#include "vorna_video_paly/utils/call_result.h"

#include <typeinfo>

#include "tulo/error_zone.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"

namespace vorna {
bool CallError::hasAnswer() const {
  return error.type == dio::DioExceptionType::response && error.response.has_value();
}

std::optional<JsonMap> CallError::answerBody() const {
  if (!hasAnswer() || !error.response->data.is_object()) return std::nullopt;
  return error.response->data.get_ref<const JsonMap&>();
}

std::optional<std::int64_t> CallError::answerCode() const {
  const auto body = answerBody();
  // Without the key test a missing "code" would read as 0; one that is present but unreadable
  // still does.
  if (!body || !body->count("code")) return std::nullopt;
  return ToolsExt::getInt(*body, "code");
}

std::string CallError::answerMsg() const {
  const auto body = answerBody();
  return body ? ToolsExt::getString(*body, "msg") : std::string();
}

std::string CallError::describe() const {
  return error.what();
}

std::string CallError::typeName() {
  return tulo::typeName(typeid(dio::DioException).name());
}

}  // namespace vorna
