#pragma once

#include <map>
#include <optional>
#include <string>

#include "vorna_video_paly/trelk/trelk_code.h"

namespace vorna {

// One monitor record, built by the code that measures and sent through Trelk.
struct Monitor {
  std::string msg;
  TrelkCode code = TrelkCode::videoInfo;
  std::optional<double> value;
  // Dimensions; each sender fixes their meaning.
  std::optional<std::string> c1;
  std::optional<std::string> c2;
  std::optional<std::string> c3;
  std::optional<std::string> c4;
  std::optional<std::string> c5;
  // Extra texts; the keys "b1" to "b5" reach the back end.
  std::optional<std::map<std::string, std::string>> data;
};

}  // namespace vorna
