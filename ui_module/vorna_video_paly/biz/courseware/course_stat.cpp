#include "vorna_video_paly/biz/courseware/course_stat.h"

#include "vorna_video_paly/biz/courseware/course_keys.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/video_manager.h"

namespace vorna::course {
namespace {

// Assigning a present key of an ordered map keeps its position.
void merge(JsonMap& into, const JsonMap& from) {
  for (const auto& [key, value] : from) into[key] = value;
}

JsonMap statData(const std::string* name, const JsonMap& extras) {
  JsonMap data;
  data["c"] = keys::kStatCategory;
  if (name) data["d"] = *name;
  merge(data, extras);
  merge(data, videoManager().statBizArgs());
  return data;
}

}  // namespace

void courseStatClick(const std::string& name, const JsonMap& extras) {
  bridge4uvo().click(keys::kStatPrefix + name, statData(&name, extras));
}

void courseStatExposure(const std::string& name, const JsonMap& extras) {
  bridge4uvo().exposure(keys::kStatPrefix + name, statData(&name, extras));
}

void courseStatEvent(const std::string& event, const JsonMap& data) {
  bridge4uvo().event(event, statData(nullptr, data));
}

}  // namespace vorna::course
