/*
 * Checks how the UI binding turns real window activity into frame, pointer and lifecycle notices,
 * and how these lead to page timing points. Each test attaches the binding to a widget, shows it,
 * clears what the first show logged, acts, and lets the events settle before comparing the log.
 * Time comes from the fixture's clock, which the tests and the costly widgets move, so durations
 * are compared exactly.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/page_info_center.h"
#include "support/binding_fixture.h"
#include "support/monitor_fixture.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/ui/navigator.h"
#include "tulo/ui/render_roles.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;

// Pushes a page for every route pushed and pops for every route popped, as
// the report uploader's navigator observer does; notes each push.
class PushingObserver : public tulo::ui::NavigatorObserver {
 public:
  explicit PushingObserver(std::vector<std::string>& log) : m_log(log) {}
  void didPush(const tulo::ui::Route& route, const tulo::ui::Route*) override {
    // The tests pass the binding's own log here, so route pushes and binding notices share one
    // order.
    m_log.push_back("route push " + route.name().value_or(""));
    auto page = std::make_shared<PageInfoData>();
    page->name = route.name().value_or("");
    // Kept so that a test can find the records of this page by its id.
    pages.push_back(page);
    Performance::instance().pushEvent(RouterEvent{RouterEventType::push, page});
  }
  void didPop(const tulo::ui::Route&, const tulo::ui::Route*) override {
    Performance::instance().pushEvent(RouterEvent{RouterEventType::pop, nullptr});
  }
  std::vector<std::shared_ptr<PageInfoData>> pages;

 private:
  std::vector<std::string>& m_log;
};

// A loaded picture that takes `cost` to paint.
class CostlyPicture : public CostlyWidget, public tulo::ui::PictureRole {
 public:
  using CostlyWidget::CostlyWidget;
  bool pictureLoaded() const override { return true; }
};

// A fresh real monitor behind Performance::instance(), the page-info centre
// as the page stack, and an engine view with one child.
class BindingTest : public MonitorTest {
 protected:
  // The singletons are replaced before any test attaches the binding, so no page or monitor state
  // is carried over from an earlier test.
  BindingTest() {
    PageInfoCenter::resetInstance();
    PageStack::setInstance(nullptr);
    Performance::setInstance(std::make_shared<Performance>());
    view.resize(200, 150);
    child->setGeometry(10, 10, 50, 50);
  }
  ~BindingTest() override {
    // The view goes after the monitor: nothing may reach the monitor then.
    binding.attach(nullptr);
    Performance::setInstance(nullptr);
    PageInfoCenter::resetInstance();
  }

  PushingBinding binding;
  QWidget view;
  // Owned by `view` as its Qt parent, so it is never deleted here.
  CostlyWidget* child = new CostlyWidget(clock, 0ms, &view);
};

TEST_F(BindingTest, OneUpdateIsOneFrameAndAnIdleWindowDrawsNone) {
  binding.attach(&view);
  ASSERT_TRUE(showExposed(view));
  // The first show is drawn through the window's expose.
  EXPECT_FALSE(binding.lines("draw").empty());
  EXPECT_EQ(binding.lines("lifecycle"), (std::vector<std::string>{"lifecycle resumed"}));

  // Forgets the frames of the first show, so that what follows comes from the single update.
  binding.log.clear();
  binding.drawnRoots.clear();
  // update() only schedules a paint; the frame is drawn while the events settle.
  child->update();
  settle();
  EXPECT_EQ(binding.log, (std::vector<std::string>{"begin", "draw"}));
  EXPECT_EQ(binding.drawnRoots, (std::vector<QWidget*>{&view}));

  binding.log.clear();
  for (int second = 0; second < 10; ++second) {
    // The clock moves but no widget asks for a repaint, so a frame driven by time alone would show
    // up in the log.
    clock.advance(1s);
    settle();
  }
  EXPECT_TRUE(binding.log.empty());
}

TEST_F(BindingTest, AFramesBeginAndEndBracketItsPainting) {
  auto* costly = new CostlyWidget(clock, 20ms, &view);
  costly->setGeometry(100, 10, 50, 50);
  binding.attach(&view);
  ASSERT_TRUE(showExposed(view));
  // The first show painted the costly widget as well; without clearing, the sizes below would not
  // be 1.
  binding.beginTimes.clear();
  binding.drawTimes.clear();
  costly->update();
  settle();
  ASSERT_EQ(binding.beginTimes.size(), 1u);
  ASSERT_EQ(binding.drawTimes.size(), 1u);
  const auto begin = tulo::Clock::TimePoint(binding.beginTimes[0]);
  // Only `costly` was updated, so the distance is its 20 ms of painting: begin is noted before the
  // paint and draw after it.
  EXPECT_EQ(binding.drawTimes[0] - begin, 20ms);
}

TEST_F(BindingTest, TheBindingFollowsTheViewIntoItsWindow) {
  // Start-up creates the binding before the view has its window.
  binding.attach(child);
  QWidget window;
  window.resize(300, 300);
  view.setParent(&window);
  ASSERT_TRUE(showExposed(window));
  binding.log.clear();
  binding.drawnRoots.clear();
  child->update();
  settle();
  EXPECT_EQ(binding.log, (std::vector<std::string>{"begin", "draw"}));
  // The drawn root is still the widget that was attached, not the window it has moved into.
  EXPECT_EQ(binding.drawnRoots, (std::vector<QWidget*>{child}));
  // `window` is a local and deletes its children when it goes, but `view` is a fixture member and
  // must not be deleted.
  view.setParent(nullptr);  // the fixture owns it
}

TEST_F(BindingTest, APressReachesThePointerHandlerAfterTheRouteItPushed) {
  PushingObserver observer(binding.log);
  auto* navigator = new tulo::ui::Navigator(
      [&] {
        auto* button = new QPushButton("open");
        button->setGeometry(0, 0, 80, 30);
        // The route is pushed from within the press, while the event is still being delivered to
        // the button. That is what lets the test tell a binding that reports the pointer after
        // delivery from one that reports it before.
        QObject::connect(button, &QPushButton::pressed, [button] {
          tulo::spawn(tulo::ui::Navigator::of(button)->push(std::make_shared<tulo::ui::Route>(
              "detail", tulo::ui::Route::kPageRoute, [] { return new QWidget; })));
        });
        auto* page = new QWidget;
        button->setParent(page);
        return page;
      },
      {&observer}, &view);
  navigator->setGeometry(view.rect());
  binding.attach(&view);
  ASSERT_TRUE(showExposed(view));
  binding.log.clear();
  // The click goes to the native window, not straight to the button, so it takes the usual path of
  // a window event. The point (20, 15) lies inside the 80 × 30 button at the origin.
  QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(20, 15));
  settle();
  std::vector<std::string> order;
  // Frames and other notices may fall in between; only the order of route and pointer lines
  // matters.
  for (const auto& line : binding.log) {
    if (line.starts_with("route") || line == "pointer down" || line == "pointer up") {
      order.push_back(line);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"route push detail", "pointer down", "pointer up"}));
  // The route goes while `observer`, a local, still exists to be told.
  navigator->pop();
  tulo::drainPostedEvents();
}

TEST_F(BindingTest, MinimiseAndRestorePauseAndResume) {
  binding.attach(&view);
  ASSERT_TRUE(showExposed(view));
  binding.log.clear();
  view.showMinimized();
  settle();
  view.showNormal();
  settle();
  EXPECT_EQ(binding.lines("lifecycle"),
            (std::vector<std::string>{"lifecycle paused", "lifecycle resumed"}));
  // Hiding pauses as minimising does; only the last notice is compared, as the log still holds the
  // earlier two.
  view.hide();
  settle();
  EXPECT_EQ(binding.lines("lifecycle").back(), "lifecycle paused");
}

TEST_F(BindingTest, LosingTheFocusKeepsTheApplicationResumed) {
  binding.attach(&view);
  ASSERT_TRUE(showExposed(view));
  binding.log.clear();
  // The events are sent directly, so the test does not depend on the desktop really moving the
  // focus.
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&view, &deactivate);
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&view, &activate);
  settle();
  EXPECT_TRUE(binding.lines("lifecycle").empty())
      << ::testing::PrintToString(binding.lines("lifecycle"));
}

TEST_F(BindingTest, ShowingAPageWithAPictureYieldsItsThreeTimingPoints) {
  Performance::instance().init(PerformanceConfig{std::nullopt, 1000});
  PushingObserver observer(binding.log);
  auto* navigator = new tulo::ui::Navigator([] { return new QWidget; }, {&observer}, &view);
  navigator->setGeometry(view.rect());
  binding.attach(&view);
  ASSERT_TRUE(showExposed(view));

  // Separates the push from the first show: a point counted from before this step would read 5 +
  // 12 = 17, not 12.
  clock.advance(5ms);
  tulo::spawn(navigator->push(std::make_shared<tulo::ui::Route>(
      "picture", tulo::ui::Route::kPageRoute, [&] { return new CostlyPicture(clock, 12ms); })));
  settle();

  const std::string id = observer.pages.back()->id;
  std::vector<std::string> points;
  for (const auto& record :
       PerformanceDataCenter::instance().history(dataKind<PageTimePointUploadData>())) {
    auto point = std::static_pointer_cast<PageTimePointUploadData>(record);
    // The history may hold points of other pages, such as the navigator's first one; only those of
    // the page pushed last are compared.
    if (point->pageInfo && point->pageInfo->id == id) {
      points.push_back(point->name + "=" + std::to_string(point->value));
    }
  }
  // The picture is loaded and takes 12 ms to paint, so all three points fall at the end of that
  // one paint. The order is that of the history.
  EXPECT_EQ(points, (std::vector<std::string>{"fcp=12", "fp=12", "tti=12"}));
  navigator->pop();
  tulo::drainPostedEvents();
}

}  // namespace
}  // namespace perfwatch_test
