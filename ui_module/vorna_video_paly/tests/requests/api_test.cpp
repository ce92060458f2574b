/*
 * Drives the cloud request layer against a scripted local server: envelope decoding, retries,
 * polling while a video is transcoding, request bodies and queries. A test scripts answers for a
 * route, starts a request and then either runs it to its end or pumps the loop by hand. Time-outs,
 * retry waits and polling gaps run on a controllable engine clock, so a test must first see the
 * awaited timer armed and then advance the clock. A recording store and the monitor records show
 * the side effects beside the returned value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud_test_base.h"
#include "recording_startup.h"
#include "vorna_video_paly/apis/audio.h"
#include "vorna_video_paly/apis/cloud_base_request.h"
#include "vorna_video_paly/apis/cloud_response.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"

namespace vorna {
namespace {

using app_test::CloudTestBase;
using fake_cloud::Answer;
using fake_cloud::Route;
using namespace std::chrono_literals;

constexpr const char* kPlay = "/1/clouddrive/file/v2/play";

Answer json(int status, Json body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Answer answer;
  answer.status = status;
  answer.body = body.dump();
  answer.headers = std::move(headers);
  return answer;
}

// Builds a successful play answer whose tq_gap is the number of seconds to wait before the next
// poll; 0 means that transcoding is over. The video list is empty because these tests look at
// polling and not at the streams.
Answer playAnswer(int tqGap, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return json(200,
              {{"status", 200},
               {"code", 0},
               {"data", {{"file_name", "v.mp4"}, {"video_list", Json::array()}}},
               {"metadata", {{"tq_gap", tqGap}}}},
              std::move(headers));
}


class ApiTest : public CloudTestBase {
 protected:
  void SetUp() override {
    // The base fixture is set up before the store factory is installed, and TearDown undoes the
    // two in reverse order.
    CloudTestBase::SetUp();
    // Keeps the plain actions dispatched to it and applies them; its video
    // slice names a file.
    recordingStore = std::make_shared<app_test::RecordingStore>();
    recordingStore->appliesActions = true;
    recordingStore->appState.video.fid = "store-fid";
    // The lambda holds its own reference, so whoever asks for a store gets the very object whose
    // actions the test inspects.
    Store::setFactory([store = recordingStore] { return store; });
  }
  void TearDown() override {
    Store::setFactory(nullptr);
    CloudTestBase::TearDown();
  }
  // A script may be shorter than the number of requests: the time-out test gives one answer and
  // receives it seven times.
  void scriptPlay(std::vector<Answer> answers) {
    cloud().script(Route{"POST", kPlay, std::nullopt}, std::move(answers));
  }
  // Whether the request wrote play data into the store, which only the
  // play-information tasks decide.
  bool storedPlayData() const {
    // The action type is what counts here, so loading-status actions in the same list do not make
    // this true.
    for (const auto& action : recordingStore->actions) {
      if (dynamic_cast<const UpdatePlayDataAction*>(action.get())) return true;
    }
    return false;
  }
  // Messages of the polling records (112) in the order they were reported: a start, then the
  // outcome.
  std::vector<std::string> pollingMessages() const {
    std::vector<std::string> messages;
    for (const auto& record : recordsOf(112)) messages.push_back(record.message);
    return messages;
  }
  // Waits until `requests` play requests were answered and the poll waits
  // `gap` on the engine clock, then lets that time pass.
  void passWait(std::size_t requests, std::chrono::milliseconds gap) {
    // Both conditions are needed. The count alone could match before the wait is armed, and
    // advancing the clock then would not end that wait. On failure the helper returns without
    // advancing.
    ASSERT_TRUE(pumpUntil([&] {
      return cloud().requestCount() == requests && clock.timeToNextTimer() == gap;
    })) << "no wait of "
        << gap.count() << " ms after request " << requests;
    clock.advance(gap);
  }

  std::shared_ptr<app_test::RecordingStore> recordingStore;
};

dio::Response responseWith(std::optional<int> status, Json body) {
  dio::Response response;
  response.statusCode = status;
  response.data = std::move(body);
  return response;
}

// A record fails when its status lies outside 200 to 299 or its code is not 0. The status comes
// from the body if the key is there, else from HTTP, else it is 200, so a body with 404 fails
// although HTTP said 200, and an explicit null reads as 0 and fails too.
TEST(CloudResponseTest, DecodesTheEnvelope) {
  struct Case {
    const char* name;
    std::optional<int> httpStatus;
    Json body;
    std::int64_t status;
    std::int64_t code;
    std::string message;
    bool failed;
  };
  const Case cases[] = {
      {"status from HTTP", 200, Json::parse(R"({"code":0,"data":{"k":1}})"), 200, 0, "", false},
      {"status from the body", 200, Json::parse(R"({"status":404,"code":0})"), 404, 0, "", true},
      {"null status", 200, Json::parse(R"({"status":null,"code":0})"), 0, 0, "", true},
      {"no code", 200, Json::parse(R"({"message":"m"})"), 200, 0, "m", false},
      {"text code", 200, Json::parse(R"({"code":"12"})"), 200, 12, "", true},
      {"list body", 200, Json::parse("[1]"), -1, -1, "resp.data is not Map", true},
      {"text body", 200, Json("plain"), -1, -1, "resp.data is not Map", true},
      {"no body", 200, Json(), -1, -1, "resp.data is not Map", true},
      {"299", 299, Json::parse(R"({"code":0})"), 299, 0, "", false},
      {"300", 300, Json::parse(R"({"code":0})"), 300, 0, "", true},
      {"no HTTP status", std::nullopt, Json::parse(R"({"code":0})"), 200, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CloudResponse record(responseWith(c.httpStatus, c.body));
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.message, c.message);
    EXPECT_EQ(record.isFail(), c.failed);
    // Holds for the failed cases as well, so callers can look up keys in data without checking its
    // type first.
    EXPECT_TRUE(record.data.is_object());
  }
  // A list under "data" is replaced by an empty object and not passed on.
  EXPECT_EQ(CloudResponse(responseWith(200, Json::parse(R"({"data":[1]})"))).data, Json::object());
  EXPECT_EQ(
      CloudResponse(responseWith(200, Json::parse(R"({"code":0,"data":{"k":1}})"))).toString(),
      R"(data:{"k":1})");
  // The text has two forms: a successful record prints its data, this one prints status, code and
  // message.
  EXPECT_EQ(CloudResponse::unknow().toString(), "-1:-1:unknow");
  EXPECT_FALSE(CloudResponse::unknow().response);
}

// Errors arrive as a record and not as an exception. A 502 with an envelope is an answer, so it is
// decoded after one request and not retried; a server that stays silent is retried and finally
// gives the unknow record.
TEST_F(ApiTest, SendGetAndPostNeverFail) {
  cloud().script(Route{"GET", "/1/clouddrive/series/x", std::nullopt},
                 {json(502, {{"status", 502}, {"code", 1}, {"message", "bad gateway"}})});
  const CloudResponse bad = run(sendGET("/1/clouddrive/series/x", {}));
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(cloud().requestCount(), 1u);

  cloud().script(Route{"POST", "/1/clouddrive/series/tab/list", std::nullopt},
                 {json(200, {{"code", 0}, {"data", {{"list", Json::array()}}}})});
  const CloudResponse posted = run(sendPOST("/1/clouddrive/series/tab/list", {{"a", 1}}));
  EXPECT_FALSE(posted.isFail());
  EXPECT_EQ(cloud().requests().back().body, R"({"a":1})");

  Answer silent;
  silent.kind = Answer::Kind::silent;
  cloud().script(Route{"GET", "/1/clouddrive/slow", std::nullopt}, {silent});
  auto pending = start(sendGET("/1/clouddrive/slow", {}));
  // Four rounds cover the first attempt and three retries, which follow after 1, 2 and 3 seconds.
  // The fourth time-out ends the request, so the loop's wait accepts a finished task as well as an
  // armed retry timer.
  for (std::size_t attempt = 1; attempt <= 4 && !pending->done; ++attempt) {
    // Each attempt times out on the receive time-out, which starts when the
    // loop hears that the request went out; its retry wait follows.
    const std::size_t requests = 2 + attempt;
    // Two requests were already answered above, so attempt 1 is request 3. Waiting for the send as
    // well matters: advancing the clock before the receive time-out is armed would not trigger it.
    ASSERT_TRUE(pumpUntil(
        [&] { return cloud().requestCount() == requests && requestsSent() == requests; }));
    clock.advance(15s);
    const std::chrono::milliseconds retryWait = std::chrono::seconds(attempt);
    ASSERT_TRUE(pumpUntil([&] { return pending->done || clock.timeToNextTimer() == retryWait; }));
    clock.advance(retryWait);
  }
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->value->message, "unknow");
  EXPECT_EQ(pending->value->status, -1);
}

// Gaps of 3, 2 and 0 seconds give three requests with two waits between them. The cookies of the
// final answer are joined into its data.
TEST_F(ApiTest, PollsWhileTranscodingUntilTheGapIsZero) {
  scriptPlay({playAnswer(3), playAnswer(2),
              playAnswer(0, {{"set-cookie", "a=1; Path=/"}, {"set-cookie", "b=2"}})});
  auto options = std::make_shared<VideoSwitchOption>();
  auto pending = start(requestVideoPlayInfo("fid-1", {std::nullopt, options}));
  passWait(1, 3s);
  passWait(2, 2s);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  ASSERT_FALSE(pending->error);
  EXPECT_EQ(cloud().requestCount(), 3u);

  const auto& answer = *pending->value->value();
  EXPECT_EQ(answer.data->setCookie, "a=1; Path=/; b=2");
  EXPECT_FALSE(needsPolling(answer, options));
  EXPECT_EQ(pollingMessages(), (std::vector<std::string>{"轮询开始", "轮询成功"}));
  const auto records = recordsOf(112);
  // The record names the file in the store's video slice, not the fid-1 that was requested.
  EXPECT_EQ(records[0].dimension1, "store-fid");
  // The value is the time spent polling in milliseconds: 3000 + 2000.
  EXPECT_EQ(records[1].value, 5000.0);
  EXPECT_TRUE(records[1].success);

  // Two answers asked for another poll, yet the transcoding status is dispatched once.
  ASSERT_EQ(recordingStore->actions.size(), 1u);
  const auto* status =
      dynamic_cast<const UpdateVideoLoadingStatusAction*>(recordingStore->actions[0].get());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->isTranscoding, true);
  EXPECT_EQ(status->isLoading, false);
  EXPECT_FALSE(status->errorCode);
}

// With gaps of 10 seconds, six waits add up to exactly 60, which is not yet over the limit, so a
// seventh request goes out. Its wait brings the total to 70 seconds and no eighth request follows.
TEST_F(ApiTest, PollingTimesOutAfterSixtySeconds) {
  scriptPlay({playAnswer(10, {{"set-cookie", "a=1"}})});
  auto options = std::make_shared<VideoSwitchOption>();
  auto pending = start(requestVideoPlayInfo("fid-1", {std::nullopt, options}));
  for (std::size_t request = 1; request <= 7; ++request) passWait(request, 10s);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  ASSERT_FALSE(pending->error);
  EXPECT_EQ(cloud().requestCount(), 7u);
  // Giving up still returns the last answer. Its gap is unchanged and the set-cookie header is not
  // copied into its data, so needsPolling tells the caller that this answer is not final.
  const auto& answer = *pending->value->value();
  EXPECT_EQ(answer.metaData->tq_gap(), 10);
  EXPECT_FALSE(answer.data->setCookie);
  EXPECT_TRUE(needsPolling(answer, options));
  EXPECT_FALSE(storedPlayData());
  EXPECT_EQ(pollingMessages(), (std::vector<std::string>{"轮询开始", "轮询超时"}));
  EXPECT_FALSE(recordsOf(112)[1].success);
  EXPECT_EQ(recordsOf(112)[1].value, 70000.0);
}

TEST_F(ApiTest, ACancelledSwitchStopsPollingAfterTheWait) {
  scriptPlay({playAnswer(3)});
  auto options = std::make_shared<VideoSwitchOption>();
  auto pending = start(requestVideoPlayInfo("fid-1", {std::nullopt, options}));
  ASSERT_TRUE(pumpUntil([&] { return clock.timeToNextTimer() == 3000ms; }));
  // The flag is set while the poll is waiting. Once the wait has passed, the request ends without
  // a value and sends nothing more.
  options->isCancel = true;
  clock.advance(3s);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(pending->value->value());
  EXPECT_EQ(cloud().requestCount(), 1u);
  EXPECT_FALSE(storedPlayData());
  EXPECT_EQ(pollingMessages(), (std::vector<std::string>{"轮询开始", "轮询取消"}));
  // Cancelling is reported as a success, unlike a time-out.
  EXPECT_TRUE(recordsOf(112)[1].success);
}

// With needPolling off, a gap of 3 is returned as it came: no wait, no polling record, and
// needsPolling is false despite the gap.
TEST_F(ApiTest, WithoutPollingTheFirstAnswerIsFinal) {
  scriptPlay({playAnswer(3)});
  auto options = std::make_shared<VideoSwitchOption>();
  options->needPolling = false;
  const auto answer = run(requestVideoPlayInfo("fid-1", {std::nullopt, options})).value();
  EXPECT_EQ(answer->metaData->tq_gap(), 3);
  EXPECT_FALSE(needsPolling(*answer, options));
  EXPECT_FALSE(storedPlayData());
  EXPECT_TRUE(pollingMessages().empty());
}

// An HTTP error with an envelope becomes a value with status, code and message but no data. A
// successful answer whose fields have the wrong type is different: text where size needs a number
// throws out of the request.
TEST_F(ApiTest, AnErrorEnvelopeComesBackAsClarityData) {
  scriptPlay({json(400, {{"status", 400}, {"code", 31001}, {"message", "file not found"}})});
  const auto answer = run(requestVideoPlayInfo("fid-missing")).value();
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->code, 31001);
  EXPECT_EQ(answer->message, "file not found");
  EXPECT_FALSE(answer->data);
  EXPECT_FALSE(storedPlayData());

  scriptPlay({json(200, {{"code", 0}, {"data", {{"size", "big"}}}})});
  EXPECT_THROW(run(requestVideoPlayInfo("fid-1")), JsonTypeError);
}

// The request gives each answer back as it is and writes no play data: a
// final answer no longer needs polling, an error envelope has no data, the
// answer that polling gave up on still needs it, and a switch abandoned while
// polling gives none.
TEST_F(ApiTest, TheRequestLeavesThePlayDataToItsCallerAndSaysWhetherPollingGaveUp) {
  // Builds a new object per call, so the cancel flag set for the last request cannot reach the
  // earlier ones.
  const auto options = [] { return std::make_shared<VideoSwitchOption>(); };
  scriptPlay({playAnswer(0, {{"set-cookie", "a=1"}})});
  const auto final = run(requestVideoPlayInfo("fid-1", {std::nullopt, options()})).value();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->data->setCookie, "a=1");
  EXPECT_FALSE(needsPolling(*final, options()));

  scriptPlay({json(400, {{"status", 400}, {"code", 31001}, {"message", "file not found"}})});
  const auto envelope = run(requestVideoPlayInfo("fid-2", {std::nullopt, options()})).value();
  ASSERT_TRUE(envelope);
  EXPECT_FALSE(envelope->data);

  scriptPlay({playAnswer(10)});
  const auto polled = options();
  auto polling = start(requestVideoPlayInfo("fid-3", {std::nullopt, polled}));
  // Two requests came before, so the seven polls up to the time-out are requests 3 to 9.
  for (std::size_t request = 3; request <= 9; ++request) passWait(request, 10s);
  ASSERT_TRUE(pumpUntil([&] { return polling->done; }));
  EXPECT_EQ(pollingMessages().back(), "轮询超时");
  ASSERT_TRUE(polling->value->value());
  EXPECT_TRUE(needsPolling(*polling->value->value(), polled));

  const auto cancel = options();
  auto cancelled = start(requestVideoPlayInfo("fid-4", {std::nullopt, cancel}));
  // The previous poll has ended, so a timer of 10 seconds can only be the first wait of this
  // request; the script still answers with a gap of 10.
  ASSERT_TRUE(pumpUntil([&] { return clock.timeToNextTimer() == 10000ms; }));
  cancel->isCancel = true;
  clock.advance(10s);
  ASSERT_TRUE(pumpUntil([&] { return cancelled->done; }));
  // Records of the earlier polls are still in the list, so the newest message is the one to check.
  EXPECT_EQ(pollingMessages().back(), "轮询取消");
  EXPECT_FALSE(cancelled->value->value());
  EXPECT_FALSE(storedPlayData());
}

// Bodies are compared as text, so key order counts. Without configuration supports is "fmp4"; the
// configured value replaces it. An extra key that exists already, such as resolutions, is
// overwritten in its place, and a new one is appended.
TEST_F(ApiTest, PlayBodyTakesSupportsFromConfigurationAndTheExtraBody) {
  scriptPlay({playAnswer(0)});
  run(_requestVideoPlayInfo("fid-1"));
  EXPECT_EQ(cloud().requests().at(0).body,
            R"({"fid":"fid-1","resolutions":"normal,low,high,super,2k,4k","supports":"fmp4"})");

  JsonMap config;
  config["cloud_video_supports"] =
      Json::array({{{"items", Json::array({{{"value", "fmp4,hls"}}})}}});
  CMSServiceShared().setConfigData(config);
  run(_requestVideoPlayInfo("fid-1", JsonMap{{"resolutions", "low"}, {"extra", 1}}));
  EXPECT_EQ(cloud().requests().at(1).body,
            R"({"fid":"fid-1","resolutions":"low","supports":"fmp4,hls","extra":1})");
}

// Several header values are joined with "; ", a single one stays as it is, and a missing header
// gives an empty string.
TEST_F(ApiTest, FetchSetCookiesJoinsSeveralValues) {
  EXPECT_EQ(fetchSetCookiesFrom({{"set-cookie", {"a=1; Path=/", "b=2"}}}), "a=1; Path=/; b=2");
  EXPECT_EQ(fetchSetCookiesFrom({{"set-cookie", {"a=1"}}}), "a=1");
  EXPECT_EQ(fetchSetCookiesFrom({}), "");
}

TEST_F(ApiTest, FileAndPreviewAnswersFromTheFixtures) {
  // The routes file describes the answers; the second argument is the fixture directory itself.
  cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json", FAKE_CLOUD_FIXTURES);
  const FileInfoResult file = run(getFileInfo("fid-video")).value();
  EXPECT_EQ(file.data->fileName, "sample.mp4");
  EXPECT_EQ(cloud().requests().back().queryValue("fid"), "fid-video");

  MediaSource source;
  source.fid = "fid-video";
  source.fidToken = "ft";
  source.stoken = "st";
  source.pwdId = "pw";
  // The share fields of the source must travel as query parameters under their snake_case names,
  // which the checks below read from the recorded request.
  const ClarityPreviewData preview = run(getPreviewPlayInfo(source)).value();
  EXPECT_EQ(preview.data->setCookie, "share_token=s1; Path=/");
  const auto seen = cloud().requests().back();
  EXPECT_EQ(seen.queryValue("fid_token"), "ft");
  EXPECT_EQ(seen.queryValue("stoken"), "st");
  EXPECT_EQ(seen.queryValue("pwd_id"), "pw");
  EXPECT_EQ(preview.getVideoList()->videoInfo->url, cloud().baseUrl() + "/media/sample.mp4");

  const auto play = run(requestVideoPlayInfo("fid-video")).value();
  EXPECT_EQ(play->data->videoList->at(0).videoInfo->url, cloud().baseUrl() + "/media/sample.mp4");
}

TEST_F(ApiTest, AudioCallsSendTheirQueriesAndDecodeTheAnswers) {
  configureMonitor(true, true);
  cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json", FAKE_CLOUD_FIXTURES);
  const AudioData play = run(getAudioPlayInfo("fid-audio-2")).value();
  EXPECT_EQ(play.data->audioUrl, cloud().baseUrl() + "/media/sample_3s.m4a");

  const AudioListData before =
      run(getAudioPlayList("b.m4a", "before", "fid-audio-2", "fid-music")).value();
  const AudioListData after =
      run(getAudioPlayList("b.m4a", "after", "fid-audio-2", "fid-music")).value();
  EXPECT_EQ(before.data->size(), 1u);
  EXPECT_EQ(after.data->size(), 2u);
  EXPECT_EQ(after.metadata->count, 2);

  // The newest request is the "after" call, which is why direction is expected to be "after".
  const auto seen = cloud().requests().back();
  EXPECT_EQ(seen.path, "/1/clouddrive/file/advanced_preview");
  const std::pair<const char*, const char*> query[] = {
      {"cur_fid", "fid-audio-2"}, {"_sort", "file_name:asc"}, {"pdir_fid", "fid-music"},
      {"_size", "100"},           {"cat", "audio"},           {"direction", "after"},
      {"cur_value", "b.m4a"}};
  // Query values are compared as text here, so _size is "100"; the monitor record below shows it
  // as a number.
  for (const auto& [key, value] : query) {
    SCOPED_TRACE(key);
    EXPECT_EQ(seen.queryValue(key), value);
  }
  // The query keeps its order and sends the page size as a number.
  const std::string b2 = apiRecords().back().data->at("b2");
  // Cuts the record just before pexa_param_str, leaving the part this call builds, hence no
  // closing brace in the expected text. If that key were absent, find would give npos, the whole
  // text would remain and the comparison would fail.
  EXPECT_EQ(
      b2.substr(0, b2.find(",\"pexa_param_str\"")),
      R"({"cur_fid":"fid-audio-2","_sort":"file_name:asc","pdir_fid":"fid-music","_size":100,"cat":"audio","direction":"after","cur_value":"b.m4a")");
}

// The report returns nothing, so success shows in the request body and failure in the retries
// alone: dropped connections must not surface as an error.
TEST_F(ApiTest, ReportUserActNeverFails) {
  cloud().script(Route{"POST", "/1/clouddrive/behavior/event/report", std::nullopt},
                 {json(200, {{"code", 0}})});
  run(reportUserAct(42, "fid-1", "PLAY"));
  EXPECT_EQ(cloud().requests().at(0).body,
            R"({"source":"PLAY","targets":["fid-1"],"extra":{"play_progress":42}})");

  Answer drop;
  drop.kind = Answer::Kind::drop;
  cloud().script(Route{"POST", "/1/clouddrive/behavior/event/report", std::nullopt}, {drop});
  auto pending = start(reportUserAct(1, "fid-1", "PLAY_AUDIO"));
  // Each dropped attempt is followed by the retry's wait on the engine clock;
  // that wait passes only once the attempt has failed and the wait is armed.
  const std::chrono::milliseconds retryWaits[] = {1s, 2s, 3s};
  for (std::size_t retry = 0; retry < std::size(retryWaits); ++retry) {
    ASSERT_TRUE(pumpUntil([&] {
      // One report was already answered, so the first dropped attempt is request 2.
      return cloud().requestCount() == 2 + retry && clock.timeToNextTimer() == retryWaits[retry];
    })) << "no retry wait after request "
        << 2 + retry;
    clock.advance(retryWaits[retry]);
  }
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(pending->error);
  // One answered report plus four dropped attempts: the first try and three retries.
  EXPECT_EQ(cloud().requestCount(), 5u);
}

}  // namespace
}  // namespace vorna
