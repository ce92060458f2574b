/*
 * Drives the request service against local fake servers and checks what goes out, what comes back
 * and what the monitor records. A test scripts the answers, starts a request and, where time
 * matters, pumps the event loop while moving the engine clock by hand, so retry delays and
 * time-outs pass without real waiting. Cookies come from two places, the desktop's cookie text and
 * the service's own jar, and the tests follow which hosts receive them. configureMonitor replaces
 * the service, so it comes before the requests whose records a test reads. Redirects have a
 * fixture of their own at the end.
 */
#include "vorna_video_paly/utils/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>

#include "cloud_test_base.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/utils/cookie_jar.h"

namespace vorna {
namespace {

using app_test::CloudTestBase;
using fake_cloud::Answer;
using fake_cloud::Route;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kPath = "/1/clouddrive/test";
// Some tests send this body with HTTP status 504, so the 200 inside it has no say in whether a
// request is retried.
constexpr const char* kOk = R"({"status":200,"code":0,"message":"ok"})";

class RequestTest : public CloudTestBase {
 protected:
  // When a route gets more requests than it has answers, its last answer serves again: a single
  // 504 answers all four attempts. A new script for the same route takes the place of the old one.
  void script(std::vector<Answer> answers, const std::string& method = "GET",
              const std::string& path = kPath) {
    cloud().script(Route{method, path, std::nullopt}, std::move(answers));
  }
  std::optional<std::string> cookieOfRequest(std::size_t index) {
    return cloud().requests().at(index).header("cookie");
  }
  dio::DioException failure(const std::shared_ptr<app_test::Pending<dio::Response>>& pending) {
    // An error that is no DioException leaves this helper as it is. With no error at all the test
    // is marked as failed, and a made-up exception is returned so that the caller can go on.
    EXPECT_TRUE(pending->done);
    try {
      if (pending->error) std::rethrow_exception(pending->error);
    } catch (const dio::DioException& error) {
      return error;
    }
    ADD_FAILURE() << "the request did not fail with a DioException";
    return dio::DioException(dio::DioExceptionType::other, {}, "none");
  }
  // Waits until the request has been answered and its retry is waiting
  // `delay` on the engine clock.
  void awaitRetryDelay(std::size_t requests, std::chrono::milliseconds delay) {
    // The count alone would be met while the answer is still on its way; the timer tells that the
    // answer came in and the retry was set up. The assertion returns from this helper and not from
    // the test, which then runs on.
    ASSERT_TRUE(pumpUntil([&] {
      return cloud().requestCount() == requests && clock.timeToNextTimer() == delay;
    })) << "no retry delay of "
        << delay.count() << " ms after request " << requests;
  }
};

TEST_F(RequestTest, ReplacesTheCommonQueryParametersAndSendsTheBaseHeaders) {
  script({Answer::reply(kOk)});
  RequestArgs args;
  // The caller's values for fr, pr and ve lose to the service's own. pexa_param_str is replaced by
  // "frprve", the three names joined, and an unrelated key such as k passes through.
  args.query =
      JsonMap{{"fr", "mine"}, {"pr", "mine"}, {"ve", "0"}, {"pexa_param_str", "x"}, {"k", "v"}};
  run(service().request(kPath, std::move(args)));

  const auto seen = cloud().requests().at(0);
  const std::pair<const char*, const char*> expected[] = {{"fr", "pc"},
                                                          {"pr", "PexaBrowser"},
                                                          {"ve", "4.5.6"},
                                                          {"pexa_param_str", "frprve"},
                                                          {"k", "v"}};
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(seen.queryValue(key), value);
  }
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "PexaTest/1.0");
  EXPECT_FALSE(seen.hadCookie);
}

TEST_F(RequestTest, AbsentVersionAndUnsafeUserAgentAreLeftOut) {
  auto arguments = std::make_shared<Args>();
  // Decoded, the agent holds a line break that would start a header of its own, X-Injected. The
  // value is left out as a whole, not shortened.
  arguments->parse({"userAgent=Pexa%0D%0AX-Injected: 1"});
  Args::setInstance(arguments);
  // Replaces the service, so the one used below is created after the new arguments are in place.
  configureMonitor(false, false);
  script({Answer::reply(kOk)});
  RequestArgs args;
  args.query = JsonMap{{"ve", "stale"}};
  run(service().request(kPath, std::move(args)));

  const auto seen = cloud().requests().at(0);
  EXPECT_EQ(seen.queryValue("ve"), std::nullopt);
  EXPECT_EQ(seen.header("x-injected"), std::nullopt);
  // The header need not be absent, just different: the network layer may send an agent of its own.
  // The service's headers, checked next, hold none.
  EXPECT_NE(seen.header("user-agent"), "Pexa\r\nX-Injected: 1");
  EXPECT_EQ(DioService::getCloudDriveHeaders(cloud().baseUrl()).count("User-Agent"), 0u);

  setDesktopCookieText("a=1\r\nX-Injected: 1");
  EXPECT_EQ(DioService::getCloudDriveHeaders(cloud().baseUrl()).count("cookie"), 0u);
  noteCloud().script(Route{"GET", "/note", std::nullopt}, {Answer::reply(kOk)});
  run(service().noteRequest("/note", {}));
  EXPECT_FALSE(noteCloud().requests().at(0).hadCookie);
  EXPECT_EQ(noteCloud().requests().at(0).header("x-injected"), std::nullopt);
}

TEST_F(RequestTest, RequestWithoutBaseUrlGoesToTheApiHostAfterANoteRequest) {
  noteCloud().script(Route{"GET", "/note", std::nullopt}, {Answer::reply(kOk)});
  script({Answer::reply(kOk)});
  // The note request runs first to show that its host is not kept as the base of later requests.
  run(service().noteRequest("/note", {}));
  run(service().request(kPath));
  EXPECT_EQ(noteCloud().requestCount(), 1u);
  ASSERT_EQ(cloud().requestCount(), 1u);
  EXPECT_EQ(cloud().requests().at(0).path, kPath);
}

TEST_F(RequestTest, NoteRequestSendsTheDesktopCookiesBeforeTheJarsAndTheReferer) {
  // The doubled semicolon gives an empty piece, which is skipped, and the rest is joined with ";
  // ". The jar's cookie follows the desktop's, and the referer is the API host, not the host being
  // asked.
  setDesktopCookieText("a=1;;b=2");
  service().setCookies(noteCloud().baseUrl(), "j=9");
  noteCloud().script(Route{"GET", "/note", std::nullopt}, {Answer::reply(kOk)});
  run(service().noteRequest("/note", {}));
  const auto seen = noteCloud().requests().at(0);
  EXPECT_EQ(seen.header("cookie"), "a=1; b=2; j=9");
  EXPECT_EQ(seen.header("referer"), cloud().baseUrl());
}

TEST_F(RequestTest, InvalidCookiePiecesFailTheRequestBeforeItIsSent) {
  // A blank piece, unlike the empty one of ";;", is an error. So are a comma in a value, a piece
  // without "=" and a space in a value.
  for (const char* text : {"a=1; ;b=2", "a=1; b=x,y", "a=1; novalue", "a=x y"}) {
    SCOPED_TRACE(text);
    setDesktopCookieText(text);
    auto pending = start(service().noteRequest("/note", {}));
    // Like any failure without an answer it is retried, never reaching the
    // network.
    for (const std::chrono::milliseconds wait : {1000ms, 2000ms, 3000ms}) {
      ASSERT_TRUE(pumpUntil([&] { return clock.timeToNextTimer() == wait; }))
          << "no retry wait of " << wait.count() << " ms";
      clock.advance(wait);
    }
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(failure(pending).type, dio::DioExceptionType::other);
    EXPECT_EQ(noteCloud().requestCount(), 0u);
  }
}

TEST_F(RequestTest, SetCookieValuesAreSplitAtCommasBeforeANewCookieOnly) {
  // A comma separates where a name and "=" follow it. The one in "Wed, 21 Oct" is followed by no
  // such pair, so the date stays whole, and the empty piece between two commas is dropped.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a=1, b=2; Path=/", {"a=1", "b=2; Path=/"}},
      {"id=3; Expires=Wed, 21 Oct 2026 07:28:00 GMT",
       {"id=3; Expires=Wed, 21 Oct 2026 07:28:00 GMT"}},
      {"x=1,,y=2", {"x=1", "y=2"}},
  };
  for (const auto& [value, pieces] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(splitSetCookie(value), pieces);
  }
  const QNetworkCookie dated = parseCookiePiece("id=3; Expires=Wed, 21 Oct 2026 07:28:00 GMT");
  EXPECT_EQ(dated.name(), "id");
  EXPECT_EQ(dated.expirationDate().date(), QDate(2026, 10, 21));
}

TEST_F(RequestTest, CookiesOfServiceAnswersReachLaterRequests) {
  // One header line carries two cookies here. b=2 names the path "/", while a=1 and c=3 name none
  // and so belong to the folder of kPath.
  script({Answer::reply(R"({"code":0})", 200, "application/json",
                        {{"set-cookie", "a=1, b=2; Path=/"}, {"set-cookie", "c=3"}}),
          Answer::reply(kOk)});
  run(service().request(kPath));
  run(service().request(kPath));
  EXPECT_EQ(cookieOfRequest(0), std::nullopt);
  // Cookies with the request path's folder come before those of "/".
  EXPECT_EQ(cookieOfRequest(1), "a=1; c=3; b=2");
}

TEST_F(RequestTest, CookiesOfOtherHostsAreNeitherKeptNorSent) {
  setDesktopCookieText("sid=desk");
  service().setCookies(DioService::BASE_URL(), "sid=desk");
  script(
      {Answer::reply(R"({"code":0})", 200, "application/json", {{"set-cookie", "evil=1; Path=/"}}),
       Answer::reply(kOk)});
  RequestArgs foreign;
  // The foreign address leads to the same fake service, so its list holds both requests: number 0
  // went to the foreign host, number 1 to the service's own. evil=1 is missing from the second
  // because the answer that set it came from a foreign host.
  foreign.baseUrl = foreignBase();
  run(service().request(kPath, std::move(foreign)));
  run(service().request(kPath));

  EXPECT_FALSE(cloud().requests().at(0).hadCookie);
  EXPECT_EQ(cookieOfRequest(1), "sid=desk");
  EXPECT_FALSE(isServiceHost(foreignBase()));
  EXPECT_TRUE(isServiceHost(noteCloud().baseUrl() + "/x"));
  EXPECT_EQ(DioService::getCloudDriveHeaders(foreignBase() + "/img.png").count("cookie"), 0u);
  EXPECT_EQ(DioService::getCloudDriveHeaders(cloud().baseUrl() + "/img.png").at("cookie"),
            "sid=desk");
}

TEST_F(RequestTest, A504IsRetriedAfterOneTwoAndThreeSecondsThenReachesTheCaller) {
  configureMonitor(true, false);
  script({Answer::reply(kOk, 504)});
  auto pending = start(service().request(kPath));
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    const auto delay = std::chrono::seconds(attempt);
    awaitRetryDelay(attempt, delay);
    // Stops one millisecond short of the delay and lets the loop run, so that a retry sent too
    // early would be counted.
    clock.advance(delay - 1ms);
    pumpBriefly();
    EXPECT_EQ(cloud().requestCount(), attempt) << "retried early";
    clock.advance(1ms);
  }
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_EQ(cloud().requestCount(), 4u);
  const auto error = failure(pending);
  EXPECT_EQ(error.type, dio::DioExceptionType::response);
  EXPECT_EQ(error.response->statusCode, 504);

  const auto records = apiRecords();
  // Each failed attempt leaves a record when the request fails for good, so four requests give
  // four.
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.dimension3, "504");
    EXPECT_EQ(record.dimension2, kPath);
  }
}

TEST_F(RequestTest, ASuccessfulRetryReportsOnlyWithReportAll) {
  for (bool reportAll : {false, true}) {
    SCOPED_TRACE(reportAll);
    cloud().reset();
    performance.emplace();
    configureMonitor(true, reportAll);
    script({Answer::reply(kOk, 504), Answer::reply(kOk)});
    auto pending = start(service().request(kPath));
    awaitRetryDelay(1, 1s);
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_FALSE(pending->error);
    const auto records = apiRecords();
    // The 504 that a retry made good is not recorded in either round; the one record with
    // reportAll is the later 200.
    ASSERT_EQ(records.size(), reportAll ? 1u : 0u);
    if (reportAll) {
      EXPECT_TRUE(records[0].success);
      EXPECT_EQ(records[0].dimension3, "200");
    }
  }
}

TEST_F(RequestTest, A500IsNotRetriedAndReportedOnce) {
  configureMonitor(true, false);
  script({Answer::reply(R"({"code":9,"message":"broken"})", 500)});
  auto pending = start(service().request(kPath));
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_EQ(failure(pending).type, dio::DioExceptionType::response);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_EQ(cloud().requestCount(), 1u);
  const auto records = apiRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].success);
  EXPECT_THAT(records[0].message, HasSubstr(":broken"));
  // dimension4 carries the code from the answer's body, where dimension3 carries the HTTP status.
  EXPECT_EQ(records[0].dimension4, "9");
}

TEST_F(RequestTest, ABodyCodeDoesNotMakeA200AFailure) {
  configureMonitor(true, false);
  script({Answer::reply(R"({"code":1})")});
  // Without reportAll a success leaves no record, and the HTTP status decides what a success is,
  // so code 1 in the body changes nothing.
  run(service().request(kPath));
  EXPECT_TRUE(apiRecords().empty());
}

TEST_F(RequestTest, ARequestLeftRunningOutlivesItsService) {
  script({Answer::reply(kOk)});
  // There is no wait between the start and the replacement, so the request is still open when the
  // old service goes and has to keep alive what it needs.
  auto pending = start(service().request(kPath));
  // Replacing the service destroys the one that sent the request.
  configureMonitor(false, false);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  ASSERT_FALSE(pending->error);
  EXPECT_EQ(pending->value->statusCode, 200);
}

// Tests end with finishRepliesInFlight while their engine clock is in force:
// once it returns, the request that awaited the reply has taken it in (and
// stopped its time-out on that clock).
TEST_F(RequestTest, FinishingTheRepliesInFlightLetsTheirRequestsEnd) {
  script({Answer::held("late", kOk)});
  auto pending = start(service().request(kPath));
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("late") == 1; }));
  EXPECT_EQ(repliesInFlight(), 1u);
  // The answer is held back until here, which keeps exactly one reply in flight. It has to be
  // released before the next line, which waits for that reply to end.
  cloud().release("late");
  ASSERT_TRUE(finishRepliesInFlight());
  EXPECT_EQ(repliesInFlight(), 0u);
  EXPECT_TRUE(pending->done);
}

TEST_F(RequestTest, CancellingDuringARetryDelaySendsNothingMoreAndIsReported) {
  configureMonitor(true, false);
  script({Answer::reply(kOk, 504)});
  RequestArgs args;
  args.cancelToken = std::make_shared<dio::CancelToken>();
  auto token = args.cancelToken;
  auto pending = start(service().request(kPath, std::move(args)));
  awaitRetryDelay(1, 1s);
  token->cancel();
  // Ten seconds is more than the three delays together (1 + 2 + 3 = 6), so a retry that survived
  // the cancellation would be sent.
  clock.advance(10s);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_EQ(failure(pending).type, dio::DioExceptionType::cancel);
  EXPECT_EQ(cloud().requestCount(), 1u);
  // The cancellation is the request's final failure, and the monitor hears
  // of it once.
  const auto records = apiRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "API请求上报:resp is null:");
  // The service did answer once with 504, but the final failure is the cancellation, which has no
  // response; -1 takes the place of the status.
  EXPECT_EQ(records[0].dimension3, "-1");
}

TEST_F(RequestTest, ARequestCancelledWhileSentReachesTheMonitor) {
  configureMonitor(true, false);
  script({Answer::silent()});
  RequestArgs args;
  args.cancelToken = std::make_shared<dio::CancelToken>();
  auto token = args.cancelToken;
  auto pending = start(service().request(kPath, std::move(args)));
  ASSERT_TRUE(pumpUntil([&] { return cloud().requestCount() == 1u; }));
  token->cancel();
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_EQ(failure(pending).type, dio::DioExceptionType::cancel);
  const auto records = apiRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "API请求上报:resp is null:");
  EXPECT_EQ(records[0].dimension2, kPath);
}

// Each attempt has 15 seconds of its own, and the delays come on top: four attempts and delays of
// 1, 2 and 3 seconds make 66 seconds on the engine clock.
TEST_F(RequestTest, ASilentServerTimesOutFifteenSecondsIntoEachAttempt) {
  script({Answer::silent()});
  auto pending = start(service().request(kPath));
  for (std::size_t attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    // The service can have the request before the loop hears that it went
    // out and starts the receive time-out.
    ASSERT_TRUE(pumpUntil(
        [&] { return cloud().requestCount() == attempt && requestsSent() == attempt; }));
    clock.advance(14999ms);
    pumpBriefly();
    EXPECT_FALSE(pending->done);
    EXPECT_EQ(cloud().requestCount(), attempt);
    clock.advance(1ms);
    if (attempt < 4) {
      ASSERT_TRUE(pumpUntil([&] {
        return clock.timeToNextTimer() == std::chrono::milliseconds(std::chrono::seconds(attempt));
      }));
      clock.advance(std::chrono::seconds(attempt));
    }
  }
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_EQ(failure(pending).type, dio::DioExceptionType::receiveTimeout);
  EXPECT_EQ(cloud().requestCount(), 4u);
}

TEST_F(RequestTest, MonitorRecordsAndCurlTextCarryNoSecrets) {
  configureMonitor(true, true);
  service().setCookies(DioService::BASE_URL(), "sid=jar-secret");
  script({Answer::reply(R"({"code":0})", 200, "application/json",
                        {{"set-cookie", "sid=answer-secret"}})},
         "POST");
  RequestArgs args;
  args.method = DioMethod::post;
  args.data = Json{{"a", "b"}};
  dio::Options options;
  options.headers.set("Authorization", "Bearer auth-secret");
  options.headers.set("Proxy-Authorization", "Basic proxy-secret");
  args.options = options;
  const dio::Response response = run(service().request(kPath, std::move(args)));

  const auto records = apiRecords();
  ASSERT_EQ(records.size(), 1u);
  const auto& data = *records[0].data;
  // Four values are looked for: one from the jar, one set by the answer and two from headers the
  // caller gave. The request still carries the jar's cookie and the authorization, as the last two
  // checks show, so they are withheld from the records and not from the service.
  const std::string texts[] = {data.at("b1"), data.at("b3"), curl(response)};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    for (const char* secret : {"jar-secret", "answer-secret", "auth-secret", "proxy-secret"}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }
  EXPECT_THAT(data.at("b1"), HasSubstr("User-Agent: PexaTest/1.0"));
  EXPECT_EQ(data.at("b2"), R"({"a":"b"})");
  EXPECT_EQ(cloud().requests().at(0).header("cookie"), "sid=jar-secret");
  EXPECT_EQ(cloud().requests().at(0).header("authorization"), "Bearer auth-secret");
}

TEST_F(RequestTest, MonitorRecordsCarryNoShareTokensOrSignedAddresses) {
  configureMonitor(true, true);
  const std::string signedUrl = "http://cdn.example/v.mp4?auth_key=play-signature";
  struct Case {
    const char* name;
    std::string method;
    RequestArgs args;
  };
  // The same values travel in the query of a GET and in the body of a POST, so both places are
  // covered.
  RequestArgs get;
  get.query = {{"fid", "f1"},
               {"stoken", "stoken-secret"},
               {"fid_token", "fid-secret"},
               {"pwd_id", "pwd-secret"}};
  RequestArgs post;
  post.method = DioMethod::post;
  post.data = Json{{"fid", "f1"}, {"stoken", "stoken-secret"}, {"pwd_id", "pwd-secret"}};
  const Case cases[] = {{"query", "GET", get}, {"body", "POST", post}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud().reset();
    script(
        {Answer::reply(
            Json{{"code", 0}, {"data", {{"url", signedUrl}, {"fid_token", "fid-secret"}}}}.dump())},
        c.method);
    (void)run(service().request(kPath, c.args));
    const auto records = apiRecords();
    ASSERT_FALSE(records.empty());
    // The records of both rounds pile up, as the recorder is not replaced, so the last one belongs
    // to this round.
    const auto& data = *records.back().data;
    for (const char* key : {"b1", "b2", "b3", "b4"}) {
      SCOPED_TRACE(key);
      for (const char* secret : {"stoken-secret", "fid-secret", "pwd-secret", "play-signature"}) {
        EXPECT_THAT(data.at(key), Not(HasSubstr(secret)));
      }
    }
    // What is not secret stays readable.
    EXPECT_THAT(data.at("b2"), HasSubstr(R"("fid":"f1")"));
    EXPECT_THAT(data.at("b4"), HasSubstr("http://cdn.example/v.mp4"));
    // The service itself still got the tokens.
    const auto sent = cloud().requests().back();
    // The GET has the token in its query and the POST in its body; joining the two serves both
    // cases.
    EXPECT_THAT(sent.queryValue("stoken").value_or("") + sent.body, HasSubstr("stoken-secret"));
  }
}

// A GET is written without naming a method, the query is joined to the address, and the cookie
// header is left out whether its name starts with a capital or not.
TEST(CurlTest, GetAndPostWithAQuotedBody) {
  dio::Response response;
  auto& options = response.requestOptions;
  options.baseUrl = "http://127.0.0.1:9";
  options.path = "/p";
  options.queryParameters = Json{{"x", "1"}};
  options.headers = {{"Content-Type", "application/json"}, {"Cookie", "s=1"}, {"cookie", "s=2"}};
  EXPECT_EQ(curl(response),
            R"(curl -i -H "Content-Type: application/json" "http://127.0.0.1:9/p?x=1")");

  options.method = "POST";
  options.data = Json{{"a", "say \"hi\""}};
  EXPECT_EQ(
      curl(response),
      R"(curl -i -X POST -H "Content-Type: application/json" -d "{\"a\":\"say \\"hi\\"\"}" "http://127.0.0.1:9/p?x=1")");
}

TEST_F(RequestTest, NullResponseFailuresAreLimitedByConnectivity) {
  struct Case {
    const char* kind;
    std::vector<bool> reported;  // failures 1 to 12
    int checks;
  };
  const Case cases[] = {
      {"none", {true, true, true, true, true, false, false, false, false, false, false, false}, 2},
      {"wifi", {true, true, true, true, true, true, true, true, true, true, true, true}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The count is shared state that outlives a test, so leftovers from earlier failures would
    // shorten the run of reported ones.
    DioLogInterceptor::resetNullRespCountForTesting();
    connectivity.emplace();
    (*connectivity)->kind = c.kind;
    for (std::size_t i = 0; i < c.reported.size(); ++i) {
      SCOPED_TRACE(i + 1);
      // With "none" the first five failures are reported and the sixth to twelfth are not; with
      // "wifi" all twelve are. Either way the connectivity is asked twice, not at each failure.
      EXPECT_EQ(run(DioLogInterceptor::_nullRespCheck()), c.reported[i]);
    }
    EXPECT_EQ((*connectivity)->checks, c.checks);
  }
}

TEST_F(RequestTest, ACallGivesTheAnswerOrTheRequestErrorAsItsOutcome) {
  // The three calls take these answers in turn. None has to move the clock, as a 400 is not
  // retried.
  script({Answer::reply(kOk), Answer::reply(R"({"code":31001,"msg":"gone"})", 400),
          Answer::reply("<html>", 400, "text/html")});
  const CallResult<dio::Response> answered = run(service().call(kPath));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->statusCode, 200);

  const CallResult<dio::Response> refused = run(service().call(kPath));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.type, dio::DioExceptionType::response);
  EXPECT_TRUE(refused.error().hasAnswer());
  EXPECT_EQ(refused.error().answerCode(), 31001);
  EXPECT_EQ(refused.error().answerMsg(), "gone");
  EXPECT_EQ(refused.error().describe(), refused.error().error.what());
  EXPECT_EQ(CallError::typeName(), "vorna::dio::DioException");

  // An error answer without a JSON object has no body, code or message.
  const CallResult<dio::Response> unreadable = run(service().call(kPath));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().hasAnswer());
  EXPECT_FALSE(unreadable.error().answerBody());
  EXPECT_FALSE(unreadable.error().answerCode());
  EXPECT_EQ(unreadable.error().answerMsg(), "");
}

TEST_F(RequestTest, AFailureWithoutAnswerIsReportedAsRespIsNull) {
  configureMonitor(true, false);
  script({Answer::dropped(), Answer::reply(kOk)});
  auto pending = start(service().request(kPath));
  awaitRetryDelay(1, 1s);
  clock.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(pending->error);
  EXPECT_TRUE(apiRecords().empty());

  script({Answer::dropped()});
  auto failing = start(service().request(kPath));
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    // Two requests were already counted in the first half, so the waits are for requests 3, 4 and
    // 5; the sixth is the last attempt.
    awaitRetryDelay(attempt + 2, std::chrono::seconds(attempt));
    clock.advance(std::chrono::seconds(attempt));
  }
  ASSERT_TRUE(pumpUntil([&] { return failing->done; }));
  EXPECT_EQ(failure(failing).type, dio::DioExceptionType::other);
  const auto records = apiRecords();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "API请求上报:resp is null:");
  EXPECT_EQ(records[0].dimension3, "-1");
  EXPECT_EQ(records[0].dimension4, "-1");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

class RedirectTest : public app_test::CloudTestBase {};

TEST_F(RedirectTest, GetFollowsRedirectsAndCredentialsStayWithTheirHost) {
  using fake_cloud::Route;
  service().setCookies(DioService::BASE_URL(), "sid=1");
  const auto hop = [](const std::string& location) {
    fake_cloud::Answer answer;
    answer.status = 302;
    answer.headers = {{"location", location}};
    return answer;
  };
  fake_cloud::Answer done;
  done.body = R"({"code":0})";
  cloud().script(Route{"GET", "/1/a", std::nullopt}, {hop("/1/b")});
  // localhost names the same service by another host name. The hop to /1/b stays on the host and
  // keeps the cookie; the one to /1/c leaves it and loses the cookie, though the same server
  // answers.
  cloud().script(Route{"GET", "/1/b", std::nullopt},
                 {hop("http://localhost:" + std::to_string(cloud().port()) + "/1/c")});
  cloud().script(Route{"GET", "/1/c", std::nullopt}, {done});

  const dio::Response response = run(service().request("/1/a"));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.realUri.path().toStdString(), "/1/c");
  const auto seen = cloud().requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("cookie"), "sid=1");
  EXPECT_FALSE(seen[2].hadCookie);
}

TEST_F(RedirectTest, APostIsNotRedirectedAndItsCookiesAlsoGoToTheLocation) {
  using fake_cloud::Route;
  fake_cloud::Answer moved;
  moved.status = 303;
  // The cookie names no path, so by itself it would belong to /1/form, the folder of the request,
  // and not reach /1/elsewhere/page. It is sent there because the cookies of a redirecting answer
  // are stored for the location as well.
  moved.headers = {{"location", "/1/elsewhere/page"}, {"set-cookie", "m=1"}};
  cloud().script(Route{"POST", "/1/form/post", std::nullopt}, {moved});
  cloud().script(Route{"GET", "/1/elsewhere/page", std::nullopt}, {fake_cloud::Answer{}});
  RequestArgs args;
  args.method = DioMethod::post;
  auto pending = start(service().request("/1/form/post", std::move(args)));
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  // The 303 comes back as an error; the location is not fetched, so the count stays at one.
  ASSERT_TRUE(pending->error);
  EXPECT_EQ(cloud().requestCount(), 1u);
  run(service().request("/1/elsewhere/page"));
  EXPECT_EQ(cloud().requests().at(1).header("cookie"), "m=1");
}

}  // namespace
}  // namespace vorna
