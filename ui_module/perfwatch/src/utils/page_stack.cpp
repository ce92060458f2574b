/*
 * Chooses the stack anew on each call, so an installed one takes effect at once.
 */
#include "perfwatch/src/utils/page_stack.h"

#include "perfwatch/src/utils/page_info_center.h"

namespace perfwatch {
namespace {

std::shared_ptr<PageStack>& pageStackSlot() {
  static std::shared_ptr<PageStack> current;
  return current;
}

}  // namespace

// The reference owns nothing: do not keep it across setInstance() or
// PageInfoCenter::resetInstance(), which may destroy the stack.
PageStack& PageStack::instance() {
  if (const auto& current = pageStackSlot()) return *current;
  // The centre keeps its instance alive.
  return *PageInfoCenter::instance();
}

void PageStack::setInstance(std::shared_ptr<PageStack> stack) {
  pageStackSlot() = std::move(stack);
}

}  // namespace perfwatch
