#pragma once

#include <memory>

#include "perfwatch/src/data/page_info_data.h"

namespace perfwatch {

// The stack of pages the monitor tags its records with: the page-info centre,
// unless a test installs another.
class PageStack {
 public:
  virtual ~PageStack() = default;

  // Puts `page` on top; a null page stands for a fresh default page.
  virtual void push(std::shared_ptr<PageInfoData> page) = 0;
  // Takes the top page off and gives it back (null when the stack is empty).
  virtual std::shared_ptr<PageInfoData> pop() = 0;
  // Takes `page` off wherever it lies and gives it back (null when absent).
  virtual std::shared_ptr<PageInfoData> remove(const std::shared_ptr<PageInfoData>& page) = 0;
  // The top page, or null.
  virtual std::shared_ptr<PageInfoData> current() const = 0;
  // The page below the top one, or null.
  virtual std::shared_ptr<PageInfoData> below() const { return nullptr; }

  // The stack in force.
  static PageStack& instance();
  // nullptr restores the page-info centre.
  static void setInstance(std::shared_ptr<PageStack> stack);
};

}  // namespace perfwatch
