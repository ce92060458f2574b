#pragma once

// Fresh monitor singletons and recording fakes for the monitor's tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "perfwatch/performance.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/event/performance_event_center.h"
#include "perfwatch/src/observer/timing_observer.h"
#include "perfwatch/src/utils/page_stack.h"
#include "tulo/manual_clock.h"

namespace perfwatch_test {

using namespace perfwatch;

// A page stack that records each call and gives back what the test set.
class RecordingPageStack final : public PageStack {
 public:
  void push(std::shared_ptr<PageInfoData> page) override {
    calls.push_back("push");
    pushed.push_back(std::move(page));
  }
  std::shared_ptr<PageInfoData> pop() override {
    calls.push_back("pop");
    return popResult;
  }
  std::shared_ptr<PageInfoData> remove(const std::shared_ptr<PageInfoData>& page) override {
    calls.push_back("remove");
    removed.push_back(page);
    return popResult;
  }
  std::shared_ptr<PageInfoData> current() const override { return top; }
  std::shared_ptr<PageInfoData> below() const override { return under; }

  std::vector<std::string> calls;
  std::vector<std::shared_ptr<PageInfoData>> pushed;
  std::vector<std::shared_ptr<PageInfoData>> removed;
  std::shared_ptr<PageInfoData> popResult;
  std::shared_ptr<PageInfoData> top;
  std::shared_ptr<PageInfoData> under;
};

// An observer that notes "<name>:<kind>" for every event it gets and then
// runs its action, if any.
class NotingObserver final : public TimingObserver {
 public:
  NotingObserver(std::string name, std::vector<EventKind> kinds, std::vector<std::string>* log)
      : m_name(std::move(name)), m_kinds(std::move(kinds)), m_log(log) {}

  void onReceivedEvent(const PerformanceEvent& event) override {
    m_log->push_back(m_name + ":" + eventKindName(event.index()));
    received.push_back(event);
    if (action) action(event);
  }
  std::vector<EventKind> subscribedEventList() const override { return m_kinds; }

  std::function<void(const PerformanceEvent&)> action;
  std::vector<PerformanceEvent> received;

 private:
  std::string m_name;
  std::vector<EventKind> m_kinds;
  std::vector<std::string>* m_log;
};

// The records of kind T the data centre kept, oldest first.
template <class T>
std::vector<std::shared_ptr<T>> historyOf() {
  std::vector<std::shared_ptr<T>> found;
  for (const auto& record : PerformanceDataCenter::instance().history(dataKind<T>())) {
    found.push_back(std::static_pointer_cast<T>(record));
  }
  return found;
}

// Every test starts with empty centres, a recording page stack and a manual
// clock.
class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() {
    PerformanceEventCenter::resetInstance();
    PerformanceDataCenter::resetInstance();
    PageStack::setInstance(stack);
  }
  ~MonitorTest() override {
    PageStack::setInstance(nullptr);
    PerformanceEventCenter::resetInstance();
    PerformanceDataCenter::resetInstance();
  }

  // An observer subscribed to `kinds`, owned by the fixture.
  NotingObserver& observe(const std::string& name, std::vector<EventKind> kinds) {
    auto& observer =
        m_observers.emplace_back(std::make_unique<NotingObserver>(name, std::move(kinds), &log));
    PerformanceEventCenter::instance().subscribe(*observer, observer->subscribedEventList());
    return *observer;
  }

  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
  std::shared_ptr<RecordingPageStack> stack = std::make_shared<RecordingPageStack>();
  std::vector<std::string> log;

 private:
  std::vector<std::unique_ptr<NotingObserver>> m_observers;
};

}  // namespace perfwatch_test
