/*
 * Checks that a JSON value is an object and lends out its map uncopied.
 */
#include "vorna_video_paly/model/json_codec.h"

namespace vorna::model {

const JsonMap& requireObject(const Json& json) {
  if (!json.is_object()) throw JsonTypeError("type error: expected a JSON object");
  return json.get_ref<const JsonMap&>();
}

}  // namespace vorna::model
