#include "perfwatch/src/utils/page_stack.h"

#include "perfwatch/src/utils/page_info_center.h"

namespace perfwatch {
namespace {

std::shared_ptr<PageStack>& slot() {
  static std::shared_ptr<PageStack> current;
  return current;
}

}  // namespace

PageStack& PageStack::instance() {
  if (const auto& current = slot()) return *current;
  // The centre keeps its instance alive.
  return *PageInfoCenter::instance();
}

void PageStack::setInstance(std::shared_ptr<PageStack> stack) {
  slot() = std::move(stack);
}

}  // namespace perfwatch
