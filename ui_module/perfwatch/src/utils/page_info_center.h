#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "perfwatch/src/data/navigator_info_data.h"
#include "perfwatch/src/data/page_info_data.h"
#include "perfwatch/src/utils/page_stack.h"

namespace perfwatch {

// The stack of pages over the navigators (only "default" is ever made, by the
// first push). The current page is the last page of the last navigator. Every
// change of the current page is announced with a PageLifecycleEvent, pushed
// through the monitor at once (nested in the current dispatch). UI event loop
// only.
class PageInfoCenter : public PageStack {
 public:
  // The centre, created on first use; also the page stack in force unless a
  // test installs another.
  static std::shared_ptr<PageInfoCenter> instance();
  // Replaces the instance with an empty one (tests).
  static void resetInstance();

  void pushPageNavigator(NavigatorInfoData navigator);
  // Null pushes a fresh "default" page. A page without id gets one: the push
  // time in milliseconds, or the last id given + 1 when that time is not
  // later, so that ids stay unique.
  void pushPageInfo(std::shared_ptr<PageInfoData> page);
  // Null takes the current page off; a page given is removed.
  std::shared_ptr<PageInfoData> popPageInfo(const std::shared_ptr<PageInfoData>& page);
  // Removes the newest page of the last navigator that matches (same name,
  // and same id unless `page` has none), then renumbers the pages.
  std::shared_ptr<PageInfoData> removePageInfo(const std::shared_ptr<PageInfoData>& page);
  std::shared_ptr<PageInfoData> getCurPageInfo() const;
  // The page below the current one, over all navigators.
  std::shared_ptr<PageInfoData> getLastPageInfo() const;
  std::size_t getCurPageCount() const;
  // Numbers the pages 1, 2, 3 … over the navigators in order.
  void updatePageCount();
  // Announces a change of the current page (nothing for a null page).
  void onPageDisAppear(const std::shared_ptr<PageInfoData>& page);

  const std::vector<NavigatorInfoData>& navigators() const { return m_navigators; }

  // PageStack.
  void push(std::shared_ptr<PageInfoData> page) override { pushPageInfo(std::move(page)); }
  std::shared_ptr<PageInfoData> pop() override { return popPageInfo(nullptr); }
  std::shared_ptr<PageInfoData> remove(const std::shared_ptr<PageInfoData>& page) override {
    return removePageInfo(page);
  }
  std::shared_ptr<PageInfoData> current() const override { return getCurPageInfo(); }
  std::shared_ptr<PageInfoData> below() const override { return getLastPageInfo(); }

 private:
  std::string nextPageId();

  std::vector<NavigatorInfoData> m_navigators;
  // The last id given, in milliseconds; 0 before the first.
  std::int64_t m_lastId = 0;
};

}  // namespace perfwatch
