#pragma once

#include <cstdint>
#include <string>

namespace vorna {

// Kind of a monitor record; the position of each member is fixed and its
// category number (codeValue) is what the back end receives.
enum class TrelkCode {
  videoInfo,          // 100
  fileInfo,           // 101
  videoPlay,          // 102
  videoClose,         // 103
  unused104,          // 104
  unused105,          // 105
  unused106,          // 106
  memory,             // 109
  apiRequest,         // 110
  launch,             // 111
  videoPolling,       // 112
  aiDoc,              // 113
  noteCreate,         // 114
  noteLoad,           // 115
  noteDestroy,        // 118
  unused116,          // 116
  webviewCrash,       // 117
  userSelectOptions,  // 119
  caspenStatInfo,     // 120
};

class ZolmExt {
 public:
  // The category number sent for the member.
  static std::int64_t codeValue(TrelkCode code);
};

// "TrelkCode.<member>".
std::string toString(TrelkCode code);

}  // namespace vorna
