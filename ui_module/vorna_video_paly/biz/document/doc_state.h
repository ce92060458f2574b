#pragma once

namespace vorna {

// The transcript slice; nothing of it is read outside its panel yet.
struct DocState {
  bool operator==(const DocState&) const = default;
};

}  // namespace vorna
