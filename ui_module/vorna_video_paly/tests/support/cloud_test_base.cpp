/*
 * Runs the request service against two local servers and keeps count of its network traffic.
 * installEnvironment() puts a tracker in the place where network managers are made, so each
 * manager created afterwards reports its requests and replies to it. SetUp() builds a fresh
 * service under a manual clock, and TearDown() waits until the tracker sees no reply left before
 * it gives the clock back. The pump functions spend real time on the event loop and leave the
 * engine clock alone; passRetries() combines both by pumping until a retry timer is pending and
 * then advancing the clock over it.
 */
#include "cloud_test_base.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tulo/ui/http_overrides.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/request.h"

namespace app_test {
namespace {

// Takes the desktop application's cookie text and drops it, so that the
// real service's jar only holds what a test puts there.
class DiscardingDioService final : public vorna::DioService {
 public:
  void setCookies(const std::string&, std::string_view) override {}
};

// A plain network manager that counts the requests its replies report sent.
// The count goes up in the same emission of `requestSent` that the request
// service's own handlers see, connected before theirs.
class SentCountingManager final : public QNetworkAccessManager {
 public:
  // `sent` is the tracker's own counter held by reference, so the total spans all managers and the
  // tracker must outlive them.
  SentCountingManager(QObject* parent, std::size_t& sent)
      : QNetworkAccessManager(parent), m_sent(sent) {}

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice* outgoingData) override {
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // Connecting before the reply is returned is what puts this handler first, since Qt calls
    // slots in the order they were connected.
    if (reply) connect(reply, &QNetworkReply::requestSent, this, [this] { ++m_sent; });
    return reply;
  }

 private:
  std::size_t& m_sent;
};

// Keeps every network manager it makes, to count the replies they still own
// (a manager owns its replies until they are deleted) and the requests they
// have sent.
class ReplyTracker final : public tulo::ui::HttpOverrides {
 public:
  QNetworkAccessManager* createHttpClient(QObject* parent) override {
    // The parent owns the manager and the tracker only watches it. A QPointer turns null when its
    // manager is deleted, and those entries are cleared here so that the list does not grow with
    // every service made.
    std::erase_if(m_managers, [](const QPointer<QNetworkAccessManager>& m) { return !m; });
    QNetworkAccessManager* manager = new SentCountingManager(parent, m_sent);
    m_managers.emplace_back(manager);
    return manager;
  }
  std::size_t sent() const { return m_sent; }
  void resetSent() { m_sent = 0; }
  std::size_t inFlight() const {
    std::size_t count = 0;
    for (const auto& manager : m_managers) {
      // Dead managers are swept only when a new one is made, so null entries can still turn up
      // here.
      if (!manager) continue;
      count += manager->findChildren<QNetworkReply*>().size();
    }
    return count;
  }

 private:
  std::vector<QPointer<QNetworkAccessManager>> m_managers;
  std::size_t m_sent = 0;
};

// One tracker serves both as the installed override and as the source of the counts, so the two
// cannot disagree.
std::shared_ptr<ReplyTracker>& replyTracker() {
  static auto tracker = std::make_shared<ReplyTracker>();
  return tracker;
}

// Wraps a switch in the nesting of a configuration entry: true becomes [{"items": [{"value":
// true}]}].
vorna::Json switchValue(bool value) {
  return vorna::Json::array({{{"items", vorna::Json::array({{{"value", value}}})}}});
}

}  // namespace

// Points the "daily" environment at the two services, once per process and
// before the request service's base URL is first read.
void CloudTestBase::installEnvironment() {
  static bool done = false;
  if (done) return;
  done = true;
  // Managers made before this point are not tracked, so it comes ahead of everything that could
  // create one.
  tulo::ui::HttpOverrides::setCurrent(replyTracker());
  // The process id keeps test programs running in parallel from overwriting each other's file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("vorna_cloud_hosts_" + std::to_string(::getpid()) + ".json");
  const std::string api = CloudTestBase::cloud().baseUrl();
  vorna::Json hosts = {{"daily",
                        {{"apiHost", api},
                         {"noteApiHost", CloudTestBase::noteCloud().baseUrl()},
                         {"vornaUrl", api},
                         {"noteWebUrl", api + "/blm/aivideo-note-830/pc"}}}};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the configuration reads it.
  std::ofstream(file) << hosts.dump();
  ::setenv(std::string(vorna::Config::kHostsFileVariable).c_str(), file.c_str(), 1);
  // The reset makes the configuration forget hosts it may already hold, and choosing the
  // environment comes next. The hosts have to be read by then, because the file is removed
  // straight after.
  vorna::Config::resetForTesting();
  vorna::Config::setEnv("daily");
  std::filesystem::remove(file);
}

fake_cloud::FakeCloud& CloudTestBase::cloud() {
  // Never deleted on purpose of lifetime: the server keeps its port for the whole process, and no
  // destructor runs at exit while other statics may still refer to it.
  static auto* server = new fake_cloud::FakeCloud(fake_cloud::Options{FAKE_CLOUD_FIXTURES, {}});
  return *server;
}

fake_cloud::FakeCloud& CloudTestBase::noteCloud() {
  static auto* server = new fake_cloud::FakeCloud();
  return *server;
}

std::size_t CloudTestBase::repliesInFlight() {
  return replyTracker()->inFlight();
}

std::size_t CloudTestBase::requestsSent() {
  return replyTracker()->sent();
}

// Returns at once when nothing is pending. A reply that has finished but is not yet deleted still
// counts, so true means that the replies have been taken in as well.
bool CloudTestBase::finishRepliesInFlight() {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    if (repliesInFlight() == 0) return true;
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

std::string CloudTestBase::foreignBase() {
  return "http://localhost:" + std::to_string(cloud().port());
}

// The order matters towards the end: configureMonitor() builds the request service, so the clock,
// the recorders, the arguments and the empty cookie jar are all in place before it.
void CloudTestBase::SetUp() {
  installEnvironment();
  cloud().reset();
  noteCloud().reset();
  replyTracker()->resetSent();
  clockScope.emplace(clock);
  performance.emplace();
  connectivity.emplace();
  auto arguments = std::make_shared<vorna::Args>();
  arguments->parse({"userAgent=PexaTest/1.0", "appVersion=4.5.6"});
  vorna::Args::setInstance(arguments);
  vorna::DesktopChannel::setInstance(nullptr);
  // The jar is static and outlives any single service, so a new service alone would still see the
  // cookies of the previous test.
  vorna::DioService::_cookieJar().clear();
  vorna::DioLogInterceptor::resetNullRespCountForTesting();
  configureMonitor(false, false);
}

void CloudTestBase::TearDown() {
  vorna::DioService::setInstance(nullptr);
  vorna::DesktopChannel::setInstance(nullptr);
  vorna::Args::setInstance(nullptr);
  vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
  // Ends silent and held answers, then lets every reply finish while this
  // test's clock is still in force.
  cloud().reset();
  // A non-fatal check, so the scopes below are released even when replies remain.
  EXPECT_TRUE(finishRepliesInFlight()) << repliesInFlight() << " replies still in flight";
  // Released in the reverse order of SetUp(), with the clock last.
  connectivity.reset();
  performance.reset();
  clockScope.reset();
}

// Replaces the whole configuration, not just the two switches, and then the service, so a service
// pointer taken earlier no longer refers to the current one.
void CloudTestBase::configureMonitor(bool enabled, bool reportAll) {
  vorna::JsonMap config;
  config["player_zolm_apirequest_enable"] = switchValue(enabled);
  config["player_zolm_apirequest_reportAll"] = switchValue(reportAll);
  vorna::CMSServiceShared().setConfigData(config);
  vorna::DioService::setInstance(std::make_shared<vorna::DioService>());
}

void CloudTestBase::setDesktopCookieText(const std::string& text) {
  // Also leaves a new request service installed, not the one that was current before the call.
  auto real = std::make_shared<vorna::DioService>();
  vorna::DioService::setInstance(std::make_shared<DiscardingDioService>());
  vorna::desktopChannel().updateCookies(text);
  vorna::DioService::setInstance(real);
}

bool CloudTestBase::pumpUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the first pump and again after each slice, so it must be cheap
  // and free of side effects.
  while (!condition()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void CloudTestBase::pumpBriefly() {
  // Always spends the full 50 ms, as there is no condition to wait for. It suits checks that
  // something did not happen.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void CloudTestBase::passRetries(fake_cloud::FakeCloud& server, std::size_t requestsBefore) {
  using namespace std::chrono_literals;
  const std::chrono::milliseconds waits[] = {1s, 2s, 3s};
  for (std::size_t retry = 0; retry < std::size(waits); ++retry) {
    // Both halves are needed: the server counts a request before the service has noticed the drop,
    // and advancing the clock before the retry timer exists would skip nothing. With
    // requestsBefore = 4 the steps are count 5 and 1 s, count 6 and 2 s, count 7 and 3 s. Any
    // other timer due sooner keeps the equality from holding.
    ASSERT_TRUE(pumpUntil([&] {
      return server.requestCount() == requestsBefore + 1 + retry &&
             clock.timeToNextTimer() == waits[retry];
    })) << "no retry wait "
        << retry;
    // After the last advance the function returns without waiting for the final try to reach the
    // server.
    clock.advance(waits[retry]);
  }
}

std::vector<perfwatch::CustomEvent> CloudTestBase::recordsOf(std::int64_t category) const {
  std::vector<perfwatch::CustomEvent> records;
  // Needs the recorder, which exists only between SetUp() and TearDown().
  for (const auto& event : (*performance)->customEvents()) {
    if (event.category == category) records.push_back(event);
  }
  return records;
}

std::vector<perfwatch::CustomEvent> CloudTestBase::apiRecords() const {
  return recordsOf(110);
}

}  // namespace app_test
