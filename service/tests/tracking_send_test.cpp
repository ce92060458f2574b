// Tracking requests on the wire, against loopback collectors with a test CA:
// certificate checks, redirects, the request bounds and events sent by the
// install-information reader.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/runtime.h"
#include "https_collector.h"
#include "log_capture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/token.h"
#include "utils/clock.h"
#include "utils/http_client.h"
#include "utils/settings.h"
#include "utils/sorn.h"
#include "utils/version.h"

namespace tessel_vuder::testing {
namespace {

namespace win = pexa::win;
namespace sorn = utils::sorn;
using namespace std::chrono_literals;

// Gives each test fresh tracking globals and a runtime of its own, while the two CAs are made once
// for the suite. A test starts a collector and then calls point_at, because the host is known only
// once the collector exists.
class TrackingSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa("tracking");
    other_ca_ = new TestCa("impostor");
    cert_ = new ServerCert(ca_->server());
    other_cert_ = new ServerCert(other_ca_->server());
  }
  static void TearDownTestSuite() {
    delete cert_;
    delete other_cert_;
    delete ca_;
    delete other_ca_;
  }

  // The tracking state is reset before it is initialised, so nothing an earlier test left behind
  // counts here.
  void SetUp() override {
    sorn::internal::reset();
    sorn::internal::init(false, {});
    app::Runtime::set_main(&runtime_);
  }
  // Runs while runtime_ still exists, so the global pointer is cleared before the runtime it names
  // is destroyed. The time scale is put back here because a test may change it and then stop early
  // on a failed assertion.
  void TearDown() override {
    app::Runtime::set_main(nullptr);
    utils::clock::set_time_scale(1.0);
    sorn::internal::reset();
  }

  // The client is given ca_ as its bundle whichever collector it is sent to, so a collector
  // holding other_cert_ presents a certificate from a CA outside that bundle.
  static void point_at(const std::string& host) {
    utils::settings::Settings s = utils::settings::defaults();
    s.collect_host = host;
    s.ca_bundle = ca_->ca_file().string();
    utils::settings::internal::set(s);
  }

  // Runs block_event and gives how long it took.
  std::chrono::milliseconds block_event(const std::string& name) {
    // The steady clock keeps the measured time right even if the system time is changed meanwhile.
    const auto start = std::chrono::steady_clock::now();
    runtime_.block_on(sorn::block_event(name, {}));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  static TestCa* ca_;
  static TestCa* other_ca_;
  static ServerCert* cert_;
  static ServerCert* other_cert_;

  win::test_support::ScopedStateFolder state_;
  LogCapture log_;
  // Declared last and so destroyed first, while the log capture and the state folder still exist.
  app::Runtime runtime_;
};

TestCa* TrackingSendTest::ca_ = nullptr;
TestCa* TrackingSendTest::other_ca_ = nullptr;
ServerCert* TrackingSendTest::cert_ = nullptr;
ServerCert* TrackingSendTest::other_cert_ = nullptr;

// The event call does not wait for delivery, so the test waits for the first request before it
// reads the targets. The value with a space must come back from the query unchanged.
TEST_F(TrackingSendTest, AnEventReachesTheCollectorInTheBackground) {
  HttpsCollector collector(cert_);
  point_at(collector.host());
  sorn::event("background_event", {{"k", "v w"}});
  ASSERT_TRUE(collector.wait_for(1, 10s));
  const auto target = collector.targets().at(0);
  EXPECT_TRUE(target.starts_with("/collect?")) << target;
  const auto q = decode_query(target);
  EXPECT_EQ(q.find("arg1")->second, "background_event");
  EXPECT_EQ(q.find("k")->second, "v w");
}

TEST_F(TrackingSendTest, BlockEventWaitsForTheAnswerAndLogsItsTime) {
  HttpsCollector collector(cert_);
  point_at(collector.host());
  ::testing::internal::CaptureStdout();
  block_event("blocking_event");
  // The capture ends before the checks, so their own failure messages are not swallowed.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(collector.targets().size(), 1u);
  EXPECT_NE(out.find("sorn-block_event arg1=blocking_event\n"), std::string::npos) << out;
  EXPECT_EQ(log_.matching("DEBUG][tessel_vuder::utils::sorn] sorn-block_event arg1=blocking_event "
                          "done!! used: ")
                .size(),
            1u);
}

// Two connections from the client have different source ports here; a reused connection would show
// the same port twice.
TEST_F(TrackingSendTest, EveryRequestHasAConnectionOfItsOwn) {
  HttpsCollector collector(cert_);
  point_at(collector.host());
  block_event("first");
  block_event("second");
  const auto ports = collector.peer_ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
}

// The certificate check fails during the TLS handshake, before any HTTP request is sent, so the
// collector records no target.
TEST_F(TrackingSendTest, APeerThatCannotProveItselfGetsNoRequest) {
  HttpsCollector impostor(other_cert_);
  point_at(impostor.host());
  block_event("to_the_impostor");
  EXPECT_TRUE(impostor.targets().empty());
  // The debug line is written whatever the outcome.
  EXPECT_EQ(log_.matching("sorn-block_event arg1=to_the_impostor done!! used: ").size(), 1u);
}

// The redirector is hit once in both rows. Only the https location is followed, so landing gains
// one request and plain gains none.
TEST_F(TrackingSendTest, RedirectsStayOnHttps) {
  HttpsCollector landing(cert_);
  HttpsCollector plain(nullptr);
  const struct {
    const char* name;
    std::string location;
    const HttpsCollector* target;
    std::size_t hits;
  } rows[] = {
      {"to https", "https://" + landing.host() + "/landed", &landing, 1},
      {"to http", "http://" + plain.host() + "/landed", &plain, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HttpsCollector redirector(cert_, CollectorMode::RedirectTo, row.location);
    point_at(redirector.host());
    // Hits are counted as a difference from here, so a row does not depend on what its target
    // received earlier.
    const std::size_t before = row.target->targets().size();
    block_event("redirected");
    EXPECT_EQ(redirector.targets().size(), 1u);
    EXPECT_EQ(row.target->targets().size() - before, row.hits);
  }
}

// Calls the HTTP client directly with an http URL, bypassing the tracking code. The request must
// fail as an ordinary error, not as an abandoned one, and nothing may reach the listener.
TEST_F(TrackingSendTest, TheClientSpeaksOnlyHttps) {
  HttpsCollector plain(nullptr);
  point_at(plain.host());
  utils::http::Request request;
  request.url = "http://" + plain.host() + "/collect";
  const auto result = utils::http::perform_blocking(request);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().abandoned);
  EXPECT_TRUE(plain.targets().empty());
}

TEST_F(TrackingSendTest, BlockEventIsBoundedWhateverTheCollectorDoes) {
  utils::clock::set_time_scale(0.01);  // 10 s connect and 30 s whole become 0.1 s and 0.3 s
  const UnhelpfulCollectors collectors(cert_);
  for (const auto& [name, host] : collectors.hosts()) {
    SCOPED_TRACE(name);
    // Every round uses the same event name, so older lines must go for the count of one below to
    // hold.
    log_.clear();
    point_at(host);
    const auto took = block_event("bounded");
    // Far above the scaled 0.3 s, which leaves room for a slow machine, yet below the unscaled 10
    // s and 30 s, so a bound that ignored the scale would show.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(log_.matching("sorn-block_event arg1=bounded done!! used: ").size(), 1u);
  }
  // The connection that never got an answer: in the listener's backlog once
  // the client connected, however soon the client gave up.
  EXPECT_TRUE(collectors.silent().wait_for(1, 10s));
  EXPECT_EQ(collectors.silent().connections(), 1u);
}

// Uses a runtime of its own because it has to end in the middle of the test, while the fixture's
// lives on until after TearDown.
TEST_F(TrackingSendTest, ARequestInFlightIsAbandonedWhenItsRuntimeEnds) {
  HttpsCollector silent(cert_, CollectorMode::Hang);
  point_at(silent.host());
  auto runtime = std::make_unique<app::Runtime>();
  app::Runtime::set_main(runtime.get());
  sorn::event("left_behind", {});
  // Makes sure the request has really reached the collector before the shutdown; otherwise the
  // test could pass with nothing in flight.
  ASSERT_TRUE(silent.wait_for(1, 10s));
  const auto start = std::chrono::steady_clock::now();
  runtime->shutdown();
  runtime.reset();
  // The time scale is 1 here, so finishing within 3 s means the shutdown did not sit out the
  // request's 30 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(sorn::internal::in_flight(), 0u);
  app::Runtime::set_main(&runtime_);
}

// Writes three install values but leaves out Appch. The reader must fall back to a default
// channel, still report the program as installed, and both log the failure and send it as an
// event.
TEST_F(TrackingSendTest, AMissingChannelValueIsReportedToTheCollector) {
  HttpsCollector collector(cert_);
  point_at(collector.host());
  // Replaces the process-wide token facts for the fetch; the empty provider set after it removes
  // the override before the checks can end the test.
  win::SetTokenFactsProvider([] { return win::TokenFacts{true, true}; });
  auto key =
      win::RegKey::Create(win::RegRoot::LocalMachine, utils::version::install_key_path(false));
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetString(u"Inno Setup: App Path", u"C:\\Pexa"), 0u);
  ASSERT_EQ(key->SetString(u"DisplayVersion", u"1.0.0"), 0u);
  ASSERT_EQ(key->SetString(u"UninstallString", u"C:\\Pexa\\unins000.exe"), 0u);
  log_.clear();
  const auto info = utils::version::fetch_app_info();
  win::SetTokenFactsProvider({});
  EXPECT_EQ(info.app_ch, "pexapan@other_ch");
  EXPECT_TRUE(info.installed);
  const std::string error_text =
      "读取注册表异常:key Appch, err The system cannot find the file specified. (os error 2)";
  // The first count covers all error lines and the second the exact text, so together they show
  // that this error is the only one.
  EXPECT_EQ(log_.matching("ERROR]").size(), 1u);
  EXPECT_EQ(log_.matching("ERROR][tessel_vuder::utils::version] " + error_text).size(), 1u);
  ASSERT_TRUE(collector.wait_for(1, 10s));
  // Waits a short while for a second event that must not come, since only one value is missing.
  EXPECT_FALSE(collector.wait_for(2, 300ms));
  const auto q = decode_query(collector.targets().at(0));
  EXPECT_EQ(q.find("arg1")->second, "get_reg_val_str_err");
  EXPECT_EQ(q.find("error_text")->second, error_text);
}

}  // namespace
}  // namespace tessel_vuder::testing
