#include "perfwatch/src/utils/page_info_center.h"

#include <gtest/gtest.h>

#include "support/monitor_fixture.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;

constexpr EventKind kLifecycle = eventKind<PageLifecycleEvent>();
constexpr EventKind kInfoRouter = eventKind<RouterEvent>();
// The manual clock's wall time at start, in milliseconds.
constexpr std::int64_t kStart = 1'700'000'000'000;

std::shared_ptr<PageInfoData> page(const std::string& name, const std::string& id = "") {
  auto made = std::make_shared<PageInfoData>();
  made->name = name;
  made->id = id;
  return made;
}

// The page-info centre as the page stack in force, fresh for each test.
class PageInfoCenterTest : public MonitorTest {
 protected:
  PageInfoCenterTest() {
    PageInfoCenter::resetInstance();
    PageStack::setInstance(nullptr);
  }
  ~PageInfoCenterTest() override { PageInfoCenter::resetInstance(); }

  PageInfoCenter& center() { return *PageInfoCenter::instance(); }
  std::size_t announcements() {
    const std::size_t count = lifecycle.received.size();
    lifecycle.received.clear();
    return count;
  }
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& navigator : center().navigators()) {
      for (const auto& p : navigator.pages.value_or(std::vector<std::shared_ptr<PageInfoData>>{})) {
        found.push_back(p->name + "#" + std::to_string(p->index));
      }
    }
    return found;
  }

  NotingObserver& lifecycle = observe("lifecycle", {kLifecycle});
};

TEST_F(PageInfoCenterTest, TheFirstPushCreatesTheDefaultNavigatorAndNumbersThePage) {
  auto home = page("home");
  Performance().pushEvent(RouterEvent{RouterEventType::push, home});
  ASSERT_EQ(center().navigators().size(), 1u);
  EXPECT_EQ(center().navigators()[0].name, "default");
  EXPECT_EQ(home->index, 1);
  EXPECT_EQ(home->id, std::to_string(kStart));
  EXPECT_EQ(center().getCurPageInfo(), home);
  EXPECT_EQ(announcements(), 2u);  // the new current page, twice

  // A push without page stacks a fresh "default" page; the current one is
  // announced once, the new one twice.
  center().pushPageInfo(nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"home#1", "default#2"}));
  EXPECT_EQ(announcements(), 3u);
}

TEST_F(PageInfoCenterTest, PoppingAnEmptyStackGivesNoPage) {
  EXPECT_EQ(center().popPageInfo(nullptr), nullptr);
  auto& router = observe("router", {kInfoRouter});
  Performance().pushEvent(RouterEvent{RouterEventType::pop, nullptr});
  ASSERT_EQ(router.received.size(), 1u);
  EXPECT_EQ(std::get<RouterEvent>(router.received[0]).pageInfo, nullptr);
  EXPECT_EQ(announcements(), 0u);
}

TEST_F(PageInfoCenterTest, RemovingAPageRenumbersAndAnnouncesTheCurrentOnlyWhenItChanges) {
  for (const char* name : {"a", "b", "c", "d"}) center().pushPageInfo(page(name));
  announcements();
  // Not the current page: announced twice, the current page is not.
  EXPECT_EQ(center().removePageInfo(page("b"))->name, "b");
  EXPECT_EQ(announcements(), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"a#1", "c#2", "d#3"}));
  // The current page: announced twice, then the new current one.
  EXPECT_EQ(center().removePageInfo(page("d"))->name, "d");
  EXPECT_EQ(announcements(), 3u);
  // A page of another id does not match.
  EXPECT_EQ(center().removePageInfo(page("c", "1")), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"a#1", "c#2"}));
  // A plain pop: the current page twice, then the new current one.
  EXPECT_EQ(center().popPageInfo(nullptr)->name, "c");
  EXPECT_EQ(announcements(), 3u);
}

TEST_F(PageInfoCenterTest, TheLastPageIsThePageBelowTheCurrentOne) {
  center().pushPageInfo(page("a"));
  EXPECT_EQ(center().getLastPageInfo(), nullptr);
  center().pushPageInfo(page("b"));
  EXPECT_EQ(center().getLastPageInfo()->name, "a");
  center().pushPageInfo(page("c"));
  EXPECT_EQ(center().getLastPageInfo()->name, "b");
  EXPECT_EQ(center().getCurPageCount(), 3u);
}

TEST_F(PageInfoCenterTest, PageIdsStayUniqueWithinOneMillisecond) {
  auto first = page("p");
  auto second = page("p");
  center().pushPageInfo(first);
  center().pushPageInfo(second);
  EXPECT_EQ(first->id, std::to_string(kStart));
  EXPECT_EQ(second->id, std::to_string(kStart + 1));
  // Time catching up with the last id does not repeat it; passing it does.
  clock.advance(1ms);
  auto third = page("p");
  center().pushPageInfo(third);
  EXPECT_EQ(third->id, std::to_string(kStart + 2));
  clock.advance(5ms);
  auto fourth = page("p");
  center().pushPageInfo(fourth);
  EXPECT_EQ(fourth->id, std::to_string(kStart + 6));

  EXPECT_EQ(center().removePageInfo(page("p", second->id)), second);
  EXPECT_EQ(center().removePageInfo(page("p", second->id)), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"p#1", "p#2", "p#3"}));
  EXPECT_EQ(center().navigators()[0].pages->front(), first);
}

}  // namespace
}  // namespace perfwatch_test
