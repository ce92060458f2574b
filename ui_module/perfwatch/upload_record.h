#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "perfwatch/performance_events.h"

namespace perfwatch {

// The record the report uploader sends for a custom event.
struct UploadRecord {
  std::string logType;          // always "tulidx" for custom events
  nlohmann::ordered_json data;  // the upload keys, in upload order
};

// Maps a custom event to its upload record: "msg", "category", "wl_avgv1"
// (the value), "w_succ" ("1"/"0"), "c1"-"c5" and "w_bl1"-"w_bl5" from the
// data entries "b1"-"b5". Absent values are left out; other data keys are not
// sent.
UploadRecord toUploadRecord(const CustomEvent& event);

}  // namespace perfwatch
