/*
 * Lets the UI module control the top-level window that holds the engine's view, and reports back
 * what happens to that window. A call on the method channel is looked up by name in a static
 * table, and the handler found there gets the plugin, the window and the arguments and answers
 * through the result. Handlers that need state beyond the widget, such as the close veto or a
 * running animation, go through the plugin object. In the other direction an event filter turns Qt
 * events into calls on the same channel. window() installs that filter when handle() looks up the
 * target, so events flow only once window() has run.
 */
#include "engine_plugins/window_manager_plugin.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <cmath>

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "method_table.h"
#include "tulo/engine.h"
#include "tulo/event_loop.h"

namespace engine_plugins {

using namespace window_manager;
using internal::boolArg;
using internal::numberArg;
using internal::textArg;

namespace {

using Handler = WindowManagerPlugin::Handler;

// Changes one window flag. A window that has its native window gets the new
// flags on that window in place: the widget's own change of flags would
// re-create the native window, and a re-created translucent window is never
// painted again (the screen stays black where it is). Before the native
// window exists the widget's flags are set as usual; that hides a top-level
// widget, which is shown again when it was visible.
void setFlag(QWidget& window, Qt::WindowType flag, bool on) {
  // A flag that already has the wanted value needs no work, which spares a visible window the hide
  // and show of the slow path below.
  if (window.windowFlags().testFlag(flag) == on) return;
  Qt::WindowFlags flags = window.windowFlags();
  flags.setFlag(flag, on);
  if (QWindow* handle = window.isWindow() ? window.windowHandle() : nullptr) {
    // overrideWindowFlags() only records the flags in the widget and the next call changes the
    // native window. Both are needed: without the record windowFlags() would keep the old value,
    // and the early return above and the always-on-top query would go by it.
    window.overrideWindowFlags(flags);
    handle->setFlags(flags);
    return;
  }
  // Read before the flag changes, because afterwards a top-level widget is already hidden and
  // would not be shown again.
  const bool visible = window.isVisible();
  window.setWindowFlag(flag, on);
  if (visible) window.show();
}

// Falls back to the primary screen, and still gives null when the application has no screen at
// all, so callers check the result.
QScreen* screenOf(QWidget& window) {
  QScreen* screen = window.screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

// Steps of an animated move and the time between them.
constexpr int kAnimationSteps = 10;
// With 10 steps of 16 ms an animated move takes about 160 ms.
constexpr std::chrono::milliseconds kAnimationInterval(16);

// The window's geometry once it is placed inside its screen's available area.
QRect alignedGeometry(QWidget& window, const std::string& alignment) {
  const QScreen* screen = screenOf(window);
  if (!screen) return window.geometry();
  const QRect area = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  const QPoint before = frame.topLeft();
  // Anything other than bottom right is treated as centre here and in align(); setAlignment()
  // refuses unknown names before they get this far.
  if (alignment == kAlignBottomRight) {
    frame.moveBottomRight(area.bottomRight());
  } else {
    frame.moveCenter(area.center());
  }
  // The frame includes title bar and borders, but setGeometry() takes the area inside them, so the
  // frame is aligned first and its shift is then applied to the inner area. With the frame at
  // (100, 100), the inner area at (108, 130) and the aligned frame at (500, 300), the shift is
  // (400, 200) and the result starts at (508, 330).
  return window.geometry().translated(frame.topLeft() - before);
}

// Moves the window inside its screen's available area.
void align(QWidget& window, const std::string& alignment) {
  const QScreen* screen = screenOf(window);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  if (alignment == kAlignBottomRight) {
    frame.moveBottomRight(area.bottomRight());
  } else {
    frame.moveCenter(area.center());
  }
  // For a top-level window move() places the frame, so the frame's corner is passed as it is,
  // without the conversion alignedGeometry() needs.
  window.move(frame.topLeft());
}

// Gives a size only when both numbers are there; one alone counts as no size. Fractions go to the
// nearest whole pixel, so a width of 799.6 becomes 800.
std::optional<QSize> sizeArg(const tulo::EncodableValue& args) {
  const auto width = numberArg(args, kArgWidth);
  const auto height = numberArg(args, kArgHeight);
  if (!width || !height) return std::nullopt;
  return QSize(static_cast<int>(std::lround(*width)), static_cast<int>(std::lround(*height)));
}

// Needs both coordinates, as sizeArg() needs both sides. Negative values are valid, since a screen
// left of or above the primary one has them; -10.6 becomes -11.
std::optional<QPoint> pointArg(const tulo::EncodableValue& args) {
  const auto x = numberArg(args, kArgX);
  const auto y = numberArg(args, kArgY);
  if (!x || !y) return std::nullopt;
  return QPoint(static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)));
}

tulo::EncodableValue sizeMap(const QSize& size) {
  return tulo::EncodableMap{{kArgWidth, size.width()}, {kArgHeight, size.height()}};
}

void badArguments(tulo::MethodResult& result, const char* what) {
  result.error(kErrorBadArguments, what);
}

// A handler that needs a flag argument `key` and applies it.
Handler withFlag(const char* key, void (*apply)(WindowManagerPlugin&, QWidget&, bool)) {
  // The key is captured as a bare pointer, so its text must live as long as the handler, which
  // sits in a static table.
  return [key, apply](WindowManagerPlugin& self, QWidget& window, const tulo::EncodableValue& args,
                      tulo::MethodResult& result) {
    const auto on = boolArg(args, key);
    // Without a usable flag the error carries the key as its message, and the window is left
    // untouched.
    if (!on) return badArguments(result, key);
    apply(self, window, *on);
    result.success();
  };
}

// A handler that answers a query of the window.
template <class Query>
Handler answer(Query query) {
  // The query's return value goes straight to success(), so a query must return something that
  // converts to an encodable value.
  return [query](WindowManagerPlugin& self, QWidget& window, const tulo::EncodableValue&,
                 tulo::MethodResult& result) { result.success(query(self, window)); };
}

// A handler that runs an action and answers success.
Handler action(void (*run)(QWidget&)) {
  return [run](WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue&,
               tulo::MethodResult& result) {
    run(window);
    result.success();
  };
}

// showNormal() also makes a hidden window visible, so a window already in its normal state is left
// alone.
void leaveSpecialStates(QWidget& window) {
  if (window.isFullScreen() || window.isMaximized() || window.isMinimized()) window.showNormal();
}

void waitUntilReadyToShow(WindowManagerPlugin& self, QWidget& window,
                          const tulo::EncodableValue& args, tulo::MethodResult& result) {
  // Comes before the resize, so that the new size applies to a normal window and not to one that
  // fills the screen or is minimized.
  leaveSpecialStates(window);
  // Each option is optional: one that is missing leaves that side of the window as it is, and the
  // call still answers success.
  if (const auto size = sizeArg(args)) window.resize(*size);
  if (const auto hidden = boolArg(args, kArgTitleBarHidden))
    setFlag(window, Qt::FramelessWindowHint, *hidden);
  if (const auto transparent = boolArg(args, kArgTransparentBackground)) {
    window.setAttribute(Qt::WA_TranslucentBackground, *transparent);
  }
  if (const auto skip = boolArg(args, kArgSkipTaskbar)) self.setSkipTaskbar(*skip);
  // Centering comes last because align() measures the frame, which the size and the title bar
  // affect. Centred at a width of 400 and then widened to 800, the window would sit 200 pixels too
  // far to the right.
  if (boolArg(args, kArgCenter).value_or(false)) align(window, kAlignCenter);
  result.success();
}

void setOpacity(WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue& args,
                tulo::MethodResult& result) {
  const auto opacity = numberArg(args, kArgOpacity);
  if (!opacity) return badArguments(result, kArgOpacity);
  // Qt limits the value to the range 0.0 to 1.0, so 1.7 has the same effect as 1.0 and is not
  // answered with an error.
  window.setWindowOpacity(*opacity);
  result.success();
}

void setTitle(WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue& args,
              tulo::MethodResult& result) {
  const std::string* title = textArg(args, kArgTitle);
  if (!title) return badArguments(result, kArgTitle);
  window.setWindowTitle(QString::fromStdString(*title));
  result.success();
}

Handler sizeSetter(void (*apply)(QWidget&, const QSize&)) {
  return [apply](WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue& args,
                 tulo::MethodResult& result) {
    const auto size = sizeArg(args);
    if (!size) return badArguments(result, "width, height");
    apply(window, *size);
    result.success();
  };
}

void setBounds(WindowManagerPlugin& self, QWidget& window, const tulo::EncodableValue& args,
               tulo::MethodResult& result) {
  // Both parts are read before anything is changed, so a call that lacks one of the four numbers
  // does not move the window halfway.
  const auto origin = pointArg(args);
  const auto size = sizeArg(args);
  if (!origin || !size) return badArguments(result, "x, y, width, height");
  self.moveWindow(window, QRect(*origin, *size), boolArg(args, kArgAnimate).value_or(false));
  result.success();
}

void getBounds(WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue&,
               tulo::MethodResult& result) {
  // Uses geometry(), which leaves out the frame, to match the setGeometry() behind setBounds().
  // Bounds read here can be passed back unchanged; with the frame's position the window would
  // creep by the title bar's height on each round.
  const QRect bounds = window.geometry();
  result.success(tulo::EncodableMap{{kArgX, bounds.x()},
                                    {kArgY, bounds.y()},
                                    {kArgWidth, bounds.width()},
                                    {kArgHeight, bounds.height()}});
}

void setAlignment(WindowManagerPlugin& self, QWidget& window, const tulo::EncodableValue& args,
                  tulo::MethodResult& result) {
  const std::string* alignment = textArg(args, kArgAlignment);
  // The check is needed because the alignment functions would quietly centre the window for an
  // unknown name.
  if (!alignment || (*alignment != kAlignCenter && *alignment != kAlignBottomRight)) {
    return badArguments(result, kArgAlignment);
  }
  if (boolArg(args, kArgAnimate).value_or(false)) {
    self.moveWindow(window, alignedGeometry(window, *alignment), true);
  } else {
    align(window, *alignment);
  }
  result.success();
}

// The answer goes first; the window closes on the next turn of the event
// loop, because closing it may shut the engine down, plugin included.
void close(WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue&,
           tulo::MethodResult& result) {
  result.success();
  tulo::postTask(&window, [target = &window] { target->close(); });
}

void startDragging(WindowManagerPlugin&, QWidget& window, const tulo::EncodableValue&,
                   tulo::MethodResult& result) {
  // A window without a native handle cannot be dragged yet and is skipped. The outcome of
  // startSystemMove() is not looked at, so success means that the call was handled, not that a
  // drag began.
  if (QWindow* handle = window.windowHandle()) handle->startSystemMove();
  result.success();
}

const internal::MethodTable<Handler>& methods() {
  // Built once, on the first call, and shared by all plugin objects. Handlers must therefore keep
  // no state of their own; what belongs to one engine is reached through the plugin and window
  // they are given.
  static const internal::MethodTable<Handler> table{
      {kEnsureInitialized, answer([](auto&, QWidget&) { return tulo::EncodableValue(); })},
      {kWaitUntilReadyToShow, waitUntilReadyToShow},
      {kShow, action([](QWidget& w) { w.show(); })},
      {kHide, action([](QWidget& w) { w.hide(); })},
      {kFocus, action([](QWidget& w) {
         // raise() changes the stacking order and activateWindow() asks for the keyboard focus.
         w.raise();
         w.activateWindow();
       })},
      {kClose, close},
      {kIsVisible, answer([](auto&, QWidget& w) { return w.isVisible(); })},
      {kIsFocused, answer([](auto&, QWidget& w) { return w.isActiveWindow(); })},
      {kSetPreventClose, withFlag(kArgIsPreventClose,
                                  [](auto& self, QWidget&, bool on) { self.setPreventClose(on); })},
      {kIsPreventClose, answer([](auto& self, QWidget&) { return self.preventClose(); })},
      {kMaximize, action([](QWidget& w) { w.showMaximized(); })},
      {kUnmaximize, action([](QWidget& w) {
         // showNormal() would also end full screen, so it runs only for a window that is
         // maximized.
         if (w.isMaximized()) w.showNormal();
       })},
      {kIsMaximized, answer([](auto&, QWidget& w) { return w.isMaximized(); })},
      {kMinimize, action([](QWidget& w) { w.showMinimized(); })},
      {kIsMinimized, answer([](auto&, QWidget& w) { return w.isMinimized(); })},
      {kRestore, action([](QWidget& w) {
         // The guard keeps a restore from shrinking a window that is maximized or full screen but
         // not minimized.
         if (w.isMinimized()) w.showNormal();
       })},
      {kSetFullScreen,
       withFlag(kArgIsFullScreen,
                [](auto&, QWidget& w, bool on) { on ? w.showFullScreen() : w.showNormal(); })},
      {kIsFullScreen, answer([](auto&, QWidget& w) { return w.isFullScreen(); })},
      {kSetAlwaysOnTop,
       withFlag(kArgIsAlwaysOnTop,
                [](auto&, QWidget& w, bool on) { setFlag(w, Qt::WindowStaysOnTopHint, on); })},
      {kIsAlwaysOnTop, answer([](auto&, QWidget& w) {
         return w.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
       })},
      {kSetAlwaysOnBottom,
       withFlag(kArgIsAlwaysOnBottom,
                [](auto&, QWidget& w, bool on) { setFlag(w, Qt::WindowStaysOnBottomHint, on); })},
      {kSetSkipTaskbar,
       withFlag(kArgIsSkipTaskbar, [](auto& self, QWidget&, bool on) { self.setSkipTaskbar(on); })},
      {kIsSkipTaskbar, answer([](auto& self, QWidget&) { return self.skipTaskbar(); })},
      {kSetHasShadow,
       withFlag(kArgHasShadow,
                [](auto&, QWidget& w, bool on) { setFlag(w, Qt::NoDropShadowWindowHint, !on); })},
      {kSetOpacity, setOpacity},
      {kGetOpacity, answer([](auto&, QWidget& w) { return w.windowOpacity(); })},
      {kSetTitle, setTitle},
      {kGetTitle, answer([](auto&, QWidget& w) { return w.windowTitle().toStdString(); })},
      {kSetMinimumSize, sizeSetter([](QWidget& w, const QSize& s) { w.setMinimumSize(s); })},
      {kSetMaximumSize, sizeSetter([](QWidget& w, const QSize& s) { w.setMaximumSize(s); })},
      {kSetSize, sizeSetter([](QWidget& w, const QSize& s) { w.resize(s); })},
      {kGetSize, answer([](auto&, QWidget& w) { return sizeMap(w.size()); })},
      {kSetBounds, setBounds},
      {kGetBounds, getBounds},
      {kCenter, action([](QWidget& w) { align(w, kAlignCenter); })},
      {kSetAlignment, setAlignment},
      {kStartDragging, startDragging},
  };
  return table;
}

}  // namespace

void WindowManagerPlugin::registerWithRegistrar(tulo::PluginRegistrar& registrar) {
  // The registrar takes ownership, so the plugin lives until the registrar drops it.
  registrar.addPlugin(
      std::make_unique<WindowManagerPlugin>(registrar.messenger(), registrar.view()));
}

WindowManagerPlugin::WindowManagerPlugin(tulo::BinaryMessenger& messenger, QWidget* view)
    : m_channel(messenger, kChannel), m_view(view) {
  // The handler captures this object, which is why the destructor has to take it off the channel
  // again.
  m_channel.setMethodCallHandler(
      [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
        handle(call, std::move(result));
      });
}

WindowManagerPlugin::~WindowManagerPlugin() {
  // Cleared first, so that a message arriving later cannot reach a destroyed plugin.
  m_channel.setMethodCallHandler({});
  if (m_watched) m_watched->removeEventFilter(this);
}

void WindowManagerPlugin::handle(const tulo::MethodCall& call,
                                 std::unique_ptr<tulo::MethodResult> result) {
  const auto& table = methods();
  // The method name is checked before the window is looked up, so an unknown method answers
  // not-implemented even when the engine has no window.
  const auto it = table.find(call.method);
  if (it == table.end()) {
    result->notImplemented();
    return;
  }
  QWidget* target = window();
  if (!target) {
    result->error(kErrorNoWindow, "the engine has no window");
    return;
  }
  // The result is owned by this function and destroyed when it returns, so a handler must answer
  // before it returns and may not keep the reference.
  it->second(*this, *target, call.arguments, *result);
}

void WindowManagerPlugin::moveWindow(QWidget& window, const QRect& target, bool animate) {
  // Stops a running animation on both paths; otherwise its next step would pull the window back
  // towards the older target.
  m_animation.cancel();
  if (!animate) {
    window.setGeometry(target);
    return;
  }
  m_animated = &window;
  // Starting from the present geometry lets a move that replaces a half-finished one go on from
  // where the window is now, without a jump.
  m_animationFrom = window.geometry();
  m_animationTo = target;
  m_animationStep = 0;
  m_animation = tulo::Timer::periodic(kAnimationInterval, [this] { animationStep(); });
}

void WindowManagerPlugin::animationStep() {
  // With no window left to move, the timer is stopped so that it does not keep firing.
  if (!m_animated) {
    m_animation.cancel();
    return;
  }
  ++m_animationStep;
  if (m_animationStep >= kAnimationSteps) {
    // The last step stops the timer and sets the target itself rather than a computed value, so
    // rounding cannot leave the window a pixel off.
    m_animation.cancel();
    m_animated->setGeometry(m_animationTo);
    return;
  }
  // Here the step is 1 to 9, so t runs from 0.1 to 0.9. At step 3 an x going from 100 to 137 is
  // 100 + 37 * 0.3 = 111.1, rounded to 111. The cast matters: whole-number division would give 0
  // for all these steps.
  const double t = static_cast<double>(m_animationStep) / kAnimationSteps;
  const auto mix = [t](int from, int to) {
    return static_cast<int>(std::lround(from + (to - from) * t));
  };
  // These changes pass through eventFilter() like any others, so the UI module also hears move and
  // resize events during an animation.
  m_animated->setGeometry(QRect(mix(m_animationFrom.x(), m_animationTo.x()),
                                mix(m_animationFrom.y(), m_animationTo.y()),
                                mix(m_animationFrom.width(), m_animationTo.width()),
                                mix(m_animationFrom.height(), m_animationTo.height())));
}

QWidget* WindowManagerPlugin::window() {
  if (!m_view) return nullptr;
  QWidget* top = m_view->window();
  // The view can end up in another top-level window, so the filter moves along with it and one
  // window is watched at a time.
  if (top != m_watched) {
    if (m_watched) m_watched->removeEventFilter(this);
    m_watched = top;
    top->installEventFilter(this);
  }
  return top;
}

// All events share one method and are told apart by the name in the map. No answer is waited for.
void WindowManagerPlugin::sendEvent(const char* name) {
  m_channel.invokeMethod(kOnEvent, tulo::EncodableMap{{kEventName, name}});
}

// Returns true, which keeps the event from the window, only for a close that is held back; other
// events are reported and then handled by Qt as usual.
bool WindowManagerPlugin::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_watched) return false;
  switch (event->type()) {
    case QEvent::Close:
      if (m_preventClose) {
        // Ignoring the event is what keeps the window open, as QWidget::close() checks whether it
        // was accepted. The close method ends up here too, so the UI module must switch the
        // prevention off before its own close can work.
        event->ignore();
        sendEvent(kEventClose);
        return true;
      }
      break;
    case QEvent::WindowActivate:
      sendEvent(kEventFocus);
      break;
    case QEvent::WindowDeactivate:
      sendEvent(kEventBlur);
      break;
    case QEvent::Resize:
      sendEvent(kEventResize);
      break;
    case QEvent::Move:
      sendEvent(kEventMove);
      break;
    case QEvent::WindowStateChange: {
      // The event carries only the old state; the new one is read from the window, which has
      // already changed.
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = m_watched->windowState();
      // Compares one state flag at a time, so a single change can send several events. From
      // maximized only to full screen only, it sends enter-full-screen and then unmaximize; a flag
      // that stays the same sends nothing.
      const auto changed = [&](Qt::WindowState state, const char* gained, const char* lost) {
        if (before.testFlag(state) != now.testFlag(state))
          sendEvent(now.testFlag(state) ? gained : lost);
      };
      changed(Qt::WindowFullScreen, kEventEnterFullScreen, kEventLeaveFullScreen);
      changed(Qt::WindowMaximized, kEventMaximize, kEventUnmaximize);
      changed(Qt::WindowMinimized, kEventMinimize, kEventRestore);
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace engine_plugins

// C linkage gives the function a plain symbol name that callers can use without knowing the C++
// namespace.
extern "C" void WindowManagerPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::WindowManagerPlugin::registerWithRegistrar(
      *tulo::pluginRegistrarFromRef(registrar));
}
