/*
 * Plays the desktop window without one: each operation leaves its trace in a counter or list, and
 * some then change state that a later query reads back. Where a wait is set, the coroutine
 * suspends on the engine clock between the trace and the effect, so a test has to advance that
 * clock to see the operation end.
 */
#include "recording_bridge_services.h"

#include <fmt/format.h>

#include "tulo/clock.h"

namespace app_test {

QCoro::Task<> FakeWindowService::show() {
  ++shows;
  co_return;
}

QCoro::Task<> FakeWindowService::manualClose() {
  ++closesStarted;
  // While this wait runs, closesStarted is one ahead of closesFinished, which is how a test sees a
  // close under way.
  if (closeWait) co_await tulo::delay(*closeWait);
  ++closesFinished;
}

QCoro::Task<> FakeWindowService::close() {
  calls.emplace_back("close");
  co_return;
}

QCoro::Task<> FakeWindowService::pinTop(bool pin) {
  pins.push_back(pin);
  calls.push_back(fmt::format("pinTop({})", pin));
  // The flags change only after the wait, so isPinTop still answers the old value while a pin is
  // pending.
  if (pinWait) co_await tulo::delay(*pinWait);
  isPinned = pin;
  onTop = pin;
}

QCoro::Task<bool> FakeWindowService::isFullScreen() {
  co_return fullScreen;
}

QCoro::Task<> FakeWindowService::toggleFullScreen() {
  calls.emplace_back("toggleFullScreen");
  fullScreen = !fullScreen;
  co_return;
}

QCoro::Task<> FakeWindowService::maximize(bool on) {
  calls.push_back(fmt::format("maximize({})", on));
  co_return;
}

QCoro::Task<> FakeWindowService::enterPip() {
  calls.emplace_back("enterPip");
  co_return;
}

QCoro::Task<> FakeWindowService::exitPip() {
  calls.emplace_back("exitPip");
  co_return;
}

QCoro::Task<> FakeWindowService::adaptMinSize() {
  calls.emplace_back("adaptMinSize");
  co_return;
}

QCoro::Task<> FakeWindowService::setSize(double width, double height) {
  calls.push_back(fmt::format("setSize({}x{})", width, height));
  if (sizeWait) co_await tulo::delay(*sizeWait);
  // Set last, so windowSize keeps the former size until the wait is over.
  windowSize = {width, height};
}

QCoro::Task<> FakeWindowService::minimize() {
  calls.emplace_back("minimize");
  co_return;
}

QCoro::Task<> FakeWindowService::setTitle(std::string title) {
  calls.push_back(fmt::format("setTitle({})", title));
  co_return;
}

QCoro::Task<> FakeWindowService::adpateVideoFrameSize(int videoWidth, int videoHeight) {
  calls.push_back(fmt::format("adpateVideoFrameSize({},{})", videoWidth, videoHeight));
  co_return;
}

vorna::WindowSizeConfig FakeWindowService::curSizeConfig() const {
  return sizeConfig ? *sizeConfig : vorna::WindowService::curSizeConfig();
}

QCoro::Task<bool> FakeWindowService::isPinTop() {
  ++pinQueries;
  co_return onTop;
}

}  // namespace app_test
