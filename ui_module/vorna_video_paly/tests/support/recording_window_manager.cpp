/*
 * A window manager without a window: each task method first passes its name and arguments to
 * record(), then updates or answers from the public fields. Since record() may throw, a method set
 * to fail leaves those fields as they were. Setters and getters meet in `preventClose`,
 * `fullScreen`, `alwaysOnTop` and `bounds`, while many other calls leave nothing but their text.
 * Queries are recorded too, so they appear in `calls` between the commands.
 */
#include "recording_window_manager.h"

#include <fmt/format.h>

#include <stdexcept>

namespace app_test {
namespace {

std::string flag(bool on) {
  return on ? "true" : "false";
}
std::string sizeText(vorna::Size size) {
  return fmt::format("{}x{}", size.width, size.height);
}

}  // namespace

// Writes the call down before it can fail, so a failed call is still in the journal and in
// `calls`. Inside a coroutine the exception is kept in the task and reaches the caller at its
// co_await.
void RecordingWindowManager::record(const std::string& method, const std::string& arguments) {
  // Empty arguments leave out the brackets, so setTitle with an empty title reads "setTitle".
  std::string call = arguments.empty() ? method : method + "(" + arguments + ")";
  note(m_journal, call);
  calls.push_back(call);
  // `failing` is matched against the bare method name: "setSize" fails every setSize call,
  // whatever its size.
  if (failing.count(method)) throw std::runtime_error(method + " failed");
}

void RecordingWindowManager::sendEvent(const std::string& name) {
  // Without a handler the event is dropped, not queued for a later one.
  if (m_handler) m_handler(name);
}

QCoro::Task<> RecordingWindowManager::ensureInitialized() {
  record("ensureInitialized");
  co_return;
}
QCoro::Task<> RecordingWindowManager::waitUntilReadyToShow(vorna::WindowOptions options) {
  record(
      "waitUntilReadyToShow",
      fmt::format("{} center={} transparent={} skipTaskbar={} "
                  "titleBarHidden={}",
                  sizeText(options.size), flag(options.center), flag(options.transparentBackground),
                  flag(options.skipTaskbar), flag(options.titleBarHidden)));
  readyOptions = options;
  // Only the size is taken over; the position stays. From the initial 0,0 1200x678, options of
  // 800x600 give 0,0 800x600, even when `center` is on.
  bounds.width = options.size.width;
  bounds.height = options.size.height;
  co_return;
}
QCoro::Task<> RecordingWindowManager::show() {
  record("show");
  co_return;
}
QCoro::Task<> RecordingWindowManager::hide() {
  record("hide");
  co_return;
}
QCoro::Task<> RecordingWindowManager::focus() {
  record("focus");
  co_return;
}
QCoro::Task<> RecordingWindowManager::close() {
  record("close");
  // The handler runs inside close(), before the caller resumes. With `preventClose` off no event
  // is sent and the call is just recorded.
  if (preventClose) sendEvent("close");
  co_return;
}
QCoro::Task<> RecordingWindowManager::setPreventClose(bool on) {
  record("setPreventClose", flag(on));
  preventClose = on;
  co_return;
}
QCoro::Task<bool> RecordingWindowManager::isPreventClose() {
  record("isPreventClose");
  co_return preventClose;
}
QCoro::Task<> RecordingWindowManager::maximize() {
  record("maximize");
  co_return;
}
QCoro::Task<> RecordingWindowManager::unmaximize() {
  record("unmaximize");
  co_return;
}
QCoro::Task<bool> RecordingWindowManager::isMaximized() {
  record("isMaximized");
  // maximize() and unmaximize() keep no state, so the answer is false after either of them.
  co_return false;
}
QCoro::Task<> RecordingWindowManager::minimize() {
  record("minimize");
  co_return;
}
QCoro::Task<> RecordingWindowManager::restore() {
  record("restore");
  co_return;
}
QCoro::Task<> RecordingWindowManager::setFullScreen(bool on) {
  record("setFullScreen", flag(on));
  fullScreen = on;
  co_return;
}
QCoro::Task<bool> RecordingWindowManager::isFullScreen() {
  record("isFullScreen");
  co_return fullScreen;
}
QCoro::Task<> RecordingWindowManager::setAlwaysOnTop(bool on) {
  record("setAlwaysOnTop", flag(on));
  alwaysOnTop = on;
  co_return;
}
QCoro::Task<bool> RecordingWindowManager::isAlwaysOnTop() {
  record("isAlwaysOnTop");
  co_return alwaysOnTop;
}
QCoro::Task<> RecordingWindowManager::setAlwaysOnBottom(bool on) {
  record("setAlwaysOnBottom", flag(on));
  co_return;
}
QCoro::Task<> RecordingWindowManager::setSkipTaskbar(bool on) {
  record("setSkipTaskbar", flag(on));
  co_return;
}
QCoro::Task<> RecordingWindowManager::setHasShadow(bool on) {
  record("setHasShadow", flag(on));
  co_return;
}
QCoro::Task<> RecordingWindowManager::setOpacity(double opacity) {
  record("setOpacity", fmt::format("{}", opacity));
  co_return;
}
QCoro::Task<> RecordingWindowManager::setTitle(std::string title) {
  record("setTitle", title);
  co_return;
}
// Recorded only: setSize() and setBounds() do not clamp to the minimum or maximum size.
QCoro::Task<> RecordingWindowManager::setMinimumSize(vorna::Size size) {
  record("setMinimumSize", sizeText(size));
  co_return;
}
QCoro::Task<> RecordingWindowManager::setMaximumSize(vorna::Size size) {
  record("setMaximumSize", sizeText(size));
  co_return;
}
// Keeps the position, unlike setBounds(), which replaces the whole rectangle: 10,20 1200x678
// resized to 800x600 becomes 10,20 800x600.
QCoro::Task<> RecordingWindowManager::setSize(vorna::Size size) {
  record("setSize", sizeText(size));
  bounds.width = size.width;
  bounds.height = size.height;
  co_return;
}
QCoro::Task<vorna::Size> RecordingWindowManager::getSize() {
  record("getSize");
  co_return vorna::Size{bounds.width, bounds.height};
}
QCoro::Task<> RecordingWindowManager::setBounds(vorna::Rect rect, bool animate) {
  record("setBounds", fmt::format("{},{} {} animate={}", rect.x, rect.y,
                                  sizeText({rect.width, rect.height}), flag(animate)));
  // The new rectangle holds at once; `animate` shows only in the text.
  bounds = rect;
  co_return;
}
QCoro::Task<vorna::Rect> RecordingWindowManager::getBounds() {
  record("getBounds");
  co_return bounds;
}
// Leaves `bounds` alone, as setAlignment() does, so a later getBounds() still answers the old
// position.
QCoro::Task<> RecordingWindowManager::center() {
  record("center");
  co_return;
}
QCoro::Task<> RecordingWindowManager::setAlignment(std::string alignment, bool animate) {
  record("setAlignment", alignment + " animate=" + flag(animate));
  co_return;
}
QCoro::Task<> RecordingWindowManager::startDragging() {
  record("startDragging");
  co_return;
}

}  // namespace app_test
