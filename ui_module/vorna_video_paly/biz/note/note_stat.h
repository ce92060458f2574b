#pragma once

#include <string>

#include "vorna_video_paly/utils/json_value.h"

// The note feature's statistic events. A click or exposure carries "c",
// "d", the extras, then the current video's statistic arguments; a custom
// event "c", its data, then those arguments. A later key replaces an
// earlier one in its place. Nothing is awaited. UI event loop only.
namespace vorna::note {

// A click named "note_" + name.
void noteStatClick(const std::string& name, const JsonMap& extras = {});
// An exposure named "note_" + name.
void noteStatExposure(const std::string& name, const JsonMap& extras = {});
// A custom event with that name.
void noteStatEvent(const std::string& event, const JsonMap& data);

}  // namespace vorna::note
