#pragma once

#include <string>

#include "vorna_video_paly/utils/json_types.h"

// Statistic events of the side-panel features. A click or exposure is named
// prefix + name and carries "c" = the feature, "d" = the name, the extras,
// then the current video's statistic arguments; a custom event carries "c",
// its data, then those arguments. A later key replaces an earlier one in its
// place. Nothing is awaited. UI event loop only.
namespace vorna {

struct FeatureStat {
  std::string prefix;    // of the statistic names
  std::string category;  // "c"

  void click(const std::string& name, const JsonMap& extras) const;
  void exposure(const std::string& name, const JsonMap& extras) const;
  void event(const std::string& event, const JsonMap& data) const;
};

}  // namespace vorna
