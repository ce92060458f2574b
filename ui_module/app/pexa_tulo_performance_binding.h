#pragma once

#include "trelk_uploader/trelk_uploader.h"

namespace vorna {

// The module's root binding: the report uploader's binding, with nothing of
// its own. Created first at start-up; UI event loop only.
class PexaTuloPerformanceBinding : public trelk_uploader::TrelkPerformanceTuloBinding {
 public:
  // The one binding, created on first call.
  static PexaTuloPerformanceBinding& ensureInitialized() {
    static PexaTuloPerformanceBinding binding;
    return binding;
  }
};

}  // namespace vorna
