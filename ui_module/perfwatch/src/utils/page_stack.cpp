#include "perfwatch/src/utils/page_stack.h"

namespace perfwatch {
namespace {

class NoPageStack final : public PageStack {
 public:
  void push(std::shared_ptr<PageInfoData>) override {}
  std::shared_ptr<PageInfoData> pop() override { return nullptr; }
  std::shared_ptr<PageInfoData> remove(const std::shared_ptr<PageInfoData>&) override {
    return nullptr;
  }
  std::shared_ptr<PageInfoData> current() const override { return nullptr; }
};

std::shared_ptr<PageStack>& slot() {
  static std::shared_ptr<PageStack> current;
  return current;
}

}  // namespace

PageStack& PageStack::instance() {
  auto& current = slot();
  if (!current) current = std::make_shared<NoPageStack>();
  return *current;
}

void PageStack::setInstance(std::shared_ptr<PageStack> stack) {
  slot() = std::move(stack);
}

}  // namespace perfwatch
