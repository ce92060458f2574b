// The control bar's menus (speed with its custom panel, volume, settings)
// offscreen on the manual clock: the real video manager and player factory
// over the scripted native player, a fake desktop application for the
// statistics, and synthetic pointer events.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "player_fixture.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "sent_statistics.h"
#include "vorna_video_paly/biz/setting/setting_entry.h"
#include "vorna_video_paly/biz/setting/setting_panel.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/menu_parts.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/shared_preferences.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/toast.h"
#include "vorna_video_paly/widgets/video_paly/menu_slider.h"
#include "vorna_video_paly/widgets/video_paly/resolution_entry.h"
#include "vorna_video_paly/widgets/video_paly/speed.h"
#include "vorna_video_paly/widgets/video_paly/volume.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using vorna::Json;
using vorna::JsonMap;
namespace speed = vorna::video_speed;
namespace volume = vorna::video_volume;

// --- Plain rules ---------------------------------------------------------

TEST(SpeedRules, SelectionLabelsAndPlacement) {
  struct Case {
    double speed;
    int selected;
    const char* entry;
  };
  // Rows 0 to 4 are fixed speeds with 5.0 at the top and 1.0 at row 4. A speed without a row of
  // its own, such as 1.5 or 1.25, selects row 5, the custom one. The entry shows the speed as a
  // number except at 1.0, where it shows the menu's name.
  const Case cases[] = {{1.0, 4, "倍速"}, {2.0, 3, "2.0x"}, {5.0, 0, "5.0x"},  {1.5, 5, "1.5x"},
                        {1.3, 5, "1.3x"}, {0.8, 5, "0.8x"}, {1.25, 5, "1.25x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(speed::selectedIndex(c.speed), c.selected);
    EXPECT_EQ(speed::entryLabel(c.speed), c.entry);
  }
  EXPECT_EQ(speed::rowLabel(3), "2.0x");
  // This label rounds to one decimal, unlike the entry's label, which keeps 1.25 as "1.25x".
  EXPECT_EQ(speed::valueLabel(1.26), "1.3x");
  EXPECT_EQ(speed::valueLabel(5.0), "5.0x");
  // The scale is 152 px for 4.2, the width of the range 0.8 to 5.0, less 38. So 0.8 gives about
  // -9.05, and 4.2 gives 152 - 38 = 114.
  EXPECT_NEAR(speed::labelOffset(0.8), 0.8 * 152 / 4.2 - 38, 1e-9);
  EXPECT_NEAR(speed::labelOffset(4.2), 114, 1e-9);
  // Heights and scroll positions by window height.
  EXPECT_EQ(speed::listHeight(300), 136);
  EXPECT_EQ(speed::listHeight(678), 256);
  EXPECT_EQ(speed::listHeight(100), 0);
  // The row above the selected one goes to the top, at 40 px a row: row 3 gives (3 - 1) * 40 = 80,
  // and row 0 stops at 0 instead of -40.
  EXPECT_EQ(speed::listScroll(3, 300), 80);
  EXPECT_EQ(speed::listScroll(0, 300), 0);
  EXPECT_EQ(speed::listScroll(5, 200), 36);  // capped at window height − 164
  // In a high window the cap does not bite, so row 5 gets its full (5 - 1) * 40.
  EXPECT_EQ(speed::listScroll(5, 1000), 160);
}

TEST(VolumeRules, WheelStepsAndShownNumber) {
  struct Case {
    double volume;
    int deltaY;
    double expected;
  };
  // Qt's delta is below 0 when the wheel turns towards the user.
  const Case cases[] = {{3, -120, 0}, {3, 120, 8},  {98, 120, 100}, {100, 120, 100},
                        {50, 0, 55},  {0, -120, 0}, {40, -15, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " " << c.deltaY);
    // One event is one step of 5, whatever the size of its delta: -15 takes 40 to 35 just as -120
    // would. A delta of 0 counts as a step up, so 50 becomes 55. Results stay within 0 to 100, as
    // 98 and 3 show.
    EXPECT_EQ(volume::wheelVolume(c.volume, c.deltaY), c.expected);
  }
  // The fraction is cut off, not rounded, so a volume of 0.4 shows 0 while its icon is still the
  // one for sound.
  EXPECT_EQ(volume::shownVolume(37.9), 37);
  EXPECT_EQ(volume::shownVolume(0.4), 0);
  EXPECT_TRUE(volume::iconFor(0).endsWith("video_paly_volume_mute.png"));
  EXPECT_TRUE(volume::iconFor(-1).endsWith("video_paly_volume_mute.png"));
  EXPECT_TRUE(volume::iconFor(0.5).endsWith("video_paly_volume.png"));
}

TEST(MenuSliderGeometry, HorizontalAndTurnedTracks) {
  // The length is that of the track, and the inset is added at both ends so the thumb has room
  // there. The width is 152 + 2 * 10 = 172. The 4 px track is centred in the 20 px thickness, at
  // (20 - 4) / 2 = 8.
  const vorna::MenuSliderStyle horizontal{.orientation = Qt::Horizontal,
                                          .length = 152,
                                          .inset = 10,
                                          .thickness = 20,
                                          .min = 0.8,
                                          .max = 5.0};
  EXPECT_EQ(horizontal.size(), QSizeF(172, 20));
  EXPECT_EQ(horizontal.track(), QRectF(10, 8, 152, 4));
  EXPECT_EQ(horizontal.thumbCentre(0.8), QPointF(10, 10));
  EXPECT_EQ(horizontal.thumbCentre(5.0), QPointF(162, 10));
  // Values beyond the range stay at the end of the track.
  EXPECT_EQ(horizontal.thumbCentre(9), QPointF(162, 10));
  // x = 86 is 76 px along the 152 px track, so half of the range: 0.8 + 4.2 / 2 = 2.9. The height
  // of the pointer does not count.
  EXPECT_NEAR(horizontal.valueAt({86, 3}), 2.9, 1e-9);
  EXPECT_EQ(horizontal.valueAt({-40, 3}), 0.8);
  EXPECT_EQ(horizontal.activeTrack(2.9), QRectF(10, 8, 76, 4));

  // The volume slider: the minimum at the bottom.
  const vorna::MenuSliderStyle vertical{.orientation = Qt::Vertical,
                                        .length = 114,
                                        .inset = 8,
                                        .thickness = 48,
                                        .min = 0,
                                        .max = 100};
  EXPECT_EQ(vertical.size(), QSizeF(48, 130));
  EXPECT_EQ(vertical.track(), QRectF(22, 8, 4, 114));
  // The minimum is at 8 + 114 = 122 and values grow upwards, so 50 sits at 122 - 57 = 65.
  EXPECT_EQ(vertical.thumbCentre(0), QPointF(24, 122));
  EXPECT_EQ(vertical.thumbCentre(100), QPointF(24, 8));
  EXPECT_EQ(vertical.thumbCentre(50), QPointF(24, 65));
  EXPECT_EQ(vertical.valueAt({24, 122}), 0);
  EXPECT_EQ(vertical.valueAt({24, 8}), 100);
  // A point in the inset above the track still reads as the maximum.
  EXPECT_EQ(vertical.valueAt({24, 0}), 100);
  // A quarter of 114 is 28.5, measured up from the bottom at 122, so the active part starts at
  // 93.5.
  EXPECT_EQ(vertical.activeTrack(25), QRectF(22, 93.5, 4, 28.5));
}

// --- Widgets -------------------------------------------------------------

// A window-sized view in one colour, like a frame of the video.
class Backdrop : public QWidget {
 public:
  static inline const QColor kColour{40, 120, 200};
  Backdrop() {
    resize(1200, 678);
    // The widget is laid out and can be grabbed without a real window appearing.
    setAttribute(Qt::WA_DontShowOnScreen);
  }
  // An even, known colour under the menus makes a translucent background measurable in a grabbed
  // picture.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kColour); }
};

// Sets up the real managers, store and widgets over a scripted native player. A test usually calls
// preparePlayer, then mount, then sends events straight to the widgets, moves the clock with
// advance, and checks the store, the calls to the native player and the statistics.
class ControlBarMenusTest : public vexo_test::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    app_test::CloudTestBase::installEnvironment();
    vorna::Bridge::setInstance(m_bridge);
    vorna::internal::resetCommonUtilState();
    vorna::CMSServiceShared().setConfigData(JsonMap{});
    // The app path and the preferences below both point into this fixture's temporary directory,
    // so a test finds no settings saved by another.
    host.autoReplies["sys.getAppPath"] = Json{{"path", m_dir.path().toStdString()}};
    vorna::SharedPreferencesHelper::setInstance(std::make_shared<vorna::SharedPreferencesHelper>(
        m_dir.filePath("preferences.json").toStdString()));
    vorna::Store::setFactory(nullptr);
    vorna::CaspenController::setInstance(caspen);
    // The settings belong to the user "u1", and that id is the start of the key under which they
    // are saved.
    vorna::internal::setSettingManager(*manager,
                                       std::make_shared<vorna::VideoUserSettingManager>("u1"));
    vorna::VideoManager::setInstance(manager);
    // The menus size themselves by this, not by the mounted widget. 678 is high enough for the
    // speed list's full 256 px.
    window->windowSize = {1200, 678};
    vorna::WindowService::setInstance(window);
    settle();
  }
  void TearDown() override {
    // The toast context is a child of the screen, so it has to be let go before the screen is
    // destroyed.
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    // The screen ends while the services its widgets use are still installed. After that the
    // shared instances are taken out in the reverse order of SetUp.
    screen.reset();
    settle();
    vorna::useIdle().holdOn();
    vorna::WindowService::setInstance(nullptr);
    vorna::VideoManager::setInstance(nullptr);
    vorna::CaspenController::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::SharedPreferencesHelper::setInstance(nullptr);
    vorna::CMSServiceShared().setConfigData(std::nullopt);
    vorna::Bridge::setInstance(nullptr);
    PlayerFixture::TearDown();
  }

  void settle() {
    // Handling an event can post another, in either of the two queues. Several rounds let such
    // chains finish, but a chain longer than four rounds would need another settle.
    for (int round = 0; round < 4; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  void advance(std::chrono::milliseconds by) {
    // Timers and animations run on the manual clock, so no real time passes. A time span in a test
    // is exact, and its effects are visible on return.
    m_clock.advance(by);
    settle();
  }

  // A prepared player on the scripted native player; its calls so far are
  // forgotten.
  void preparePlayer() {
    auto created =
        run(caspen->create("http://127.0.0.1/a.mp4", false, false, {}, {}, std::nullopt));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(created->value && *created->value);
    player = *created->value;
    // The native side's "initialized" event, together with the created flag set below, brings the
    // manager to the prepared state that is asserted next.
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
    vorna::internal::setPlayerCreated(*manager, true);
    settle();
    ASSERT_TRUE(manager->isPrepared());
    // Creation makes native calls of its own, and clearing them lets tests compare the recorded
    // speeds and volumes as exact lists.
    m_script->clearCalls();
  }

  // `part` at the place of the control bar's right-hand group, on a
  // video-coloured screen inside the root view, whose overlay holds the
  // menus and the toasts.
  template <class Part>
  Part* mount(QPoint at = {900, 620}) {
    // Assigning here destroys an earlier screen with its widgets, so pointers from a previous
    // mount must not be used afterwards.
    screen = std::make_unique<vorna::MyApp>(vorna::store());
    screen->setAttribute(Qt::WA_DontShowOnScreen);
    screen->resize(1200, 678);
    screen->build();
    auto* backdrop = new Backdrop;
    backdrop->setParent(screen.get());
    backdrop->setGeometry(screen->rect());
    // Keeps the overlay in front. Otherwise the backdrop would cover the panels and toasts it
    // holds.
    backdrop->stackUnder(screen->overlay());
    new vorna::VnToastWidget(backdrop);
    vorna::Toast::setContext(backdrop);
    // Owned by the backdrop once it has its parent, and the backdrop by the screen. The returned
    // pointer is valid until the screen is reset or replaced.
    auto* part = new Part;
    part->setParent(backdrop);
    part->move(at);
    screen->show();
    settle();
    return part;
  }

  QImage grab(const char* name) {
    settle();
    QImage picture = screen->grab().toImage();
    // Pictures are written just when this variable is set. The returned image serves the pixel
    // checks either way.
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(dir) + "/" + name + ".png");
    return picture;
  }

  // An empty argument leaves its field unset in the action, so a test can change the speed or the
  // volume alone. The values go to the store and are not sent to the native player.
  void setVideo(std::optional<double> speedValue, std::optional<double> volumeValue) {
    vorna::UpdateVideoStateAction action;
    action.speed = speedValue;
    action.volume = volumeValue;
    vorna::store().dispatch(std::move(action));
    settle();
  }

  // The statistics sent so far: "<kind> <name>", and their data.
  std::vector<std::string> stats() {
    // Messages reach the fake application through its own queue, so that has to run before its
    // list is read.
    app_test::FakeDesktopHost::spin();
    return app_test::sentNames(host);
  }
  std::vector<Json> statData(const std::string& name) {
    app_test::FakeDesktopHost::spin();
    return app_test::sentData(host, {}, name);
  }
  // Drops everything the host has received, including the base parameters that baseParams reads,
  // not just the statistics.
  void forgetStats() { host.received.clear(); }

  // The speeds and volumes the native player was given.
  std::vector<double> playerSpeeds() const {
    std::vector<double> speeds;
    for (const auto& call : m_script->callsOf("setOption")) {
      // The native player takes many settings through setOption, so the speed is picked out by its
      // key. Its value travels as text and is parsed back to a number.
      if (call.arguments["key"] == "rw.instance.set_playback_speed")
        speeds.push_back(std::stod(call.arguments["value"].get<std::string>()));
    }
    return speeds;
  }
  std::vector<double> playerVolumes() const {
    std::vector<double> volumes;
    for (const auto& call : m_script->callsOf("setVolume"))
      volumes.push_back(call.arguments["volume"].get<double>());
    // On the native player's scale of 0 to 1, where the store has 0 to 100: 40 in the store is 0.4
    // here.
    return volumes;
  }

  // The event goes straight to the widget, with no cursor involved. The widget counts as hovered
  // until a test sends the matching leave.
  static void enter(QWidget* widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(widget, &event);
  }
  static void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
  }
  // The pointer enters the open panel of `popover` (and its content).
  static void enterPanel(vorna::Popover* popover) {
    ASSERT_TRUE(popover->panel());
    // Sent to the panel and to its content one by one, because an event sent this way does not
    // reach the other by itself. leavePanel undoes them from the inside out.
    enter(popover->panel());
    enter(popover->content());
  }
  static void leavePanel(vorna::Popover* popover) {
    leave(popover->content());
    leave(popover->panel());
  }
  void click(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // A click here is a release alone, with no press before it. It reaches widgets that act on the
    // release, while the drag tests build the full sequence with mouse().
    QMouseEvent event(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
    settle();
  }
  static void mouse(QWidget* widget, QEvent::Type type, QPointF at) {
    // As Qt reports it, a move names no causing button but has the left one held, and a release
    // names the left one with none held any more.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }
  void wheel(QWidget* widget, QPoint angle) {
    const QPointF at(5, 5);
    // The angle uses Qt's unit, where 120 is one notch of a common wheel. The pixel delta stays
    // empty, so a widget can go by the angle alone.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
    settle();
  }
  // Drags the speed slider through `values` (pressing at the first,
  // releasing at the last).
  void dragSpeed(vorna::MenuSlider* slider, const std::vector<double>& values) {
    // Positions come from the slider's own geometry, so tests speak in speeds instead of pixels.
    // The list must not be empty, since its first and last values are used.
    const auto at = [&](double value) { return slider->style().thumbCentre(value); };
    mouse(slider, QEvent::MouseButtonPress, at(values.front()));
    // The last value gets a move and then the release at the same place, as at the end of a real
    // drag.
    for (std::size_t i = 1; i < values.size(); ++i) mouse(slider, QEvent::MouseMove, at(values[i]));
    mouse(slider, QEvent::MouseButtonRelease, at(values.back()));
    settle();
  }

  QTemporaryDir m_dir;
  vexo::ScopedAppLifecycleBinding lifecycle;
  app_test::FakeDesktopHost host{m_hub.nativeSide()};
  app_test::FakeConnectivityScope connectivity;
  std::shared_ptr<vorna::Bridge> m_bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  std::shared_ptr<vorna::CaspenController> caspen = std::make_shared<vorna::CaspenController>();
  std::shared_ptr<vorna::VideoManager> manager = std::make_shared<vorna::VideoManager>();
  std::shared_ptr<vorna::WindowService> window = std::make_shared<vorna::WindowService>();
  std::shared_ptr<vexo::LumbraPlayerController> player;
  app_test::ScreenFactoryScope screens;
  // Declared last, so that if it still exists when the fixture ends it goes before the managers,
  // the host and the directory its widgets may use.
  std::unique_ptr<vorna::MyApp> screen;
};

// --- Speed ---------------------------------------------------------------

TEST_F(ControlBarMenusTest, SpeedEntryAndRowsFollowTheSpeedAndTheSliderAppliesAtItsEnd) {
  preparePlayer();
  auto* control = mount<vorna::Speed>();
  EXPECT_EQ(control->entry()->text(), QString::fromUtf8("倍速"));
  // The painted text is also the entry's name for assistive tools.
  EXPECT_EQ(control->entry()->accessibleName(), QString::fromUtf8("倍速"));
  EXPECT_EQ(control->selectedIndex(), 4);
  EXPECT_TRUE(control->list()->row(4)->selected());
  EXPECT_EQ(control->list()->row(5)->text(), QString::fromUtf8("自定义倍速"));

  // A drag from 0.8 to 5.0 and back to 1.5: one speed change, at the end.
  vorna::CustomizeSpeed* panel = control->customize();
  dragSpeed(panel->slider(), {0.8, 2.0, 3.5, 5.0, 1.5});
  // The four moves left no trace in the native player. Just the value at the release was applied,
  // although the thumb had reached 5.0 on the way.
  EXPECT_THAT(playerSpeeds(), ElementsAre(1.5));
  EXPECT_EQ(statData("speedplay").size(), 1u);
  EXPECT_EQ(statData("speedplay")[0]["speed_type"], "custom");
  EXPECT_EQ(vorna::store().state().video.speed, 1.5);
  EXPECT_EQ(control->entry()->text(), "1.5x");
  EXPECT_EQ(control->entry()->accessibleName(), "1.5x");
  EXPECT_EQ(control->selectedIndex(), 5);
  EXPECT_TRUE(control->list()->row(5)->selected());
  EXPECT_FALSE(control->list()->row(4)->selected());
  // The custom row shows the speed once one without a row of its own is set, instead of its fixed
  // text.
  EXPECT_EQ(control->list()->row(5)->text(), "1.5x");

  // 1.26 reads 1.3x while dragging and is applied as 1.3.
  mouse(panel->slider(), QEvent::MouseButtonPress, panel->slider()->style().thumbCentre(1.26));
  EXPECT_EQ(panel->valueText(), "1.3x");
  // The slider keeps the pointer's value and just the label rounds. The tolerance covers the small
  // loss from value to position and back.
  EXPECT_NEAR(panel->sliderValue(), 1.26, 0.01);
  // Still the one call from the drag before, so a press alone changes no speed.
  EXPECT_EQ(playerSpeeds().size(), 1u);
  // The value label's left edge follows the thumb.
  EXPECT_NEAR(panel->valueLabelView()->x() - panel->slider()->x(),
              speed::labelOffset(panel->sliderValue()), 0.5);
  mouse(panel->slider(), QEvent::MouseButtonRelease, panel->slider()->style().thumbCentre(1.26));
  settle();
  ASSERT_EQ(playerSpeeds().size(), 2u);
  // The value applied is the rounded one that the label promised, not the slider's 1.26.
  EXPECT_DOUBLE_EQ(playerSpeeds()[1], 1.3);
  EXPECT_EQ(vorna::store().state().video.speed, 1.3);
  EXPECT_EQ(control->entry()->text(), "1.3x");
  EXPECT_EQ(panel->valueText(), "1.3x");
}

TEST_F(ControlBarMenusTest, SpeedListOpensAboveTheEntryAndAChoiceClosesItAtOnce) {
  preparePlayer();
  auto* control = mount<vorna::Speed>();
  vorna::Popover* list = control->listPopover();
  enter(list);
  // Long enough for the opening animation to end, so the geometry read next is final.
  advance(300ms);
  ASSERT_TRUE(list->panel());
  const QRect panel = list->panel()->geometry();
  const QRect entry(control->mapTo(screen.get(), QPoint()), control->size());
  // Right edge 88 beyond the entry's, bottom edge 58 above the entry's bottom.
  EXPECT_EQ(panel.right(), entry.right() + 88);
  EXPECT_EQ(panel.bottom(), entry.bottom() - 58);
  // 256 is the full height, as the window of 678 leaves more than that.
  EXPECT_EQ(panel.size(), QSize(170, 256));

  // Only the selected row (1.0x) has the 16 % white background.
  const QImage picture = grab("speed_list");
  const auto rowColour = [&](int index) {
    vorna::MenuButton* row = control->list()->row(index);
    // 30 px from the right and 4 px below the top of the row, to hit its background and not its
    // text.
    const QPoint inRow = row->mapTo(screen.get(), QPoint(row->width() - 30, 4));
    return picture.pixelColor(inRow);
  };
  const int selected = rowColour(4).lightness();
  // The unselected rows are compared twice: clearly darker than the selected one, and alike among
  // themselves within 3. A highlight left on a wrong row would break the second check.
  for (int index : {0, 1, 2, 3}) {
    SCOPED_TRACE(index);
    EXPECT_GT(selected, rowColour(index).lightness() + 15);
    EXPECT_NEAR(rowColour(index).lightness(), rowColour(0).lightness(), 3);
  }
  EXPECT_NEAR(rowColour(5).lightness(), rowColour(0).lightness(), 3);

  // 2.0x under the pointer: the list closes at once, the entry reads 2.0x.
  enterPanel(list);
  click(control->list()->row(3));
  // No leave event was sent, so the pointer still counts as inside. The list closes because of the
  // choice and not because hovering ended.
  EXPECT_TRUE(list->hover());
  advance(300ms);
  EXPECT_DOUBLE_EQ(list->value(), 0.0);
  EXPECT_EQ(control->entry()->text(), "2.0x");
  EXPECT_EQ(control->selectedIndex(), 3);
  EXPECT_THAT(playerSpeeds(), ElementsAre(2.0));
  // A row reports "click", while the slider of the custom panel reports "custom" for the same
  // event.
  EXPECT_EQ(statData("speedplay")[0]["speed_type"], "click");
  const std::vector<Json> clicks = statData("player_speed_panel_click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]["speed_select"], "2.0x");
}

TEST_F(ControlBarMenusTest, SpeedStatisticsOfTheEntryAndTheRows) {
  // No player is prepared here, since the statistics do not depend on one.
  auto* control = mount<vorna::Speed>();
  click(control->entry());
  EXPECT_THAT(stats(), ElementsAre("fact.click player_speed"));
  forgetStats();
  vorna::Popover* list = control->listPopover();
  enter(list);
  advance(300ms);
  leave(list);
  // Hovering the entry reports the panel once, and entering the open panel reports it a second
  // time, so two exposures are expected.
  enterPanel(list);
  EXPECT_THAT(stats(),
              ElementsAre("fact.exposure player_speed_panel", "fact.exposure player_speed_panel"));
  forgetStats();
  click(control->list()->row(5));
  // The custom row changes no speed by itself, so no "speedplay" comes with its click.
  EXPECT_THAT(stats(), ElementsAre("fact.click player_speed_panel_click"));
  EXPECT_EQ(statData("player_speed_panel_click")[0]["speed_select"], "custom_speed");
}

TEST_F(ControlBarMenusTest, TheCustomRowSwapsToThePanelAndBackReopensTheListFor3s) {
  auto* control = mount<vorna::Speed>();
  vorna::Popover* list = control->listPopover();
  vorna::Popover* panel = control->panelPopover();
  enter(list);
  advance(300ms);
  enterPanel(list);
  click(control->list()->row(5));
  advance(300ms);
  EXPECT_TRUE(control->panelOpen());
  EXPECT_FALSE(control->listOpen());
  EXPECT_DOUBLE_EQ(list->value(), 0.0);
  EXPECT_DOUBLE_EQ(panel->value(), 1.0);
  // The panel at the list's height, right edge 160 right of the entry's
  // top-left corner.
  const QPoint corner = control->mapTo(screen.get(), QPoint());
  // QRect::right() is the last pixel inside, left + width - 1, so 1 is added before comparing it
  // with a point. Where two rectangles are compared, as in the list's test, the difference cancels
  // out.
  EXPECT_EQ(panel->panel()->geometry().right() + 1, corner.x() + 160);
  EXPECT_EQ(panel->panel()->geometry().bottom() + 1, corner.y() - 26);
  grab("speed_panel");

  // The list closed under the pointer, which is over the panel now.
  leavePanel(list);
  enterPanel(panel);
  // Lets the delay that follows a leave run out, so the list's own closing cannot mix with the
  // back action.
  advance(200ms);
  click(control->customize()->backButton());
  advance(300ms);
  EXPECT_FALSE(control->panelOpen());
  EXPECT_TRUE(control->listOpen());
  EXPECT_DOUBLE_EQ(list->value(), 1.0);
  EXPECT_DOUBLE_EQ(panel->value(), 0.0);
  // The list was reopened without the pointer on it, so no leave would ever close it. The timer
  // does that instead.
  EXPECT_TRUE(control->reCloseTimerActive());
  // Untouched, the list closes 3 s after the back action.
  advance(2400ms);
  // 300 ms passed after the back action and 2400 ms now, so 2.7 s: still open. The next 300 ms
  // reach the 3 s, and the 300 ms after that are for the closing animation.
  EXPECT_DOUBLE_EQ(list->value(), 1.0);
  advance(300ms);
  EXPECT_FALSE(control->listOpen());
  advance(300ms);
  EXPECT_DOUBLE_EQ(list->value(), 0.0);

  // Back again, then the pointer enters the list: it stays.
  click(control->list()->row(5));
  advance(300ms);
  click(control->customize()->backButton());
  click(control->customize()->backButton());  // a second back replaces the timer
  EXPECT_EQ(m_clock.pendingTimerCount() > 0, true);
  enterPanel(list);
  // Entering hands the closing back to hovering. The 5 s that follow are well past the 3 s, so a
  // timer still alive would show.
  EXPECT_FALSE(control->reCloseTimerActive());
  advance(5s);
  EXPECT_TRUE(control->listOpen());
  EXPECT_DOUBLE_EQ(list->value(), 1.0);
  leavePanel(list);
  // From here the usual rule applies, and the list closes 200 ms after the pointer has left.
  advance(200ms);
  EXPECT_FALSE(control->listOpen());
}

TEST_F(ControlBarMenusTest, DisposalCancelsAPendingReClose) {
  auto* control = mount<vorna::Speed>();
  click(control->list()->row(5));
  // Called directly, without the panel open, because just the pending timer matters here.
  control->back();
  ASSERT_TRUE(control->reCloseTimerActive());
  screen.reset();
  settle();
  advance(4s);  // nothing fires on a control that is gone
  // There is no state left to compare. The test passes when the 4 s, which go beyond the timer's 3
  // s, run without touching the destroyed control.
  SUCCEED();
}

TEST_F(ControlBarMenusTest, ALowWindowShortensTheListAndResizesScrollToTheRowAbove) {
  // Set before the mount, so the list is built for this window: 300 - 164 = 136.
  window->windowSize = {800, 300};
  setVideo(2.0, std::nullopt);
  auto* control = mount<vorna::Speed>();
  EXPECT_EQ(control->list()->height(), 136);
  ASSERT_EQ(control->selectedIndex(), 3);
  // In picture-in-picture resizes do not scroll.
  control->onWindowResized(true, window->windowSize);
  EXPECT_EQ(control->list()->scrollOffset(), 0);
  control->onWindowResized(false, window->windowSize);
  // The speed 2.0 is row 3, so row 2 comes to the top: (3 - 1) * 40 = 80, below the limit of 136.
  EXPECT_EQ(control->list()->scrollOffset(), 80);
  enter(control->listPopover());
  advance(300ms);
  grab("speed_list_low");
}

// --- Volume --------------------------------------------------------------

TEST_F(ControlBarMenusTest, WheelStepsOnTheButtonAndTheSliderClampAndOpenThePanel) {
  preparePlayer();
  struct Case {
    double start;
    QPoint angle;
    double expected;
    bool muted;
  };
  // The wheel rule seen through the real button. The last case turns sideways, so its vertical
  // delta is 0, and that counts as a step up from 50 to 55.
  const Case cases[] = {{3, {0, -120}, 0, true},
                        {3, {0, 120}, 8, false},
                        {98, {0, 120}, 100, false},
                        {100, {0, 120}, 100, false},
                        {50, {120, 0}, 55, false}};
  auto* control = mount<vorna::Volume>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.angle.x() << "," << c.angle.y());
    setVideo(std::nullopt, c.start);
    // Leaves just this case's call in the list, which is compared as a whole.
    m_script->clearCalls();
    wheel(control->button(), c.angle);
    EXPECT_EQ(vorna::store().state().video.volume, c.expected);
    EXPECT_THAT(playerVolumes(), ElementsAre(c.expected / 100));
    EXPECT_EQ(control->button()->icon().endsWith("video_paly_volume_mute.png"), c.muted);
    // A wheel step opens the panel without any hover event.
    EXPECT_TRUE(control->showFlag());
  }
  // Over the slider in the open panel as well.
  advance(300ms);
  ASSERT_TRUE(control->popover()->panel());
  setVideo(std::nullopt, 40);
  // The slider takes the same step of 5 as the button, so 40 becomes 35.
  wheel(control->panel()->slider(), {0, -120});
  EXPECT_EQ(vorna::store().state().video.volume, 35);
}

TEST_F(ControlBarMenusTest, AClickMutesAndRestoresAndThePanelShowsWholeNumbers) {
  preparePlayer();
  setVideo(std::nullopt, 40);
  auto* control = mount<vorna::Volume>();
  click(control->button());
  EXPECT_EQ(vorna::store().state().video.volume, 0);
  EXPECT_TRUE(control->button()->icon().endsWith("video_paly_volume_mute.png"));
  EXPECT_TRUE(control->showFlag());
  advance(300ms);
  EXPECT_DOUBLE_EQ(control->popover()->value(), 1.0);
  click(control->button());
  EXPECT_EQ(vorna::store().state().video.volume, 40);
  // The first click sends 0 and the second brings back the 40 from before it. Setting 40 at the
  // start went to the store alone, so it is not in the list.
  EXPECT_THAT(playerVolumes(), ElementsAre(0.0, 0.4));
  setVideo(std::nullopt, 37.9);
  // 37.9 is cut to 37, and it also places the thumb between the two points sampled below, at 15
  // and at 70.
  EXPECT_EQ(control->panel()->number(), "37");
  const QImage picture = grab("volume_panel");
  const QRect panel = control->popover()->panel()->geometry();
  const QRect button(control->button()->mapTo(screen.get(), QPoint()), control->button()->size());
  EXPECT_EQ(panel.size(), QSize(48, 164));
  EXPECT_EQ(panel.right(), button.right() + 10);
  EXPECT_EQ(panel.bottom(), button.bottom() - 58);
  // The blue part of the track below the thumb, none above it.
  vorna::MenuSlider* slider = control->panel()->slider();
  const QPoint origin = slider->mapTo(screen.get(), QPoint());
  const QColor below = picture.pixelColor(origin + slider->style().thumbCentre(15).toPoint());
  const QColor above = picture.pixelColor(origin + slider->style().thumbCentre(70).toPoint());
  // The two margins leave room for the backdrop, which is bluish itself and shines through the
  // panel.
  EXPECT_GT(below.blue(), below.red() + 100) << below.name().toStdString();
  EXPECT_LT(above.blue(), above.red() + 60) << above.name().toStdString();
}

TEST_F(ControlBarMenusTest, ADragReportsItsStartAndSetsEveryValue) {
  preparePlayer();
  setVideo(std::nullopt, 10);
  auto* control = mount<vorna::Volume>();
  enter(control->popover());
  advance(300ms);
  // Opening the panel by hover may have sent statistics, and the list below is exact.
  forgetStats();
  vorna::MenuSlider* slider = control->panel()->slider();
  mouse(slider, QEvent::MouseButtonPress, slider->style().thumbCentre(20));
  // Settling after each event keeps the steps apart, so that each value is seen to arrive on its
  // own.
  settle();
  mouse(slider, QEvent::MouseMove, slider->style().thumbCentre(50));
  settle();
  mouse(slider, QEvent::MouseMove, slider->style().thumbCentre(80));
  settle();
  mouse(slider, QEvent::MouseButtonRelease, slider->style().thumbCentre(80));
  settle();
  // The press applies its value at once and each move does the same, unlike the speed slider. The
  // release at 80 adds no further call.
  EXPECT_THAT(playerVolumes(), ElementsAre(0.2, 0.5, 0.8));
  EXPECT_EQ(vorna::store().state().video.volume, 80);
  // One "player_volume" marks the start of the drag. The three "adjust_volume" belong to the
  // values 20, 50 and 80.
  EXPECT_THAT(stats(), ElementsAre("fact.click player_volume", "fact.click adjust_volume",
                                   "fact.click adjust_volume", "fact.click adjust_volume"));
  EXPECT_TRUE(control->showFlag());
  // Away from button and panel for 200 ms: the panel closes, the flag drops.
  leavePanel(control->popover());
  // The flag drops after the 200 ms delay, before the panel has faded. The next 300 ms are for the
  // animation.
  advance(200ms);
  EXPECT_FALSE(control->showFlag());
  advance(300ms);
  EXPECT_DOUBLE_EQ(control->popover()->value(), 0.0);
}

TEST_F(ControlBarMenusTest, AVolumeChangeElsewhereClosesAPanelOpenedByHoverAlone) {
  preparePlayer();
  auto* control = mount<vorna::Volume>();
  enter(control->popover());
  advance(300ms);
  EXPECT_DOUBLE_EQ(control->popover()->value(), 1.0);
  // As the keyboard's volume key does.
  tulo::spawn(manager->handleVolume(55));
  advance(300ms);
  EXPECT_EQ(control->panel()->number(), "55");
  // No leave was sent, so the panel closed because of the change itself. Its number still followed
  // to 55.
  EXPECT_DOUBLE_EQ(control->popover()->value(), 0.0);
}

// --- Resolution ----------------------------------------------------------

// A resolution of the play information.
vorna::VideoList resolution(const char* code, const char* status, std::optional<std::string> url,
                            const char* format = nullptr) {
  Json json = {{"trans_status", status}};
  // Absent arguments leave their keys out instead of writing null, so a row without an address
  // looks as it would with no "video_info" in the answer.
  if (code) json["resolution"] = code;
  if (url) json["video_info"] = {{"url", *url}};
  if (format) json["supports_format"] = format;
  return vorna::VideoList::fromJson(json);
}

class ResolutionMenuTest : public ControlBarMenusTest {
 protected:
  void SetUp() override {
    ControlBarMenusTest::SetUp();
    // Read after the base SetUp, which installs the test environment. The renditions' addresses
    // start with it.
    base = app_test::CloudTestBase::cloud().baseUrl();
  }
  void setResolutions(std::vector<vorna::VideoList> rows, int defaultIdx) {
    vorna::UpdatePlayDataAction action;
    action.data = std::move(rows);
    action.defaultIdx = defaultIdx;
    // The test of the switch expects this value again as the cookie header of the new source.
    action.playCookies = "ck=1";
    vorna::store().dispatch(std::move(action));
    settle();
  }
  // The four rows most tests use: high plays, super transcodes, 2k failed,
  // low is ready.
  void setFour(int defaultIdx = 0) {
    setResolutions({resolution("high", "success", base + "/v_high.mp4"),
                    resolution("super", "transcoding", base + "/v_super.mp4"),
                    resolution("2k", "fail", std::nullopt),
                    resolution("low", "success", base + "/v_low.mp4", "hevc")},
                   defaultIdx);
  }
  // Goes through the controller's current player, so it follows a switch. It needs preparePlayer
  // first, as there is no check for a missing player.
  std::string playerUrl() const { return caspen->player()->videoSource().url; }
  std::vector<std::string> baseParams() {
    app_test::FakeDesktopHost::spin();
    std::vector<std::string> sent;
    for (const auto& message : host.messagesOf("base_req")) {
      // The parameters sit one level deeper, in the "data" of the request's own data. They are
      // returned as JSON text in the order sent.
      if (message.event() == "fact.baseParams") sent.push_back(message.data()["data"].dump());
    }
    return sent;
  }

  std::string base;
};

TEST_F(ResolutionMenuTest, TheEntryNeedsTwoResolutionsAndNamesThePlayingOne) {
  setResolutions({resolution("high", "success", base + "/a.mp4")}, 0);
  auto* entry = mount<vorna::ResolutionEntry>();
  // With one resolution there is nothing to choose, so the entry takes no room at all and its list
  // stays empty.
  EXPECT_EQ(entry->size(), QSize(0, 0));
  EXPECT_EQ(entry->list()->rowCount(), 0);
  EXPECT_TRUE(entry->popover()->isHidden());

  // The entry is already mounted, so this also shows that it grows when a second resolution
  // arrives later.
  setFour(3);
  EXPECT_EQ(entry->size(), QSize(46, 32));
  EXPECT_EQ(entry->label()->text(), QString::fromUtf8("流畅"));
  ASSERT_EQ(entry->list()->rowCount(), 4);
  EXPECT_EQ(entry->list()->row(1)->text(), QString::fromUtf8("超清"));
  EXPECT_TRUE(entry->list()->row(3)->selected());
  // Four rows of 40 px and 8 px more give a height of 168.
  EXPECT_EQ(entry->list()->size(), QSize(160, 4 * 40 + 8));

  // A code outside the table: "画质" on the entry and on its row.
  setResolutions({resolution("8k", "success", base + "/8k.mp4"),
                  resolution("high", "success", base + "/a.mp4")},
                 0);
  EXPECT_EQ(entry->label()->text(), QString::fromUtf8("画质"));
  EXPECT_EQ(entry->list()->row(0)->text(), QString::fromUtf8("画质"));
  EXPECT_EQ(entry->list()->rowCount(), 2);
}

TEST_F(ResolutionMenuTest, RefusedRowsReportThenToastAndKeepTheSelection) {
  preparePlayer();
  setFour();
  auto* entry = mount<vorna::ResolutionEntry>();
  enter(entry->popover());
  advance(300ms);
  grab("resolution_list");
  forgetStats();
  // The selected row: nothing at all.
  click(entry->list()->row(0));
  // Row 0 already plays, so the click ends before the report.
  EXPECT_TRUE(stats().empty());

  struct Case {
    int row;
    const char* label;
    const char* toast;
  };
  for (const Case& c :
       {Case{1, "超清", "视频正在转码中,请稍后再试"}, Case{2, "2K", "转码失败，无法播放"}}) {
    SCOPED_TRACE(c.row);
    forgetStats();
    click(entry->list()->row(c.row));
    // The refusal comes after the report: the click is counted, then the toast explains it, and
    // the index, the selected row and the player's address stay as they were.
    EXPECT_THAT(stats(), ElementsAre("fact.click player_quality_panel_click"));
    EXPECT_EQ(statData("player_quality_panel_click")[0]["video_quality"], c.label);
    EXPECT_EQ(vorna::Toast::message(), QString::fromUtf8(c.toast));
    EXPECT_EQ(vorna::store().state().video.defaultIdx, 0);
    EXPECT_TRUE(entry->list()->row(0)->selected());
    EXPECT_EQ(playerUrl(), "http://127.0.0.1/a.mp4");
  }
}

TEST_F(ResolutionMenuTest, AGoodRowSwitchesThePlayerInPlace) {
  preparePlayer();
  setFour();
  auto* entry = mount<vorna::ResolutionEntry>();
  forgetStats();
  click(entry->list()->row(3));
  // The switch opens a new source in the same player, which has to announce itself as ready again
  // before the new index is expected in the store.
  sendNative(player->controller(),
             {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
  settle();
  EXPECT_EQ(stats().front(), "fact.click player_quality_panel_click");
  EXPECT_EQ(statData("player_quality_panel_click")[0]["video_quality"], "流畅");
  const std::vector<std::string> params = baseParams();
  // At least two, since more parameters may follow. The first two are checked by position, as
  // their order matters.
  ASSERT_GE(params.size(), 2u);
  EXPECT_EQ(params[0], R"({"b_from":"103005"})");
  EXPECT_EQ(params[1], R"({"quality":"low","quality_status":"success"})");
  EXPECT_EQ(playerUrl(), base + "/v_low.mp4");
  const auto& headers = caspen->player()->videoSource().headers;
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->at("cookie"), "ck=1");
  EXPECT_EQ(headers->at("referer"), vorna::Config::vornaUrl());
  // The index moves to 3 together with the address, so the entry's label and the selected row
  // follow from the store.
  EXPECT_EQ(vorna::store().state().video.defaultIdx, 3);
  EXPECT_TRUE(entry->list()->row(3)->selected());
  EXPECT_FALSE(entry->list()->row(0)->selected());
  EXPECT_EQ(entry->label()->text(), QString::fromUtf8("流畅"));
}

// While the rendition picked last is loading, another pick waits (nothing
// is sent, nothing switches); a rendition whose player failed is not
// loading, and a pick switches away from it.
TEST_F(ResolutionMenuTest, APickWaitsWhileARenditionLoadsButLeavesOneThatFailed) {
  struct Case {
    const char* name;
    bool fails;  // the native player fails on the rendition picked first
  };
  for (const Case& c : {Case{"loading", false}, Case{"failed", true}}) {
    SCOPED_TRACE(c.name);
    // Runs in each round, so the second case starts with a prepared player again and not with the
    // rendition left loading by the first.
    preparePlayer();
    setResolutions({resolution("super", "success", base + "/v_super.mp4"),
                    resolution("normal", "success", base + "/v_normal.mp4"),
                    resolution("high", "success", base + "/v_high.mp4")},
                   0);
    auto* entry = mount<vorna::ResolutionEntry>();
    click(entry->list()->row(2));
    ASSERT_EQ(playerUrl(), base + "/v_high.mp4");
    // The address has changed, but no "initialized" was sent for it. This is the loading state in
    // which a further pick has to wait.
    ASSERT_FALSE(manager->isPrepared());
    if (c.fails) {
      // The player fails, and the store holds the failure as the manager's
      // error handler puts it there.
      vorna::UpdateVideoLoadingStatusAction failed;
      failed.errorCode = -13;
      failed.isLoading = false;
      vorna::store().dispatch(failed);
      sendNative(player->controller(), {{"event", "onError"}, {"extra", -13}});
      settle();
      // A failure does not put the selection back: row 2 stays the current one, and the next pick
      // starts from there.
      ASSERT_EQ(vorna::store().state().video.defaultIdx, 2);
    }
    forgetStats();
    click(entry->list()->row(1));
    if (c.fails) {
      EXPECT_THAT(stats(), testing::Contains("fact.click player_quality_panel_click"));
      EXPECT_EQ(playerUrl(), base + "/v_normal.mp4");
      // The second rendition becomes ready, which completes the switch to row 1.
      sendNative(player->controller(),
                 {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
      settle();
      EXPECT_EQ(vorna::store().state().video.defaultIdx, 1);
      EXPECT_TRUE(entry->list()->row(1)->selected());
    } else {
      // A pick made while loading is not even reported, unlike a row refused for its status.
      EXPECT_TRUE(statData("player_quality_panel_click").empty());
      EXPECT_EQ(playerUrl(), base + "/v_high.mp4");
    }
    // The entry goes before the next round prepares its player and changes the resolutions.
    screen.reset();
    settle();
  }
}

TEST_F(ResolutionMenuTest, ARowWithoutAnAddressOrAPlayerNotPreparedSwitchesNothing) {
  setResolutions({resolution("high", "success", base + "/v_high.mp4"),
                  resolution("low", "success", std::nullopt)},
                 0);
  auto* entry = mount<vorna::ResolutionEntry>();
  // Before the player is prepared a click is ignored without a word.
  click(entry->list()->row(1));
  EXPECT_TRUE(statData("player_quality_panel_click").empty());

  preparePlayer();
  click(entry->list()->row(1));
  // The same click is now reported. The count is taken from the start of the test, so it also
  // proves that the first click sent nothing.
  EXPECT_EQ(statData("player_quality_panel_click").size(), 1u);
  advance(300ms);
  EXPECT_TRUE(vorna::vnToast().widget()->shown());
  EXPECT_EQ(vorna::vnToast().widget()->text(), QString::fromUtf8("获取播放地址失败"));
  EXPECT_EQ(playerUrl(), "http://127.0.0.1/a.mp4");
  EXPECT_EQ(vorna::store().state().video.defaultIdx, 0);
  // The address is checked before any parameters are sent, so a row with status "success" but no
  // address leaves no trace beyond the click and the toast.
  EXPECT_TRUE(baseParams().empty());
}

TEST_F(ResolutionMenuTest, HoverReportsAndHoldsTheToolbarAndAClickOnlyItsStatistic) {
  setFour();
  auto* entry = mount<vorna::ResolutionEntry>();
  forgetStats();
  click(entry->label());
  // The click reports itself and no panel exposure, so it does not open the list.
  EXPECT_THAT(stats(), ElementsAre("fact.click player_quality"));
  forgetStats();
  enter(entry->popover());
  advance(300ms);
  enterPanel(entry->popover());
  EXPECT_THAT(stats(), ElementsAre("fact.exposure player_quality_panel",
                                   "fact.exposure player_quality_panel"));
  // While the pointer is in the panel the idle timer does not run, so the toolbar cannot be hidden
  // from under the open list.
  EXPECT_FALSE(vorna::useIdle().timerActive());
  const QRect panel = entry->popover()->panel()->geometry();
  const QRect label(entry->mapTo(screen.get(), QPoint()), entry->size());
  EXPECT_EQ(panel.right(), label.right() + 40);
  EXPECT_EQ(panel.bottom(), label.bottom() - 58);
}

// --- Settings ------------------------------------------------------------

TEST_F(ControlBarMenusTest, TheSwitchStoresAndReportsEachTurn) {
  auto* entry = mount<vorna::SettingEntry>();
  EXPECT_THAT(stats(), ElementsAre("fact.exposure set"));
  vorna::SettingPanel* panel = entry->panel();
  settle();
  // The preferences start empty, so the panel must show the default of a new settings object.
  const bool stored = vorna::VideoUserSetting{}.autoPlayNextSeries;
  EXPECT_EQ(panel->autoPlay.value(), stored);
  forgetStats();
  struct Case {
    bool value;
    const char* status;
  };
  for (const Case& c : {Case{true, "open"}, Case{false, "close"}, Case{true, "open"}}) {
    SCOPED_TRACE(c.status);
    // If the toggle already has the wanted value it is turned away first, so the click that
    // follows is a real change to it. That extra turn reports too, which is why the last statistic
    // is read below.
    if (panel->item()->toggle()->value() == c.value) click(panel->item()->toggle());
    click(panel->item()->toggle());
    ASSERT_EQ(panel->autoPlay.value(), c.value);
    EXPECT_EQ(panel->item()->toggle()->value(), c.value);
    // The value is checked in three places after each turn: the manager's settings, the saved JSON
    // under the user's key, and the statistic.
    auto setting = run(manager->settingManager()->setting());
    EXPECT_EQ((*setting->value)->autoPlayNextSeries, c.value);
    const auto saved =
        run(vorna::SharedPreferencesHelper::instance().get<std::string>("u1-user-setting"));
    EXPECT_EQ(Json::parse(std::get<std::string>(*saved->value))["autoPlayNextSeries"], c.value);
    const Json sent = statData("player_autoplay").back();
    EXPECT_EQ(sent["status"], c.status);
    EXPECT_EQ(sent["c"], "player");
    EXPECT_EQ(sent["d"], "autoplay");
  }
}

TEST_F(ControlBarMenusTest, EachHoverReportsTheStoredValueAndAClickOnlyItsStatistic) {
  auto* entry = mount<vorna::SettingEntry>();
  forgetStats();
  std::vector<bool> expected;
  // False comes twice in a row, so a hover must report even when the value has not changed since
  // the last one.
  for (bool value : {true, false, false}) {
    auto setting = run(manager->settingManager()->setting());
    (*setting->value)->autoPlayNextSeries = value;
    enter(entry->popover());
    advance(300ms);
    leave(entry->popover());
    // Time enough for the panel to close again, so that the next enter is a new hover.
    advance(500ms);
    expected.push_back(value);
  }
  std::vector<bool> reported;
  // Reported and expected values are compared as whole lists, so a hover that reports twice or not
  // at all fails as well.
  for (const Json& data : statData("set_panel")) reported.push_back(data["autoplay_status"]);
  EXPECT_EQ(reported, expected);

  forgetStats();
  click(entry->button());
  advance(500ms);
  EXPECT_THAT(stats(), ElementsAre("fact.click player_set_autoplay"));
  // A click reports without opening the panel. Just the hover that follows does.
  EXPECT_DOUBLE_EQ(entry->popover()->value(), 0.0);

  enter(entry->popover());
  advance(300ms);
  grab("setting_panel");
  const QRect panel = entry->popover()->panel()->geometry();
  const QRect button(entry->button()->mapTo(screen.get(), QPoint()), entry->button()->size());
  EXPECT_EQ(panel.right(), button.right() + 70);
  EXPECT_EQ(panel.bottom(), button.bottom() - 58);
}

}  // namespace
