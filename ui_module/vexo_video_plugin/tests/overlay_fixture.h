/*
 * Mounts a video overlay on a small stage so that tests can press, drag and inspect it. SetUp()
 * creates the navigator and attaches an observer; open() then pushes a page that nests a click
 * listener, the store provider, the config provider and the overlay, and startPlayer() feeds in
 * the native reports. Input goes to the stage, and its effects are read back from the recorded
 * events, clicks and toasts or by looking up components by id. Call open() before the lookups,
 * since they go through the overlay pointer it sets.
 */
#pragma once

// A page on a navigator holding the player's providers and an overlay of a
// given layout, driven with synthetic mouse events sent to the stage (so
// each press finds its target the way a user's does).

#include <QGraphicsOpacityEffect>
#include <QtTest/QTest>

#include "player_fixture.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/api/system_toast.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/lumbra_player.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/component/lock/lock_widgets.h"
#include "vexo_video_plugin/component/panel/tool_panel.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo_test {

struct RecordingToast : vexo::SystemToast {
  std::vector<std::string> texts;
  void show(const std::string& text) override { texts.push_back(text); }
};

// Counts the mouse events that reach a widget.
struct MouseCounter : QObject {
  int presses = 0, moves = 0, releases = 0;
  // Returning false lets the event travel on to the widget, so counting does not change what is
  // being tested. Each comparison adds 0 or 1.
  bool eventFilter(QObject*, QEvent* event) override {
    presses += event->type() == QEvent::MouseButtonPress;
    moves += event->type() == QEvent::MouseMove;
    releases += event->type() == QEvent::MouseButtonRelease;
    return false;
  }
  int total() const { return presses + moves + releases; }
  void clear() { presses = moves = releases = 0; }
};

// Searches depth first: a component is compared before its children, and its whole subtree before
// its next sibling. The first match wins if an id occurs twice, and null means no match at any
// depth.
inline std::shared_ptr<vexo::LumbraBaseWidget> findComponent(
    const std::vector<std::shared_ptr<vexo::LumbraBaseWidget>>& components, const std::string& id) {
  for (const auto& component : components) {
    if (component->widgetID == id) return component;
    if (component->subWidgets) {
      if (auto found = findComponent(*component->subWidgets, id)) return found;
    }
  }
  return nullptr;
}

// A navigator whose second page holds the player's providers and an overlay
// with `layout`.
class OverlayTest : public LumbraPlayerFixture {
 protected:
  QWidget stage;
  tulo::ui::Navigator* navigator = nullptr;
  vexo::WidgetConfigProvider* provider = nullptr;
  vexo::LumbraVideoWidget* overlay = nullptr;
  std::vector<std::string> seen;
  std::vector<vexo::ClickNotification::Kind> clicks;
  // Answers the overlay's click notifications (recorded either way).
  std::function<bool(const vexo::ClickNotification&)> onClick;
  // The page of the last open().
  QWidget* page = nullptr;
  RecordingToast toasts;
  // Declared after the recorder it refers to, so it is destroyed first and never outlives it.
  vexo::ScopedSystemToast toastScope{toasts};
  // Keeps panel events in arrival order in one list. A click is stored with its result after a
  // space, so an onPanelClick event must carry data with a string under "result".
  vexo::VideoObserver observer = vexo::makeVideoObserver([this](const vexo::VideoStateEvent& e) {
    if (e.name == "onPanelShow" || e.name == "onPanelHide") seen.push_back(e.name);
    if (e.name == "onPanelClick")
      seen.push_back(e.name + " " + e.data->json("result")->get<std::string>());
  });

  void SetUp() override {
    PlayerFixture::SetUp();
    stage.resize(320, 240);
    navigator = vexo::fillWith(&stage, new tulo::ui::Navigator(nullptr, {}));
    player->addVideoObserver(observer);
  }
  // Members are destroyed in reverse order, so the stage, declared first, would go last, after the
  // lists that the callbacks append to. Deleting the navigator by hand avoids relying on that
  // order.
  void TearDown() override {
    // The overlay goes before what its observers write to.
    delete navigator;
    PlayerFixture::TearDown();
  }
  // The layout is moved into the route's builder and from there into the overlay, which is why the
  // lambda is mutable and can deliver the layout only once. The page, provider and overlay
  // pointers are set when the builder runs, so read them after open() returns.
  void open(vexo::WidgetConfigList layout) {
    auto route = std::make_shared<tulo::ui::Route>(
        "page", tulo::ui::Route::kPageRoute, [this, layout = std::move(layout)]() mutable {
          page = new vexo::FillWidget();
          page->resize(320, 240);
          auto* listener = vexo::fillWith(page, new vexo::ClickNotificationListener(
                                                    [this](const vexo::ClickNotification& n) {
                                                      clicks.push_back(n.kind);
                                                      // With no onClick set, a click counts as handled; a
                                                      // test that needs it refused must supply a callback
                                                      // returning false.
                                                      return onClick ? onClick(n) : true;
                                                    },
                                                    nullptr));
          auto* store =
              vexo::fillWith(listener, new vexo::VideoStoreProvider(player->store(), nullptr));
          provider = vexo::fillWith(
              store, new vexo::WidgetConfigProvider(std::make_shared<vexo::LumbraPlayerConfig>(),
                                                    player, nullptr));
          overlay = new vexo::LumbraVideoWidget(std::move(layout), player, provider);
          return page;
        });
    start(navigator->push(route));
    stage.show();
    pump();
  }
  void startPlayer(std::int64_t duration = 10'000) {
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", duration}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
    // The bars and the centre button draw once the player reports.
    player->controller()->sendEvent({"onPause", std::nullopt});
  }
  std::shared_ptr<vexo::LumbraBaseWidget> component(const char* id) {
    return findComponent(overlay->components(), id);
  }
  // The cast is unchecked and the result is used at once, so the opened layout must contain
  // widgetToolPanelWidget. lock() has no such need and gives null when the layout has no lock.
  bool panelHidden() {
    return std::static_pointer_cast<vexo::VEXOMiniToolPanelWidget>(
               component("widgetToolPanelWidget"))
        ->panelHidden();
  }
  std::shared_ptr<vexo::LumbraLockWidget> lock() {
    return std::static_pointer_cast<vexo::LumbraLockWidget>(component("widgetLock"));
  }
  // Finds a named child inside a component's content, at any depth below it but not the content
  // widget itself. A missing component, state, content or child gives null.
  template <class W = QWidget>
  W* part(const char* id, const char* name) {
    auto c = component(id);
    QWidget* content = c && c->state() ? c->state()->content() : nullptr;
    return content ? content->findChild<W*>(name) : nullptr;
  }
  // Where `widget`'s centre lies on the stage.
  QPoint onStage(QWidget* widget) {
    // EXPECT records the failure but does not return, so the next line still needs its own null
    // check; it falls back to the point (0, 0).
    EXPECT_TRUE(widget);
    return widget ? widget->mapTo(&stage, widget->rect().center()) : QPoint();
  }
  // The default point lies at mid-height but left of the centre, which is (160, 120) on the 320 by
  // 240 stage.
  void tap(QPoint at = {40, 120}) { QTest::mouseClick(&stage, Qt::LeftButton, {}, at); }
  // Moves in two steps, so the receiver sees motion before the end point: from (40, 120) to (200,
  // 120) it passes (120, 120).
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(&stage, Qt::LeftButton, {}, from);
    QTest::mouseMove(&stage, (from + to) / 2);
    QTest::mouseMove(&stage, to);
    QTest::mouseRelease(&stage, Qt::LeftButton, {}, to);
  }
  // White pixels of the stage within `area`.
  int whitePixels(QRect area) {
    // Only exact white counts, so blended edge pixels are left out. QRect's bottom() and right()
    // are the last pixels inside, hence the <= in both loops: a width of 10 from 0 covers 0 to 9.
    const QImage shot = stage.grab().toImage();
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        white += shot.pixelColor(x, y) == QColor(Qt::white);
    return white;
  }
  // Does nothing unless VEXO_GRAB_DIR is set, so calls can stay in the tests. The directory must
  // already exist, as saving does not create it.
  void grab(const char* name) {
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      stage.grab().save(QString(dir) + "/" + name + ".png");
  }
};

}  // namespace vexo_test
