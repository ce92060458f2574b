#pragma once

#include "vorna_video_paly/component/global_key.h"

namespace vorna {

// The record of one row of a ScrollToIndex list: the row's outermost view
// must carry its key, so the list can find the row. UI event loop only.
class ScrollToIndexBaseObject {
 public:
  virtual ~ScrollToIndexBaseObject() = default;
  GlobalKey& key() { return m_key; }
  const GlobalKey& key() const { return m_key; }

 private:
  GlobalKey m_key;
};

}  // namespace vorna
