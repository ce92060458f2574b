/*
 * Drives perfwatch::RequestRecorder against the local cloud service and checks the
 * RequestUploadData that reaches a RecordingUploader. The fixture renews the event and data
 * centres and registers the uploader, but a test starts the recorder itself, because a manager is
 * watched only if it is made while the recorder exists. Requests are pumped to their end on the
 * event loop, after which recorded() reads back what arrived.
 */
#include "perfwatch/src/recorder/request_recorder.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>

#include "cloud_test_base.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/event/performance_event_center.h"
#include "support/recording_uploader.h"
#include "tulo/ui/http_overrides.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/request.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;
using fake_cloud::Answer;
using fake_cloud::Route;
using perfwatch::RequestUploadData;

// The request recorder over the local cloud-drive service: every manager made
// through the toolkit's factory after it exists is watched.
class RequestRecorderTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    perfwatch::PerformanceEventCenter::resetInstance();
    // Both centres are renewed before the uploader is made: it registers with the data centre in
    // force, so a later reset would leave it on a discarded one and the tests would see no
    // records.
    perfwatch::PerformanceDataCenter::resetInstance();
    uploader = makeRecordingUploader();
  }
  void TearDown() override {
    // Takes things down in reverse: the recorder goes while the centres it reports to still exist,
    // and the uploader before the data centre it registered with is replaced.
    recorder.reset();
    CloudTestBase::TearDown();
    uploader.reset();
    perfwatch::PerformanceDataCenter::resetInstance();
    perfwatch::PerformanceEventCenter::resetInstance();
  }

  // Kept out of SetUp() so that a test can install overrides or make managers before the recorder
  // exists.
  void startRecorder() { recorder = perfwatch::makeRecorder<perfwatch::RequestRecorder>(); }

  std::string url(const std::string& path) const { return cloud().baseUrl() + path; }

  // Sends a GET through `manager` and waits for the reply to finish.
  QNetworkReply* get(QNetworkAccessManager& manager, const std::string& address,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    QNetworkRequest request(QUrl(QString::fromStdString(address)));
    for (const auto& [name, value] : headers) {
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    QNetworkReply* reply = manager.get(request);
    // The manager owns the reply, so the returned pointer is valid only as long as `manager` lives
    // and callers don't delete it.
    reply->setParent(&manager);
    // Non-fatal, since a gtest ASSERT can't be used in a function that returns a value; after a
    // timeout the caller gets the unfinished reply.
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); })) << "no reply from " << address;
    return reply;
  }

  // Builds a new vector on each call, in arrival order; the uploader keeps sharing ownership of
  // the records.
  std::vector<std::shared_ptr<RequestUploadData>> recorded() const {
    return uploader->of<RequestUploadData>();
  }

  std::unique_ptr<RecordingUploader> uploader;
  std::unique_ptr<perfwatch::RequestRecorder> recorder;
};

TEST_F(RequestRecorderTest, AnAnswerIsRecordedWithItsStatusReasonAndCostAndReachesTheCaller) {
  Answer missing;
  // A held answer keeps the request open until its gate is released, which gives the test a moment
  // to move the clock while the request is under way.
  missing.kind = Answer::Kind::held;
  missing.gate = "answer";
  missing.status = 404;
  missing.body = R"({"gone":true})";
  cloud().script(Route{"GET", "/api/missing", std::nullopt}, {missing});
  startRecorder();
  std::unique_ptr<QNetworkAccessManager> manager(tulo::ui::createHttpClient());

  QNetworkRequest request(QUrl(QString::fromStdString(url("/api/missing"))));
  QNetworkReply* reply = manager->get(request);
  // The clock may move only once the service holds the request; this way the 40 ms fall between
  // start and finish and the recorded cost is exactly 40.
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("answer") == 1; }));
  clock.advance(40ms);
  cloud().release("answer");
  ASSERT_TRUE(pumpUntil([&] { return reply->isFinished(); }));

  ASSERT_EQ(recorded().size(), 1u);
  // The reference outlives the temporary vector because the uploader still holds the record.
  const RequestUploadData& record = *recorded().front();
  EXPECT_EQ(record.statusCode, 404);
  EXPECT_EQ(record.message, "status 404: Not Found");
  EXPECT_EQ(record.cost, 40);
  EXPECT_EQ(record.method, "get");
  EXPECT_EQ(record.address, url("/api/missing"));
  // The caller sees the answer as Qt gave it.
  EXPECT_EQ(reply->error(), QNetworkReply::ContentNotFoundError);
  EXPECT_EQ(reply->readAll().toStdString(), R"({"gone":true})");
  reply->deleteLater();
}

TEST_F(RequestRecorderTest, ARefusedConnectionIsRecordedWithTheSocketErrorTheCallerAlsoGets) {
  QTcpServer closed;
  // Port 0 lets the system pick a free port; closing the server again leaves a port with no
  // listener, so connecting to it is refused.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  startRecorder();
  std::unique_ptr<QNetworkAccessManager> manager(tulo::ui::createHttpClient());

  QNetworkReply* reply = get(*manager, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
  // No HTTP answer arrived, so the status is -1 and the message is Qt's own error text instead of
  // the "status 404: Not Found" form.
  EXPECT_EQ(recorded().front()->statusCode, -1);
  EXPECT_EQ(recorded().front()->message, reply->errorString().toStdString());
  EXPECT_EQ(recorded().front()->message, "Connection refused");
}

TEST_F(RequestRecorderTest, AManagerMadeBeforeTheRecorderIsNotWatched) {
  cloud().script(Route{"GET", "/api/ok", std::nullopt}, {Answer{}});
  std::unique_ptr<QNetworkAccessManager> early(tulo::ui::createHttpClient());
  startRecorder();
  get(*early, url("/api/ok"));
  // The uploader is registered all along, so an empty list means the manager reported nothing, not
  // that nobody was listening.
  EXPECT_TRUE(recorded().empty());

  // Once the recorder is gone, new managers are plain again.
  recorder.reset();
  std::unique_ptr<QNetworkAccessManager> late(tulo::ui::createHttpClient());
  get(*late, url("/api/ok"));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(RequestRecorderTest, LoginHeadersAndTokenLikeQueryParametersNeverReachTheRecord) {
  cloud().script(Route{"GET", "/file", std::nullopt}, {Answer{}});
  startRecorder();
  std::unique_ptr<QNetworkAccessManager> manager(tulo::ui::createHttpClient());
  get(*manager, url("/file?fid=1&stoken=a&sign=b"),
      {{"Cookie", "sid=1"}, {"Authorization", "Bearer t"}, {"X-Trace", "7"}});

  ASSERT_EQ(recorded().size(), 1u);
  // Only the token-like parameters are cut: `stoken` and `sign` go, `fid=1` stays, and no stray
  // separator is left behind.
  EXPECT_EQ(recorded().front()->address, url("/file?fid=1"));
  // Comparing the whole map also catches any additional header that finds its way into the record.
  EXPECT_EQ(recorded().front()->requestHeaders,
            (std::map<std::string, std::string>{{"X-Trace", "7"}}));
  EXPECT_EQ(recorded().front()->message, "status 200: OK");
  // The server still got everything.
  const auto seen = cloud().requests().at(0);
  // The filtering must touch the record alone; a request sent without its token or login header
  // would fail here.
  EXPECT_EQ(seen.queryValue("stoken"), "a");
  EXPECT_EQ(seen.header("authorization"), "Bearer t");
}

TEST_F(RequestRecorderTest, TheRequestServiceAndThePictureCacheAreWatched) {
  cloud().script(Route{"POST", "/1/clouddrive/watched", std::nullopt},
                 {Answer{Answer::Kind::reply, 200, {}, R"({"status":200,"code":0})"}});
  Answer picture;
  picture.body = "picture";
  picture.contentType = "image/png";
  cloud().script(Route{"GET", "/pic.png", std::nullopt}, {picture});
  startRecorder();

  vorna::RequestArgs args;
  args.method = vorna::DioMethod::post;
  run(vorna::DioService::instance().request("/1/clouddrive/watched", std::move(args)));

  // An empty cache directory forces a download. A picture already on disk might be served without
  // a request, and the second record would be missing.
  QTemporaryDir cacheDir;
  // The cache path is shared by the whole process, so it is saved here and put back before the
  // result is checked.
  const auto previousCache = vorna::appPath().cachePath;
  vorna::appPath().cachePath = cacheDir.path().toStdString();
  vorna::ImageCache cache;
  const auto file = run(cache.getSingleFile(QString::fromStdString(url("/pic.png")), {}));
  vorna::appPath().cachePath = previousCache;
  EXPECT_TRUE(file);

  ASSERT_EQ(recorded().size(), 2u);
  EXPECT_EQ(recorded()[0]->method, "post");
  // rfind with position 0 tests for a prefix: the address must begin with this path and a question
  // mark, while the query that the service appends is left open.
  EXPECT_EQ(recorded()[0]->address.rfind(url("/1/clouddrive/watched?"), 0), 0u)
      << recorded()[0]->address;
  EXPECT_EQ(recorded()[0]->statusCode, 200);
  EXPECT_EQ(recorded()[1]->method, "get");
  EXPECT_EQ(recorded()[1]->address, url("/pic.png"));
}

// Answers one fixed proxy.
class ProxyOverrides final : public tulo::ui::HttpOverrides {
 public:
  // Ignores the query, so the fixed port 3128 can be recognised in whatever factory the manager
  // ends up with.
  QList<QNetworkProxy> findProxyFromEnvironment(const QNetworkProxyQuery&) override {
    return {QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 3128)};
  }
};

TEST_F(RequestRecorderTest, TheProxyOfThePreviousOverrideStaysInForce) {
  const auto previous = tulo::ui::HttpOverrides::current();
  // Must be set before the recorder starts, so that this is the override the recorder finds in
  // place.
  tulo::ui::HttpOverrides::setCurrent(std::make_shared<ProxyOverrides>());
  startRecorder();
  std::unique_ptr<QNetworkAccessManager> manager(tulo::ui::createHttpClient());
  // Asks the factory directly; no request is sent, so neither the proxy nor the host has to exist.
  const QList<QNetworkProxy> proxies =
      manager->proxyFactory()->queryProxy(QNetworkProxyQuery(QUrl("http://example.test/")));
  ASSERT_EQ(proxies.size(), 1);
  EXPECT_EQ(proxies.front().port(), 3128);
  // The recorder goes first and the original override is set last, so whatever the recorder puts
  // back on its way out can't leave ProxyOverrides in force for later tests.
  recorder.reset();
  tulo::ui::HttpOverrides::setCurrent(previous);
}

}  // namespace
}  // namespace perfwatch_test
