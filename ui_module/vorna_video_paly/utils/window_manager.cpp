/*
 * Turns window operations into calls on the window-manager plugin's method channel and passes the
 * plugin's events back to one handler. The methods build an argument map where one is needed and
 * go through run, ask or call, depending on whether the answer is dropped, read as a bool or read
 * as a map. Plugin errors pass through to the awaiting caller. The channel and the event handler
 * are function-level statics, shared by the objects of the class. The primary display's size comes
 * over a separate channel.
 */
#include "vorna_video_paly/utils/window_manager.h"

#include "tulo/encodable_value.h"
#include "tulo/error_zone.h"
#include "tulo/ui/method_channel.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/window_manager_names.h"

namespace vorna {
namespace {

namespace names = window_manager_names;

using tulo::EncodableMap;
using tulo::EncodableValue;

// The channel on the binding's messenger at each call.
const tulo::ui::MethodChannel& channel() {
  // Created at the first use and kept until the program ends, so the reference stays valid across
  // awaits.
  static const tulo::ui::MethodChannel held(names::kChannel);
  return held;
}

// The arguments are taken by value and so live in this coroutine's frame until the answer arrives.
// The method name is only a pointer and must outlive the call, as the constants passed here do.
QCoro::Task<EncodableValue> call(const char* method, EncodableValue arguments = {}) {
  co_return co_await channel().invokeMethod(method, arguments);
}

// For operations whose answer carries nothing of use: it is dropped, but an error still reaches
// the caller.
QCoro::Task<> run(const char* method, EncodableValue arguments = {}) {
  co_await channel().invokeMethod(method, arguments);
}

QCoro::Task<bool> ask(const char* method) {
  auto asking = channel().invokeMethod(method);
  EncodableValue answer = co_await std::move(asking);
  // An answer that is not a bool counts as false, so false can also mean that the plugin gave no
  // usable answer.
  co_return answer.asBool().value_or(false);
}

EncodableValue flagMap(const char* key, bool on) {
  EncodableMap map;
  map[EncodableValue(key)] = EncodableValue(on);
  return map;
}

// setFullScreen(true), for example, sends "setFullScreen" with {"isFullScreen": true}; the key
// differs from the method name, so both are passed.
QCoro::Task<> setFlag(const char* method, const char* key, bool on) {
  EncodableValue arguments = flagMap(key, on);
  co_await run(method, arguments);
}

// Gives {"width": 800.0, "height": 600.0} for 800 x 600. Callers may add further keys to the
// returned map, as setBounds does.
EncodableMap sizeMap(Size size) {
  EncodableMap map;
  map[EncodableValue(names::kArgWidth)] = EncodableValue(size.width);
  map[EncodableValue(names::kArgHeight)] = EncodableValue(size.height);
  return map;
}

// An absent key or a value that does not read as a number gives 0, so a reply holding only a width
// of 640.5 becomes 640.5 x 0 and not an error.
double numberAt(const EncodableValue& map, const char* key) {
  const EncodableValue* value = map.find(key);
  return value ? value->asDouble().value_or(0) : 0;
}

// The current handler of window events; each event runs as a task of its own.
WindowManager::EventHandler& eventHandler() {
  // Held outside the object, so the handler stays set when the WindowManager instance is replaced;
  // it must not capture anything that may go away before it is cleared.
  static WindowManager::EventHandler held;
  return held;
}

// Receives what the plugin calls on the channel. {"eventName": "close"} runs the handler with
// "close"; an event without a text name, or one that comes while no handler is set, is dropped and
// still answered with an empty value. A method other than kOnEvent is refused as not implemented.
QCoro::Task<EncodableValue> onCall(tulo::MethodCall call) {
  if (call.method != names::kOnEvent) {
    throw tulo::ui::MissingPluginException(call.method, names::kChannel);
  }
  const EncodableValue* name = call.arguments.find(names::kEventName);
  if (name && name->asString() && eventHandler()) {
    // A copy: the handler may replace itself while it runs.
    WindowManager::EventHandler handler = eventHandler();
    handler(*name->asString());
  }
  co_return EncodableValue();
}

}  // namespace

QCoro::Task<> WindowManager::ensureInitialized() {
  co_await run(names::kEnsureInitialized);
}
// The options travel as one flat map of six keys: the size's two and the four flags.
QCoro::Task<> WindowManager::waitUntilReadyToShow(WindowOptions options) {
  EncodableMap args = sizeMap(options.size);
  args[EncodableValue(names::kArgCenter)] = EncodableValue(options.center);
  args[EncodableValue(names::kArgTransparentBackground)] =
      EncodableValue(options.transparentBackground);
  args[EncodableValue(names::kArgSkipTaskbar)] = EncodableValue(options.skipTaskbar);
  args[EncodableValue(names::kArgTitleBarHidden)] = EncodableValue(options.titleBarHidden);
  co_await run(names::kWaitUntilReadyToShow, args);
}
QCoro::Task<> WindowManager::show() {
  co_await run(names::kShow);
}
QCoro::Task<> WindowManager::hide() {
  co_await run(names::kHide);
}
QCoro::Task<> WindowManager::focus() {
  co_await run(names::kFocus);
}
QCoro::Task<> WindowManager::close() {
  co_await run(names::kClose);
}
QCoro::Task<> WindowManager::setPreventClose(bool on) {
  co_await setFlag(names::kSetPreventClose, names::kArgIsPreventClose, on);
}
QCoro::Task<bool> WindowManager::isPreventClose() {
  co_return co_await ask(names::kIsPreventClose);
}
QCoro::Task<> WindowManager::maximize() {
  co_await run(names::kMaximize);
}
QCoro::Task<> WindowManager::unmaximize() {
  co_await run(names::kUnmaximize);
}
QCoro::Task<bool> WindowManager::isMaximized() {
  co_return co_await ask(names::kIsMaximized);
}
QCoro::Task<> WindowManager::minimize() {
  co_await run(names::kMinimize);
}
QCoro::Task<> WindowManager::restore() {
  co_await run(names::kRestore);
}
QCoro::Task<> WindowManager::setFullScreen(bool on) {
  co_await setFlag(names::kSetFullScreen, names::kArgIsFullScreen, on);
}
QCoro::Task<bool> WindowManager::isFullScreen() {
  auto asking = ask(names::kIsFullScreen);
  const bool full = co_await std::move(asking);
  co_return full;
}
QCoro::Task<> WindowManager::setAlwaysOnTop(bool on) {
  co_await setFlag(names::kSetAlwaysOnTop, names::kArgIsAlwaysOnTop, on);
}
QCoro::Task<bool> WindowManager::isAlwaysOnTop() {
  co_return co_await ask(names::kIsAlwaysOnTop);
}
QCoro::Task<> WindowManager::setAlwaysOnBottom(bool on) {
  co_await setFlag(names::kSetAlwaysOnBottom, names::kArgIsAlwaysOnBottom, on);
}
QCoro::Task<> WindowManager::setSkipTaskbar(bool on) {
  co_await setFlag(names::kSetSkipTaskbar, names::kArgIsSkipTaskbar, on);
}
QCoro::Task<> WindowManager::setHasShadow(bool on) {
  co_await setFlag(names::kSetHasShadow, names::kArgHasShadow, on);
}
// The value is sent unchanged; the window service uses 0 for invisible and 1.0 for opaque.
QCoro::Task<> WindowManager::setOpacity(double opacity) {
  EncodableMap arguments;
  arguments[EncodableValue(names::kArgOpacity)] = EncodableValue(opacity);
  co_await run(names::kSetOpacity, arguments);
}
QCoro::Task<> WindowManager::setTitle(std::string title) {
  EncodableMap arguments;
  arguments[EncodableValue(names::kArgTitle)] = EncodableValue(std::move(title));
  co_await run(names::kSetTitle, arguments);
}
QCoro::Task<> WindowManager::setMinimumSize(Size size) {
  co_await run(names::kSetMinimumSize, sizeMap(size));
}
QCoro::Task<> WindowManager::setMaximumSize(Size size) {
  co_await run(names::kSetMaximumSize, sizeMap(size));
}
QCoro::Task<> WindowManager::setSize(Size size) {
  co_await run(names::kSetSize, sizeMap(size));
}
QCoro::Task<Size> WindowManager::getSize() {
  EncodableValue answer = co_await call(names::kGetSize);
  co_return Size{numberAt(answer, names::kArgWidth), numberAt(answer, names::kArgHeight)};
}
// Place and size go in a single call, so the plugin gets the whole rectangle at once and not a
// move followed by a resize.
QCoro::Task<> WindowManager::setBounds(Rect bounds, bool animate) {
  EncodableMap args = sizeMap({bounds.width, bounds.height});
  args[EncodableValue(names::kArgX)] = EncodableValue(bounds.x);
  args[EncodableValue(names::kArgY)] = EncodableValue(bounds.y);
  args[EncodableValue(names::kArgAnimate)] = EncodableValue(animate);
  co_await run(names::kSetBounds, args);
}
QCoro::Task<Rect> WindowManager::getBounds() {
  // Uses the same four keys that setBounds sends; one that is missing in the answer reads as 0.
  EncodableValue answer = co_await call(names::kGetBounds);
  co_return Rect{numberAt(answer, names::kArgX), numberAt(answer, names::kArgY),
                 numberAt(answer, names::kArgWidth), numberAt(answer, names::kArgHeight)};
}
QCoro::Task<> WindowManager::center() {
  co_await run(names::kCenter);
}
QCoro::Task<> WindowManager::setAlignment(std::string alignment, bool animate) {
  EncodableMap arguments;
  arguments[EncodableValue(names::kArgAlignment)] = EncodableValue(std::move(alignment));
  arguments[EncodableValue(names::kArgAnimate)] = EncodableValue(animate);
  co_await run(names::kSetAlignment, arguments);
}
QCoro::Task<> WindowManager::startDragging() {
  co_await run(names::kStartDragging);
}

void WindowManager::setEventHandler(EventHandler handler) {
  // Has to be read before the assignment below, because the channel is touched only when listening
  // starts or stops. Going from none to A registers onCall, A to B only swaps the handler, B to an
  // empty one unregisters, and empty to empty does nothing.
  const bool listening = static_cast<bool>(eventHandler());
  eventHandler() = std::move(handler);
  if (eventHandler() && !listening) {
    channel().setMethodCallHandler(onCall);
  } else if (!eventHandler() && listening) {
    channel().setMethodCallHandler({});
  }
}

WindowManager& WindowManager::instance() {
  return internal::InstanceSlot<WindowManager, WindowManager>::get();
}
void WindowManager::setInstance(std::shared_ptr<WindowManager> manager) {
  internal::InstanceSlot<WindowManager, WindowManager>::set(std::move(manager));
}

QCoro::Task<std::optional<Size>> ScreenRetriever::primaryDisplaySize() {
  static const tulo::ui::MethodChannel screens(names::kScreenChannel);
  EncodableValue answer = co_await screens.invokeMethod(names::kGetPrimaryDisplay);
  // An answer that is not a map means there is no display to report. A map without the size keys
  // is still accepted and gives 0 x 0.
  if (!answer.asMap()) co_return std::nullopt;
  co_return Size{numberAt(answer, names::kDisplayWidth), numberAt(answer, names::kDisplayHeight)};
}

ScreenRetriever& ScreenRetriever::instance() {
  return internal::InstanceSlot<ScreenRetriever, ScreenRetriever>::get();
}
void ScreenRetriever::setInstance(std::shared_ptr<ScreenRetriever> retriever) {
  internal::InstanceSlot<ScreenRetriever, ScreenRetriever>::set(std::move(retriever));
}

}  // namespace vorna
