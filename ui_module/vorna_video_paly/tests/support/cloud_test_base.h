#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <tulo/manual_clock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fake_cloud/fake_cloud.h"
#include "installed.h"
#include "recording_performance.h"
#include "vorna_video_paly/utils/connectivity.h"
#include "vorna_video_paly/utils/json_types.h"

// Tests of the request service and the cloud-drive calls against two local
// cloud-drive services: `cloud()` is the API host (and the web drive host),
// `noteCloud()` the note host. Both are 127.0.0.1; "localhost" addresses
// reach `cloud()` as a host outside the service environment. Each test runs
// on a manual engine clock with a fresh request service.
namespace app_test {

// Answers a fixed connectivity kind and counts the questions; change()
// scripts a change event for every subscriber.
class FakeConnectivity final : public vorna::Connectivity {
 public:
  QCoro::Task<std::string> checkConnectivity() override {
    ++checks;
    // A copy: the task's co_return moves from an lvalue it is given.
    co_return std::string(kind);
  }
  tulo::ui::StreamSubscription onConnectivityChanged(
      std::function<void(const std::string&)> onChange) override {
    subscribers.push_back(std::move(onChange));
    return {};
  }
  // Makes `next` the current kind and tells every subscriber.
  void change(const std::string& next) {
    kind = next;
    for (const auto& subscriber : subscribers) subscriber(next);
  }
  std::string kind = "wifi";
  int checks = 0;
  std::vector<std::function<void(const std::string&)>> subscribers;
};
using FakeConnectivityScope = Installed<FakeConnectivity, &vorna::Connectivity::setInstance>;

// The outcome of a task started by CloudTestBase::start.
template <class T>
struct Pending {
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr error;
};

template <class T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      pending->value.emplace();
    } else {
      pending->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    pending->error = std::current_exception();
  }
  pending->done = true;
}

class CloudTestBase : public ::testing::Test {
 public:
  static fake_cloud::FakeCloud& cloud();
  static fake_cloud::FakeCloud& noteCloud();
  // "http://localhost:<port of cloud()>".
  static std::string foreignBase();
  // Points the service environment at the two services (once per process),
  // for tests that need the service hosts without the rest of this fixture.
  // From then on every network manager is made through an HTTP override
  // that keeps track of its replies.
  static void installEnvironment();
  // The replies of those managers that are still in flight: a request deletes
  // its reply once it has taken it in, which happens from a queued call after
  // the reply finished.
  static std::size_t repliesInFlight();
  // Runs the event loop until no reply is in flight, or until 10 s of real
  // time have passed (false). A test ends with it while its engine clock is in
  // force: a reply taken in later would stop its time-out on that clock.
  static bool finishRepliesInFlight();
  // The requests of this test that the loop has been told went out (a
  // reply's `requestSent`). The service may have a request before the loop
  // hears of it: the request service starts a request's receive time-out
  // only then, so a test waits for this count before it moves the clock
  // over a time-out.
  static std::size_t requestsSent();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the remote configuration's API monitor switches and makes a
  // fresh request service that reads them.
  void configureMonitor(bool enabled, bool reportAll);
  // Sets the desktop application's cookie text without handing it to the
  // cookie jar.
  void setDesktopCookieText(const std::string& text);

  template <class T>
  std::shared_ptr<Pending<T>> start(QCoro::Task<T> task) {
    auto pending = std::make_shared<Pending<T>>();
    settle(std::move(task), pending);
    return pending;
  }
  // Runs the event loop (real I/O; the engine clock stands still) until the
  // condition holds or 10 s of real time have passed.
  bool pumpUntil(const std::function<bool()>& condition);
  // Lets queued deliveries of the network thread arrive.
  void pumpBriefly();
  // Lets the three retry waits (1 s, 2 s, 3 s) of a dropped request to
  // `server` pass; `requestsBefore` is its request count before the first try.
  void passRetries(fake_cloud::FakeCloud& server, std::size_t requestsBefore);
  // Starts the task and waits for it; rethrows its failure.
  template <class T>
  T run(QCoro::Task<T> task) {
    auto pending = start(std::move(task));
    EXPECT_TRUE(pumpUntil([&] { return pending->done; })) << "the task did not finish";
    if (pending->error) std::rethrow_exception(pending->error);
    if constexpr (!std::is_void_v<T>) return std::move(*pending->value);
  }

  // The API monitor records (category 110) pushed so far.
  std::vector<perfwatch::CustomEvent> apiRecords() const;
  std::vector<perfwatch::CustomEvent> recordsOf(std::int64_t category) const;

  tulo::ManualClock clock;
  std::optional<tulo::ScopedClock> clockScope;
  std::optional<PerformanceRecorderScope> performance;
  std::optional<FakeConnectivityScope> connectivity;
};

}  // namespace app_test
