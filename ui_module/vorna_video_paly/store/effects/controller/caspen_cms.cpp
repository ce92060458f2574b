/*
 * Answers three player switches from the configuration service, reading them together at the first
 * query and keeping them in a function-local static. Later changes in the service stay unseen
 * until reset() empties the holder, after which the next query reads all three again.
 */
#include <optional>

#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"

namespace vorna {
namespace {

struct Switches {
  bool enablePreciseSeek = false;
  bool enableHdr = true;
  bool enableReuseDLTask = true;
};

std::optional<Switches>& cached() {
  static std::optional<Switches> held;
  return held;
}

// Reads the three switches at the first use and keeps them.
const Switches& switches() {
  auto& held = cached();
  if (!held) {
    const CMSService& cms = CMSServiceShared();
    // An absent key takes the struct's own default: false for precise seek, true for the others.
    held = Switches{
        cms.getValue<bool>(cms_keys::kPreciseEnable).value_or(false),
        cms.getValue<bool>(cms_keys::kHdrEnable).value_or(true),
        cms.getValue<bool>(cms_keys::kReuseDltaskEnable).value_or(true),
    };
  }
  return *held;
}

}  // namespace

bool CaspenCMS::enablePreciseSeek() {
  return switches().enablePreciseSeek;
}
bool CaspenCMS::enableHdr() {
  return switches().enableHdr;
}
bool CaspenCMS::enableReuseDLTask() {
  return switches().enableReuseDLTask;
}
void CaspenCMS::reset() {
  cached().reset();
}

}  // namespace vorna
