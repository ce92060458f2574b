/*
 * Sends a feature's click, exposure and custom events to the bridge, each with a payload that
 * statData builds afresh from the category, the caller's data and the current video's arguments.
 */
#include "vorna_video_paly/biz/common/feature_stat.h"

#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

// Assigning a present key of an ordered map keeps its position.
void merge(JsonMap& into, const JsonMap& from) {
  for (const auto& [key, value] : from) into[key] = value;
}

JsonMap statData(const std::string& category, const std::string* name, const JsonMap& extras) {
  JsonMap data;
  data["c"] = category;
  // Null for custom events, whose payload then has no "d" of its own.
  if (name) data["d"] = *name;
  merge(data, extras);
  // Merged last, so the video's value wins over an equal key in `extras`.
  merge(data, videoQueries().statBizArgs());
  return data;
}

}  // namespace

void FeatureStat::click(const std::string& name, const JsonMap& extras) const {
  bridge4uvo().click(prefix + name, statData(category, &name, extras));
}

void FeatureStat::exposure(const std::string& name, const JsonMap& extras) const {
  bridge4uvo().exposure(prefix + name, statData(category, &name, extras));
}

void FeatureStat::event(const std::string& event, const JsonMap& data) const {
  bridge4uvo().event(event, statData(category, nullptr, data));
}

}  // namespace vorna
