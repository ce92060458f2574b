#pragma once

#include <optional>
#include <string>

namespace vorna {

// One track of the audio playlist, as the audio list request delivers it.
// Only the fields the module reads so far are declared.
struct AudioRequestDataList {
  std::optional<std::string> fid;

  bool operator==(const AudioRequestDataList&) const = default;
};

}  // namespace vorna
