#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// Resolution levels in quality order, lowest first.
enum class CloudVideoResolutionLevel { Low, Normal, High, Super, TwoK, FourK, AI, DolbyVision };

// "CloudVideoResolutionLevel." followed by the level's name.
std::string toString(CloudVideoResolutionLevel level);

// The service's resolution ids of the levels.
class CloudVideoResolutionUtils {
 public:
  static std::optional<std::string> idFromLevel(std::optional<CloudVideoResolutionLevel> level);
  // Exact, case-sensitive match; nothing for no text or an unlisted id.
  static std::optional<CloudVideoResolutionLevel> levelFromId(std::optional<std::string_view> id);
};

}  // namespace vorna
