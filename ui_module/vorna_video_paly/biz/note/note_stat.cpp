/*
 * Forwards clicks, exposures and custom events to one shared FeatureStat that carries the note
 * feature's prefix and category.
 */
#include "vorna_video_paly/biz/note/note_stat.h"

#include "vorna_video_paly/biz/common/feature_stat.h"
#include "vorna_video_paly/biz/note/note_keys.h"

namespace vorna::note {
namespace {

const FeatureStat& stat() {
  // Built on the first call, then reused by the three functions below.
  static const FeatureStat feature{keys::kStatPrefix, keys::kStatCategory};
  return feature;
}

}  // namespace

void noteStatClick(const std::string& name, const JsonMap& extras) {
  stat().click(name, extras);
}

void noteStatExposure(const std::string& name, const JsonMap& extras) {
  stat().exposure(name, extras);
}

void noteStatEvent(const std::string& event, const JsonMap& data) {
  stat().event(event, data);
}

}  // namespace vorna::note
