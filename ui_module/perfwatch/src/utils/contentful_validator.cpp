/*
 * Walks a render subtree depth first and latches m_found at the first content. From then on
 * isValid() answers true at once, even for a null node, which is why a validator cannot be reused
 * for a second test.
 */
#include "perfwatch/src/utils/contentful_validator.h"

#include <stdexcept>

namespace perfwatch {

bool ContentfulValidator::isValid(const RenderNode* node) {
  if (m_found) return true;
  if (!node) return false;
  switch (node->role()) {
    case RenderNode::Role::image:
    case RenderNode::Role::texture:
      m_found = true;
      break;
    case RenderNode::Role::text: {
      const RenderNode::TextSpan* span = node->textSpan();
      if (!span) throw std::logic_error("text paragraph without a text span: " + node->kindName());
      m_found = !span->plainText.empty();
      break;
    }
    default:
      break;
  }
  if (m_found) return true;

  // A semantics-excluding wrapper hides its subtree from semantics: the walk
  // goes on from its child.
  std::shared_ptr<const RenderNode> wrapped;
  const RenderNode* target = node;
  if (node->role() == RenderNode::Role::semanticsExcluding) {
    // Keeps the first child only; `wrapped` holds it alive while `target` points at it. A wrapper
    // without children leaves `target` null.
    node->visitChildren([&](const std::shared_ptr<const RenderNode>& child) {
      if (!wrapped) wrapped = child;
    });
    target = wrapped.get();
  }
  if (!target) return false;
  target->visitSemanticsChildren([this](const std::shared_ptr<const RenderNode>& child) {
    // The callback cannot end the visit, so the flag makes it pass over the remaining siblings.
    if (!m_found) isValid(child.get());
  });
  return m_found;
}

}  // namespace perfwatch
