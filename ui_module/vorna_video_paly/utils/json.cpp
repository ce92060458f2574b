/*
 * Reads fields from JSON values and converts between values and text, turning the library's
 * exceptions into empty results with a console line. It also holds the single instantiation of
 * Indirect for Json.
 */
#include "vorna_video_paly/utils/json.h"

#include <string>

#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/indirect_definitions.h"
#include "vorna_video_paly/utils/log_texts.h"

namespace vorna {

// The result refers into `object`, or to a shared static null, so it must not outlive the object
// it was read from.
const Json& jsonField(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

std::optional<std::string> tryJSONEncode(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception& error) {
    VnConsole::error(std::string(log_texts::kJsonEncode) + error.what());
    return std::nullopt;
  }
}

std::optional<Json> tryJSONDecodeValue(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& error) {
    VnConsole::error(std::string(log_texts::kJsonDecodeError) + error.what() + "\n" +
                     std::string(log_texts::kJsonDecodeText) + std::string(text));
    return std::nullopt;
  }
}

Indirect<Json> emptyJsonObject() {
  // Json::object() is spelled out because a default-made Json is null, not {}.
  return Indirect<Json>(Json::object());
}

// Each call makes a separate object, so changes through one result do not show in another.
std::shared_ptr<Json> sharedEmptyJsonObject() {
  return std::make_shared<Json>(Json::object());
}

}  // namespace vorna

// The JSON value behind a pointer, declared in json_types.h.
template class vorna::Indirect<vorna::Json>;
