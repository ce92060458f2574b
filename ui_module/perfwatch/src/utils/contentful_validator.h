#pragma once

#include "perfwatch/src/driver/render_node.h"

namespace perfwatch {

// Whether a subtree shows content: an image (loaded or not), a text with
// non-empty plain text, or a texture. Follows only the children that take
// part in semantics, so off-stage routes do not count; stops at the first
// content found. One validator per test. A text paragraph without a span
// throws std::logic_error.
class ContentfulValidator {
 public:
  bool isValid(const RenderNode* node);

 private:
  bool m_found = false;
};

}  // namespace perfwatch
