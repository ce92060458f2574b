/*
 * Sends the courseware's clicks, exposures and events through one shared FeatureStat, which is
 * given the common prefix and category.
 */
#include "vorna_video_paly/biz/courseware/course_stat.h"

#include "vorna_video_paly/biz/common/feature_stat.h"
#include "vorna_video_paly/biz/courseware/course_keys.h"

namespace vorna::course {
namespace {

// Built on the first call, so it does not depend on the initialisation order of other statics.
const FeatureStat& stat() {
  static const FeatureStat feature{keys::kStatPrefix, keys::kStatCategory};
  return feature;
}

}  // namespace

void courseStatClick(const std::string& name, const JsonMap& extras) {
  stat().click(name, extras);
}

void courseStatExposure(const std::string& name, const JsonMap& extras) {
  stat().exposure(name, extras);
}

void courseStatEvent(const std::string& event, const JsonMap& data) {
  stat().event(event, data);
}

}  // namespace vorna::course
