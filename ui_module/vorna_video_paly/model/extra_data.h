#pragma once

#include <tuple>

#include "vorna_video_paly/model/json_model.h"

namespace vorna {

// A marker for "_extra" and "_private_extra": present or not, content unread.
struct Extra : model::Table<Extra> {
  static auto fields() { return std::tuple{}; }
  bool operator==(const Extra&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<Extra>;

}  // namespace vorna
