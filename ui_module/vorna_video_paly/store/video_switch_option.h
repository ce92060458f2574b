#pragma once

namespace vorna {

// Options of one play-information load: whether it may poll while the
// service transcodes, and whether its switch was cancelled (which stops a
// running poll after its current wait). The store makes them; the requests
// read them.
struct VideoSwitchOption {
  bool needPolling = true;
  bool isCancel = false;
};

}  // namespace vorna
