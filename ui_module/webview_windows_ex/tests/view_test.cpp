// The Webview view: pointer, wheel and trackpad input, the surface report
// and what it draws, on the offscreen platform.
#include <QMouseEvent>
#include <QWheelEvent>

#include "tulo/ui/texture_view.h"
#include "webview_fixture.h"
#include "webview_windows_ex/webview.h"

namespace webview_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tulo::EncodableList;
using tulo::EncodableMap;
using tulo::EncodableValue;
using webview_windows_ex::Webview;

class ViewTest : public WebviewFixture {
 protected:
  // The base SetUp comes first, since it registers the plugin that initialized() calls. The
  // controller must be initialised before the Webview is built, because the constructor creates
  // the texture view only then. Showing and pumping lets the reports of the first resize and paint
  // go out, and clearCalls drops them, so tests start with an empty record.
  void SetUp() override {
    WebviewFixture::SetUp();
    m_controller = initialized();
    m_view = std::make_unique<Webview>(m_controller);
    m_view->resize(200, 100);
    m_view->show();
    pump();
    m_script->clearCalls();
  }

  // The arguments of the calls of `method` on the view's channel.
  std::vector<EncodableValue> argumentsOf(const std::string& method) const {
    std::vector<EncodableValue> found;
    for (const auto& call : m_script->callsOf(method)) found.push_back(call.arguments);
    return found;
  }
  // Sends the event straight to the widget and pumps, so the tasks spawned by the handler have run
  // when the test looks at the script.
  void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF at) {
    QMouseEvent event(type, at, m_view->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view.get(), &event);
    pump();
  }
  void wheel(QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase) {
    QWheelEvent event(QPointF(5, 5), m_view->mapToGlobal(QPointF(5, 5)), pixelDelta, angleDelta,
                      Qt::NoButton, Qt::NoModifier, phase, false);
    QCoreApplication::sendEvent(m_view.get(), &event);
    pump();
  }

  // Declared before m_view, so the view is destroyed first and the controller after it.
  std::shared_ptr<webview_windows_ex::WebviewController> m_controller;
  std::unique_ptr<Webview> m_view;
};

// A press also reports the surface, but argumentsOf looks at setPointerButton alone. The left
// release finds no stored press for its pointer, so the list holds just two entries.
TEST_F(ViewTest, ARightButtonPressAndReleaseSendTheSecondaryButton) {
  mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {5, 5});
  mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {5, 5});
  // A release without its press sends nothing.
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {5, 5});
  EXPECT_THAT(
      argumentsOf("setPointerButton"),
      ElementsAre(EncodableValue(EncodableMap{{"button", std::int32_t{2}}, {"isDown", true}}),
                  EncodableValue(EncodableMap{{"button", std::int32_t{2}}, {"isDown", false}})));
}

// The pan (10, 1) has a dominant x, as 10 > 5 * 1, so y becomes 0 and x goes out negated. In (4,
// 3) neither exceeds five times the other, so both stay. The wheel row has no scroll phase, and
// its angle arrives unchanged because it is negated twice.
TEST_F(ViewTest, WheelAndTrackpadDeltasAreSentAsTheNativeViewTakesThem) {
  const struct {
    QPoint pixelDelta;
    QPoint angleDelta;
    Qt::ScrollPhase phase;
    EncodableList sent;
  } cases[] = {
      {{10, 1}, {}, Qt::ScrollUpdate, {-10.0, 0.0}},
      {{1, 10}, {}, Qt::ScrollUpdate, {0.0, 10.0}},
      {{4, 3}, {}, Qt::ScrollUpdate, {-4.0, 3.0}},
      // The toolkit's scroll delta (5, 120) is the angle (-5, -120).
      {{}, {-5, -120}, Qt::NoScrollPhase, {-5.0, -120.0}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::PrintToString(row.sent));
    m_script->clearCalls();
    wheel(row.pixelDelta, row.angleDelta, row.phase);
    EXPECT_THAT(argumentsOf("setScrollDelta"), ElementsAre(EncodableValue(row.sent)));
  }
}

TEST_F(ViewTest, AHoverSendsTheCursorPositionAndAResizeTheSurface) {
  mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {12, 7});
  EXPECT_THAT(argumentsOf("setCursorPos"), ElementsAre(EncodableValue(EncodableList{12.0, 7.0})));

  m_script->clearCalls();
  m_view->resize(300, 120);
  pump();
  const double ratio = m_view->devicePixelRatioF();
  const QPointF origin = m_view->mapToGlobal(QPointF(0, 0));
  // The offset goes before the size, and one pair is expected: the report made on the first paint
  // was already spent in SetUp.
  EXPECT_THAT(m_script->methods(), ElementsAre("setOffset", "setSize"));
  EXPECT_THAT(argumentsOf("setOffset"),
              ElementsAre(EncodableValue(EncodableList{origin.x(), origin.y(), ratio})));
  EXPECT_THAT(argumentsOf("setSize"),
              ElementsAre(EncodableValue(EncodableList{300.0, 120.0, ratio})));
}

// An uninitialised view has no texture child, so the middle pixel shows the plain window colour.
// The second view is built after initialize and shows the script's frame colour at the same pixel.
TEST_F(ViewTest, NothingIsDrawnBeforeInitialisationAndTheFrameAfterwards) {
  auto fresh = webview_windows_ex::WebviewController::create();
  Webview empty(fresh);
  empty.resize(40, 30);
  EXPECT_EQ(empty.textureView(), nullptr);
  const QImage blank = empty.grab().toImage();
  EXPECT_EQ(blank.pixelColor(20, 15), empty.palette().color(QPalette::Window))
      << "drew before initialisation";

  m_script->setFrameColor(0, 200, 0);
  auto controller = initialized();
  Webview shown(controller);
  shown.resize(40, 30);
  ASSERT_NE(shown.textureView(), nullptr);
  EXPECT_EQ(shown.textureView()->filterQuality(), tulo::ui::TextureView::FilterQuality::None);
  const QImage frame = shown.grab().toImage();
  EXPECT_EQ(frame.pixelColor(20, 15), QColor(0, 200, 0));
}

}  // namespace
}  // namespace webview_test
