#pragma once

namespace vexo {

// The base of the component controllers a player controller keeps by
// component id (the danmaku controller is one). Engine thread.
class LumbraBaseController {
 public:
  virtual ~LumbraBaseController() = default;
};

}  // namespace vexo
