#include "recording_bridge_services.h"

#include "tulo/clock.h"

namespace app_test {

QCoro::Task<> FakeWindowService::show() {
  ++shows;
  co_return;
}

QCoro::Task<> FakeWindowService::manualClose() {
  ++closesStarted;
  if (closeWait) co_await tulo::delay(*closeWait);
  ++closesFinished;
}

QCoro::Task<> FakeWindowService::pinTop(bool pin) {
  pins.push_back(pin);
  onTop = pin;
  co_return;
}

QCoro::Task<bool> FakeWindowService::isPinTop() {
  ++pinQueries;
  co_return onTop;
}

}  // namespace app_test
