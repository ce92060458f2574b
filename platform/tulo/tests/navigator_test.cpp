// The navigator: routes pushed and popped, back hooks, observers, and what
// stays on stage under a dialog route.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPainter>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/ui/navigator.h"

namespace {

using ::testing::ElementsAre;
using tulo::ui::Navigator;
using tulo::ui::Route;

// With half set only the left half is painted, so at a width of 100 the pixel at x = 80 shows
// whatever lies behind the widget.
class Colour : public QWidget {
 public:
  explicit Colour(QColor colour, bool half = false) : m_colour(colour), m_half(half) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(m_half ? QRect(0, 0, width() / 2, height()) : rect(), m_colour);
  }

 private:
  QColor m_colour;
  bool m_half;
};

// Writes one line per event: "none" means there is no route below, "-" a route without a name. It
// is handed over as a raw pointer, so it has to be declared before the navigator that calls it.
class Recorder : public tulo::ui::NavigatorObserver {
 public:
  void didPush(const Route& route, const Route* previous) override {
    lines.push_back("push " + route.name().value_or("-") + " " + route.kind() + " over " +
                    (previous ? previous->name().value_or("-") : "none"));
  }
  void didPop(const Route& route, const Route* previous) override {
    lines.push_back("pop " + route.name().value_or("-") + " to " +
                    (previous ? previous->name().value_or("-") : "none"));
  }
  std::vector<std::string> lines;
};

// push completes when the route is popped, so done turns true only then. The coroutine keeps a
// reference and a pointer to the test's locals, which have to outlive it.
QCoro::Task<> pushAndMark(Navigator& navigator, std::shared_ptr<Route> route, bool* done) {
  co_await navigator.push(std::move(route));
  *done = true;
}

// The builder captures its values by copy, as it runs after this function has returned.
std::shared_ptr<Route> page(const char* name, QColor colour, const char* kind = Route::kPageRoute,
                            bool half = false) {
  return std::make_shared<Route>(name, kind, [colour, half] { return new Colour(colour, half); });
}

TEST(Navigator, PushCompletesWhenTheRouteIsPopped) {
  Recorder recorder;
  Navigator navigator([] { return new Colour(Qt::red); }, {&recorder});
  navigator.resize(100, 100);
  bool done = false;
  auto route = page("videoFullScreen", Qt::green);
  tulo::spawn(pushAndMark(navigator, route, &done));
  tulo::drainPostedEvents();
  EXPECT_FALSE(done);
  EXPECT_TRUE(route->isActive());
  EXPECT_EQ(Navigator::of(route->page()), &navigator);
  EXPECT_EQ(navigator.grab().toImage().pixelColor(50, 50), QColor(Qt::green));
  EXPECT_TRUE(navigator.pop());
  tulo::drainPostedEvents();
  EXPECT_TRUE(done);
  EXPECT_FALSE(route->isActive());
  EXPECT_EQ(navigator.grab().toImage().pixelColor(50, 50), QColor(Qt::red));
  // The home route stays.
  EXPECT_FALSE(navigator.pop());
  // The home route is itself reported, as "/" over nothing, and the refused last pop adds no line.
  EXPECT_THAT(recorder.lines,
              ElementsAre("push / PageRoute over none", "push videoFullScreen PageRoute over /",
                          "pop videoFullScreen to /"));
}

TEST(Navigator, ARefusingBackHookKeepsThePageOnMaybePop) {
  Navigator navigator([] { return new Colour(Qt::red); }, {});
  auto route = page("locked", Qt::green);
  bool done = false;
  tulo::spawn(pushAndMark(navigator, route, &done));
  int asked = 0;
  auto refuse = std::make_shared<std::function<bool()>>([&] {
    ++asked;
    return false;
  });
  route->addBackHook(refuse);
  EXPECT_FALSE(navigator.maybePop());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(route->isActive());
  route->removeBackHook(refuse);
  route->addBackHook(refuse);
  // pop() closes the route although the refusing hook is back on it: a refusal holds back
  // maybePop() but not pop().
  EXPECT_TRUE(navigator.pop());
  tulo::drainPostedEvents();
  EXPECT_TRUE(done);
  // With no refusing hook maybePop closes the page.
  auto other = page("other", Qt::blue);
  bool otherDone = false;
  tulo::spawn(pushAndMark(navigator, other, &otherDone));
  EXPECT_TRUE(navigator.maybePop());
  tulo::drainPostedEvents();
  EXPECT_TRUE(otherDone);
}

TEST(Navigator, ADialogRouteLeavesThePageBelowOnStage) {
  Navigator navigator([] { return new Colour(Qt::red); }, {});
  navigator.resize(100, 100);
  navigator.show();
  bool done = false;
  auto dialog = page("dialog", Qt::blue, Route::kDialogRoute, true);
  tulo::spawn(pushAndMark(navigator, dialog, &done));
  // Taken without draining the event queue first: the push has already changed the stage when
  // spawn returns.
  const QImage dialogShot = navigator.grab().toImage();
  EXPECT_EQ(dialogShot.pixelColor(20, 50), QColor(Qt::blue));
  EXPECT_EQ(dialogShot.pixelColor(80, 50), QColor(Qt::red));
  // This page also paints only its left half, so the right half tells what is behind it. Neither
  // the red home page nor the blue dialog may show there, as a page route, unlike a dialog route,
  // takes the routes below off stage.
  auto opaque = page("page", Qt::green, Route::kPageRoute, true);
  bool pageDone = false;
  tulo::spawn(pushAndMark(navigator, opaque, &pageDone));
  const QImage pageShot = navigator.grab().toImage();
  EXPECT_EQ(pageShot.pixelColor(20, 50), QColor(Qt::green));
  EXPECT_NE(pageShot.pixelColor(80, 50), QColor(Qt::red));
  EXPECT_NE(pageShot.pixelColor(80, 50), QColor(Qt::blue));
  // Closes the page first and the dialog second, so both waiting coroutines finish.
  navigator.pop();
  navigator.pop();
  tulo::drainPostedEvents();
  EXPECT_TRUE(done && pageDone);
}

}  // namespace
