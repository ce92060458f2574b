#pragma once

#include "tulo/encodable_value.h"
#include "vexo_video_player/video_player_script.h"

namespace engine_plugins::video_player::internal {

// Channel values as JSON and back: int32/int64 are integers (written back as
// int32 when they fit), float64 reals, typed lists arrays, maps objects with
// text keys. Any thread.
Json jsonOf(const tulo::EncodableValue& value);
tulo::EncodableValue encodableOf(const Json& value);

}  // namespace engine_plugins::video_player::internal
