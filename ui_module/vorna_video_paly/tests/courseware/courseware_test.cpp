// The courseware calls, the course image upload and the courseware actions
// against the two local services (the note host and the drive host with its
// storage endpoint), with the real store, a fake desktop application for the
// statistics and a scripted video manager, on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "bridge_test_base.h"
#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "player_window.h"
#include "real_commands.h"
#include "recording_store_services.h"
#include "sent_statistics.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/http_overrides.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/apis/file_upload.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/courseware/course_keys.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/dio_client.h"
#include "vorna_video_paly/utils/image_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::course {
namespace {

using app_test::CloudTestBase;
using fake_cloud::Answer;
using fake_cloud::ReceivedRequest;
using fake_cloud::Route;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// An upload posts to kPre first, sends the bytes to the storage endpoint next and reports to
// kFinish last. The cancel test compares these constants by pointer, so its table has to be filled
// from them and not from equal literals.
constexpr const char* kPre = "/1/clouddrive/file/formupload/pre";
constexpr const char* kFinish = "/1/clouddrive/file/upload/finish";
constexpr const char* kStorage = "/storage";

// A content of slides starting at the given seconds, with ids "r<second>".
Json detailJson(const std::string& version, std::vector<int> starts,
                const std::string& videoFid = "vf") {
  // Created as an array so that an empty list of starts is still sent as [] and not as null.
  Json slides = Json::array();
  for (int start : starts) {
    // Seconds become milliseconds here: detailJson("1", {0, 10}) gives r0/i0 at 0 and r10/i10 at
    // 10000. A player position of 3'000 therefore falls between those two slides.
    slides.push_back({{"rid", "r" + std::to_string(start)},
                      {"fid", "i" + std::to_string(start)},
                      {"start", start * 1000}});
  }
  // The ids c1 and cf are fixed, and the expected query strings and bodies further down repeat
  // them. Changing one here breaks those comparisons.
  return {{"video_fid", videoFid},
          {"course_id", "c1"},
          {"course_fid", "cf"},
          {"version", version},
          {"key_frame_list", slides}};
}

// Builds an answer of the result call. In these tests status 1 is a running task, 2 a finished
// one, 3 a failed one and 4 an unsupported video. The tqGap value is the wait in milliseconds
// before the next poll: 2000 arms a timer for two seconds, 0 arms none.
Json resultJson(int status, Json detail = nullptr, int tqGap = 0) {
  Json data = {{"task_id", "t1"}, {"status", status}, {"tq_gap", tqGap}};
  // A null detail leaves the key out altogether, so a running task's answer has no
  // courseware_detail instead of a null one.
  if (!detail.is_null()) data["courseware_detail"] = std::move(detail);
  return {{"code", 0}, {"data", data}};
}

// A pre-upload answer that names the storage endpoint.
Json preJson(const std::string& uploadUrl, const std::string& fid = "img1") {
  // The upload_auth values come back in the storage form as signature, policy and ZumoAccessKeyId,
  // and the callback object comes back as base64 text, which lets the form test trace them. There
  // is no finish key, so an upload with this answer goes on to the storage and finish steps unless
  // a test adds it.
  return {{"code", 0},
          {"data",
           {{"task_id", "ut"},
            {"obj_key", "k1"},
            {"upload_url", uploadUrl},
            {"fid", fid},
            {"upload_auth", {{"auth_key", "sig"}, {"policy", "pol"}, {"key_id", "kid"}}},
            {"callback", {{"callbackUrl", "https://cb"}, {"callbackBody", "/课件/1"}}}}}};
}

// The kit's video manager without statistic arguments; its commands and
// readings are the real manager's over a stubbed player.
std::shared_ptr<app_test::FakeVideoManager> courseVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->bizArgs.emplace(JsonMap{});
  return manager;
}

// Stands in for the system clipboard: it reports success for whatever path it gets and never opens
// the file, so a test may serve bytes that are no valid picture. The fixture installs it through
// ImageClipboard::setInstance.
class FakeClipboard final : public ImageClipboard {
 public:
  QCoro::Task<bool> writeImage(QString path) override {
    paths.push_back(path);
    co_return true;
  }
  std::vector<QString> paths;
};

// Shared fixture for the calls, the upload and the actions. It joins a store, a player window, a
// fake desktop host at the other end of the message hub and two scripted servers: noteCloud() for
// courseware calls and cloud() for the drive. The manual clock moves only when a test advances it,
// so poll and retry timers fire at known points.
class CoursewareTest : public CloudTestBase {
 protected:
  // The order counts: the bridge and the video manager are in place and the cache path points into
  // the temporary folder before the window opens and the first action is dispatched. Nothing that
  // runs later can then write a frame into the user's own cache.
  void SetUp() override {
    CloudTestBase::SetUp();
    Store::setFactory(nullptr);
    Bridge::setInstance(bridge);
    manager.emplace(courseVideoManager(), &playerCalls);
    // The stubbed player's frame grab writes a few bytes.
    manager->player().frameBytes = "jpeg bytes";
    // Kept because appPath() outlives the test; TearDown puts this value back for the tests that
    // follow.
    previousCache = appPath().cachePath;
    appPath().cachePath = cacheDir.path().toStdString();
    app = app_test::openPlayerWindow(store(), {800, 500}, app_test::WindowShown::no);
    Toast::setContext(app.get());
    // The id equals the default video_fid of detailJson(), so answers built with it belong to the
    // open video. The name decides the export titles: lecture.mp4 becomes "lecture_课件.doc".
    UpdateFileInfoAction file;
    file.fid = "vf";
    file.fileName = "lecture.mp4";
    store().dispatch(file);
  }
  // Undoes SetUp from the inside out. The course state is reset first, which cancels pending polls
  // while the store and the servers still exist. The toast lets go of its context before the
  // window it points at is destroyed, and the base class goes last because the steps above still
  // use what it set up.
  void TearDown() override {
    run(resetVideoCourseState(store()));
    Toast::clear();
    Toast::setContext(nullptr);
    app.reset();
    appPath().cachePath = previousCache;
    manager.reset();
    Bridge::setInstance(nullptr);
    Store::setFactory(nullptr);
    noteCloud().reset();
    CloudTestBase::TearDown();
  }

  // Follows the pointer held by the current state, so call it again after a dispatch instead of
  // keeping the reference, which may belong to an earlier state.
  const CourseState& course() { return *store().state().course; }

  // A supported video, with a task when `taskId` is not empty.
  void supported(const std::string& taskId = "t1") {
    // The task decides what opening the panel does: supported() has task t1, so its result is
    // fetched, while supported("") has none and leads to the generate guide without a request.
    CourseSupport support;
    support.isSupport = true;
    support.userRight = "ur";
    if (!taskId.empty()) {
      support.task = CourseTask{};
      support.task->taskId = taskId;
    }
    // An update changes just the fields that are set. That is why showing() can add data after
    // this call, and why a test can raise the saving flag without losing the slides.
    CourseUpdateAction update;
    update.support = support;
    store().dispatch(update);
  }
  // A supported video whose courseware shows `detail`.
  CourseDataPtr showing(const Json& detail) {
    // Gives the state a finished load would leave, without a request: the support record with task
    // t1, the parsed detail and the content view. The detail goes through CourseData::fromResult,
    // so a test works on nodes built by the same parser as a server answer.
    supported();
    CourseUpdateAction update;
    update.data = CourseData::fromResult(resultJson(2, detail));
    update.panelState = CoursePanelState::content;
    store().dispatch(update);
    return update.data;
  }
  // Scripting a route again replaces its earlier answers. When the list has run out, its last
  // answer is repeated; the edit tests rely on this, since one scripted version answer serves two
  // deletions in a row.
  void scriptNote(const char* method, std::string_view path, std::vector<Answer> answers) {
    noteCloud().script(Route{method, std::string(path), std::nullopt}, std::move(answers));
  }
  // Same as scriptNote() but for the drive host, whose server also records the storage posts.
  void scriptDrive(const char* method, std::string_view path, std::vector<Answer> answers) {
    cloud().script(Route{method, std::string(path), std::nullopt}, std::move(answers));
  }
  // Compares the path alone, not the method or the query. The requests are copied, so the result
  // stays usable after the server is reset or scripted again.
  std::vector<ReceivedRequest> requestsTo(fake_cloud::FakeCloud& server, std::string_view path) {
    std::vector<ReceivedRequest> found;
    for (const auto& request : server.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  std::size_t noteCalls(std::string_view path) { return requestsTo(noteCloud(), path).size(); }
  // The data of the statistics sent as `event` with `arg1`.
  std::vector<Json> sent(const std::string& event, const std::string& arg1) {
    // Statistics travel as messages over the hub to the fake host. Turning the event loop first
    // lets those already sent arrive; without it a count could be too low.
    app_test::FakeDesktopHost::spin();
    return app_test::sentData(host, event, arg1);
  }
  std::vector<Json> events(const std::string& name) { return sent("fact.event", name); }
  // Lets a dropped request pass its three retries on the manual clock.
  void passRetries(fake_cloud::FakeCloud& server, std::size_t before) {
    // The request is sent once and then again after waits of 1, 2 and 3 seconds. With before = 0
    // the loop expects request counts 1, 2 and 3, and the last advance releases a fourth attempt
    // that the caller waits for.
    const std::chrono::milliseconds waits[] = {1s, 2s, 3s};
    for (std::size_t retry = 0; retry < std::size(waits); ++retry) {
      ASSERT_TRUE(pumpUntil([&] {
        // Both halves are needed. The count shows that the attempt reached the server, and the
        // exact timer value shows that its failure has been handled and the next wait is armed.
        // Advancing earlier would move the clock past a timer that does not exist yet.
        return server.requestCount() == before + 1 + retry &&
               clock.timeToNextTimer() == waits[retry];
      })) << "no retry wait "
          << retry;
      clock.advance(waits[retry]);
    }
  }
  // Used before checks that nothing happened: it gives stray requests, messages and toasts a
  // chance to turn up, so that an unchanged count means something.
  void settle() {
    pumpBriefly();
    app_test::FakeDesktopHost::spin();
  }
  // A missing courseware, a courseware without detail and an empty slide list give the same empty
  // result, so a test that must tell them apart has to look at course().data.
  std::vector<std::string> slideIds() {
    std::vector<std::string> ids;
    if (course().data && course().data->detail) {
      for (const auto& node : course().data->detail->detailList) ids.push_back(node->id);
    }
    return ids;
  }
  std::string toast() { return Toast::message().toStdString(); }
  // The frame files are expected in a "course" folder below the cache path that SetUp redirects.
  std::string cacheFolder() const { return cacheDir.path().toStdString() + "/course"; }

  // Declared before the binding, the host and the bridge, which all refer to its two sides.
  // Members are destroyed in reverse order, so the hub outlives them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>(&hub.uiModuleSide());
  // The stubbed player's calls.
  app_test::Journal playerCalls;
  // Optional because it is filled in SetUp, after the base class is ready, and emptied in TearDown
  // before the base is torn down. It writes into playerCalls, which is declared above it and so
  // lives longer.
  std::optional<app_test::RealCommandsScope> manager;
  app_test::StoreThunksScope thunks;
  app_test::Installed<FakeClipboard, &ImageClipboard::setInstance> clipboard;
  // Deletes its folder when destroyed. It stands above the window in the member list, so the
  // folder is still there while the window goes away.
  QTemporaryDir cacheDir;
  std::optional<std::string> previousCache;
  std::unique_ptr<MyApp> app;
};

// ---- the calls ----

TEST_F(CoursewareTest, TheEightCallsSendTheirMethodPathQueryAndBody) {
  // One row per call. The callable is stored and not run, because a QCoro task starts as soon as
  // it is created and the request would otherwise leave before its route is scripted.
  struct Case {
    const char* name;
    std::function<QCoro::Task<>()> call;
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> query;  // after req_id and entry
    const char* body;
  };
  auto data = CourseData::fromResult(resultJson(2, detailJson("3", {0})));
  // The calls return tasks of different result types. Wrapping them gives the table one callable
  // type; the task is taken by value and so stays alive in the coroutine until it has finished.
  // The result is dropped, as this test looks at the requests alone.
  const auto done = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
  // Keys differ between similar calls: the export result names the video "fid" where the plain
  // result uses "video_fid". The update row also fixes that a slide without a summary is sent with
  // an empty one.
  const std::vector<Case> cases = {
      {"submit",
       [&] { return done(requestCourseSubmit("vf", "ur")); },
       "POST",
       "/ai/courseware/submit",
       {},
       R"({"video_fid":"vf","user_right":"ur"})"},
      {"result",
       [&] { return done(requestCourseResult("vf", "t1")); },
       "GET",
       "/ai/courseware/result",
       {{"video_fid", "vf"}, {"task_id", "t1"}},
       ""},
      {"retry",
       [&] { return done(requestCourseRetry("vf", "t1")); },
       "POST",
       "/ai/courseware/retry",
       {},
       R"({"video_fid":"vf","task_id":"t1"})"},
      {"initialise",
       [&] { return done(requestCourseInitail(data)); },
       "POST",
       "/ai/courseware/initail",
       {},
       R"({"video_fid":"vf","course_id":"c1"})"},
      {"query",
       [&] { return done(requestCourseVersion(data)); },
       "GET",
       "/ai/courseware/query",
       {{"video_fid", "vf"}, {"course_fid", "cf"}, {"course_id", "c1"}},
       ""},
      {"update",
       [&] { return done(requestCourseUpdate(*data->detail)); },
       "POST",
       "/ai/courseware/update",
       {},
       R"({"video_fid":"vf","course_id":"c1","version":"3","courseware_content":[{"rid":"r0","fid":"i0","start":0,"summary":""}]})"},
      {"export",
       [&] { return done(requestCourseExport("vf", "c1", {ExportType::doc}, "a_课件.doc")); },
       "POST",
       "/ai/courseware/export",
       {},
       R"({"video_fid":"vf","course_id":"c1","type":1,"file_name":"a_课件.doc"})"},
      {"export result",
       [&] { return done(requestCourseExportResult("vf", "x1", {ExportType::pdf})); },
       "GET",
       "/ai/courseware/export/result",
       {{"fid", "vf"}, {"task_id", "x1"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log of the previous row, so that the size check below proves that this call sent
    // exactly one request.
    noteCloud().reset();
    scriptNote(c.method, c.path,
               {Answer::reply(Json{{"code", 0}, {"data", Json::object()}}.dump())});
    run(c.call());
    const auto requests = noteCloud().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    ASSERT_GE(requests[0].query.size(), 2u);
    EXPECT_EQ(requests[0].query[0].first, "req_id");
    EXPECT_THAT(requests[0].query[0].second, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(requests[0].query[1], (std::pair<std::string, std::string>("entry", "video_player")));
    // The call's own keys; the request layer's common ones follow.
    ASSERT_GE(requests[0].query.size(), 2 + c.query.size());
    // Cuts out the call's own keys. The result call, for example, has two of them, so entries 2
    // and 3 are compared and whatever the request layer appends is ignored. The comparison covers
    // the order as well as the values.
    EXPECT_EQ(std::vector(requests[0].query.begin() + 2,
                          requests[0].query.begin() + 2 + static_cast<long>(c.query.size())),
              c.query);
    // Compared as text, so the order of the keys and the unescaped Chinese characters in the file
    // name are part of what is checked.
    EXPECT_EQ(requests[0].body, c.body);
  }
}

// Callers have to handle two kinds of failure. Result, submit and update calls hand back an error
// in their return value. The initialise, version and export result calls do so for readable error
// answers at most and throw DioException when the body cannot be read, as the cases below show.
TEST_F(CoursewareTest, FailedCallsGiveTheirFailureResults) {
  auto data = CourseData::fromResult(resultJson(2, detailJson("3", {0})));
  const Json refused = {{"code", 95009}, {"msg", ""}};

  // A body with a code counts as an answer even under HTTP status 400, and its code is what
  // callers choose their texts by. An unreadable body with status 200 further down counts as no
  // answer.
  scriptNote("GET", keys::kResultPath, {Answer::reply(refused.dump(), 400)});
  auto result = run(requestCourseResult("vf", "t1"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().hasAnswer());
  EXPECT_EQ(result.error().answerCode(), 95009);

  scriptNote("GET", keys::kResultPath, {Answer::reply("<html>", 200, "text/plain")});
  result = run(requestCourseResult("vf", "t1"));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().hasAnswer());

  // A refused task answer is the error answer it carries.
  scriptNote("POST", keys::kSubmitPath,
             {Answer::reply(Json{{"code", 100205}, {"msg", "m"}}.dump())});
  auto task = run(requestCourseSubmit("vf", ""));
  ASSERT_FALSE(task.has_value());
  EXPECT_EQ(task.error().answerCode(), 100205);
  EXPECT_EQ(task.error().answerMsg(), "m");

  scriptNote("POST", keys::kInitailPath, {Answer::reply(refused.dump(), 400)});
  EXPECT_FALSE(run(requestCourseInitail(data)).has_value());
  scriptNote("POST", keys::kInitailPath, {Answer::reply("oops", 200, "text/plain")});
  EXPECT_THROW(run(requestCourseInitail(data)), dio::DioException);

  // The code is a Json value because it is passed on as the server sent it. If it is missing, or
  // the body is not an object, -1 takes its place.
  struct VersionCase {
    const char* name;
    Answer answer;
    Json code;
  };
  for (const VersionCase& c : {
           VersionCase{"error answer", Answer::reply(Json{{"code", 100105}}.dump(), 400), 100105},
           VersionCase{"error answer without code", Answer::reply(Json{{"msg", "x"}}.dump(), 400),
                       -1},
           VersionCase{"error answer not an object", Answer::reply(Json::array().dump(), 400), -1},
           VersionCase{"answered",
                       Answer::reply(Json{{"code", 0}, {"data", {{"version", 8}}}}.dump()), 0},
       }) {
    SCOPED_TRACE(c.name);
    scriptNote("GET", keys::kQueryPath, {c.answer});
    const CourseVersion version = run(requestCourseVersion(data));
    EXPECT_EQ(version.code, c.code);
    // The server sends the version as the number 8 and the call returns the text "8", which makes
    // it comparable with the textual version of the courseware. After an error the version is
    // empty.
    EXPECT_EQ(version.version, c.code == 0 ? "8" : "");
  }
  scriptNote("GET", keys::kQueryPath, {Answer::reply("<html>", 200, "text/plain")});
  EXPECT_THROW(run(requestCourseVersion(data)), dio::DioException);

  // Three different faults, namely an error status, an unreadable body and a non-zero code under
  // status 200, end the same way: no value and no exception.
  for (const Answer& answer :
       {Answer::reply(refused.dump(), 400), Answer::reply("x", 200, "text/plain"),
        Answer::reply(Json{{"code", 1}}.dump())}) {
    scriptNote("POST", keys::kUpdatePath, {answer});
    EXPECT_FALSE(run(requestCourseUpdate(*data->detail)).has_value());
  }

  // The export call reports an error answer inside an ordinary result, with the code and a text
  // ready for the toast. An empty msg, as in the refused answer, is treated like a missing one and
  // replaced by the default text. The video id and the chosen format stay filled in, so the caller
  // still knows what failed.
  struct ExportCase {
    const char* name;
    Answer answer;
    std::int64_t code;
    const char* msg;
  };
  for (const ExportCase& c : {
           ExportCase{"error answer",
                      Answer::reply(Json{{"code", 100104}, {"msg", "gone"}}.dump(), 400), 100104,
                      "gone"},
           ExportCase{"error answer without text", Answer::reply(refused.dump(), 400), 95009,
                      "导出课件失败，请稍后再重试"},
           ExportCase{"error answer not an object", Answer::reply(Json::array().dump(), 400), -1,
                      "导出课件失败，请稍后再重试"},
       }) {
    SCOPED_TRACE(c.name);
    scriptNote("POST", keys::kExportPath, {c.answer});
    const auto exported = run(requestCourseExport("vf", "c1", {ExportType::ppt}, "n"));
    EXPECT_EQ(exported.code, c.code);
    EXPECT_EQ(exported.msg, c.msg);
    EXPECT_EQ(exported.videoFid, "vf");
    EXPECT_EQ(exported.exportOption.type, ExportType::ppt);
    EXPECT_EQ(exported.startTime, 0);
  }
  scriptNote("GET", keys::kExportResultPath, {Answer::reply("x", 200, "text/plain")});
  EXPECT_THROW(run(requestCourseExportResult("vf", "x", {ExportType::pdf})), dio::DioException);
}

// ---- the upload ----

// ---- the support check ----

TEST_F(CoursewareTest, TheSupportCheckAsksTheNoteHostAndFillsTheSupportRecord) {
  // Set so that the cookie header can be checked below: the desktop's cookie text has to reach the
  // note host unchanged.
  setDesktopCookieText("a=1");
  UpdateUserInfoAction user;
  user.userInfo = JsonMap{{"user_right", "vip"}};
  store().dispatch(user);
  const Json task = {{"task_id", "t9"}, {"status", 1}, {"tq_gap", 500}, {"ai_finish", true}};
  struct Case {
    std::string name;
    Json data;
    CourseSupport support;
  };
  // The fields are the grant as a number, the user's right from the store, entry support, submit
  // support and the task. The second row shows the loose reading of values: "true" becomes 1, 1
  // becomes true and 0 becomes false. Its entry and submit values differ, which tells the two
  // flags apart.
  CourseSupport full{1, "vip", true, true, CourseTask::fromData(task)};
  const Case cases[] = {
      {"all set",
       {{"grant_status", true},
        {"courseware", {{"entry_support", true}, {"submit_support", true}, {"task", task}}}},
       full},
      {"texts and numbers",
       {{"grant_status", "true"}, {"courseware", {{"entry_support", 1}, {"submit_support", 0}}}},
       CourseSupport{1, "vip", true, false, std::nullopt}},
      {"no courseware object, no grant",
       {{"grant_status", false}},
       CourseSupport{0, "vip", false, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous row's record; otherwise a check that stored nothing could pass on old
    // data.
    run(resetVideoCourseState(store()));
    noteCloud().reset();
    scriptNote("GET", keys::kCheckPath,
               {Answer::reply(Json{{"code", 0}, {"data", c.data}}.dump())});
    run(store().dispatch(checkCourseSupport()));
    EXPECT_EQ(course().support, c.support);
    const auto checks = requestsTo(noteCloud(), keys::kCheckPath);
    ASSERT_EQ(checks.size(), 1u);
    const ReceivedRequest& check = checks[0];
    EXPECT_EQ(check.method, "GET");
    std::vector<std::string> names;
    for (const auto& [name, value] : check.query) names.push_back(name);
    // The request layer's common parameters follow the call's own.
    ASSERT_GE(names.size(), 4u);
    // Cut to four names because the request layer adds its own parameters after them. The size is
    // checked first, as resizing a shorter list would fill it up with empty names.
    names.resize(4);
    EXPECT_THAT(names, ElementsAre("req_id", "entry", "video_fid", "fetch_ai_courseware"));
    EXPECT_THAT(check.queryValue("req_id").value_or(""), ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(check.queryValue("entry"), "video_player");
    EXPECT_EQ(check.queryValue("video_fid"), "vf");
    EXPECT_EQ(check.queryValue("fetch_ai_courseware"), "1");
    EXPECT_EQ(check.header("cookie"), "a=1");
    // The request goes to the note host, yet its referer is the address of the drive host.
    EXPECT_EQ(check.header("referer"), cloud().baseUrl());
  }
  // The tab follows the record's flag.
  EXPECT_FALSE(course().support->showTab);
}

TEST_F(CoursewareTest, AFailedSupportCheckLeavesTheRecordEmptyWithoutAToast) {
  struct Case {
    std::string name;
    Answer answer;
  };
  const Case cases[] = {
      {"error status", Answer::reply(Json{{"code", 500}, {"msg", "M"}}.dump(), 500)},
      {"refused",
       Answer::reply(Json{{"code", 100202}, {"msg", "M"}, {"data", Json::object()}}.dump())},
      {"no data", Answer::reply(Json{{"code", 0}, {"msg", "ok"}}.dump())},
      {"not json", Answer::reply("<html>", 200, "text/plain")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(resetVideoCourseState(store()));
    noteCloud().reset();
    // Without this a toast left by an earlier row would be taken for one raised by this check.
    Toast::clear();
    scriptNote("GET", keys::kCheckPath, {c.answer});
    run(store().dispatch(checkCourseSupport()));
    settle();
    EXPECT_FALSE(course().support.has_value());
    // Compares the whole slice with a fresh one, so a failed check may not leave an error text or
    // a changed view behind either. The single call counted next shows that there is no retry, not
    // even after status 500.
    EXPECT_EQ(course(), CourseState{});
    EXPECT_EQ(noteCalls(keys::kCheckPath), 1u);
    EXPECT_EQ(Toast::entry(), nullptr);
  }
}

TEST_F(CoursewareTest, ASupportAnswerForTheVideoBeforeASwitchIsDropped) {
  const Json data = {{"grant_status", true},
                     {"courseware", {{"entry_support", true}, {"submit_support", true}}}};
  // A held answer keeps the request open until release(), which makes it possible to place the
  // video switch exactly between the request and its answer.
  scriptNote("GET", keys::kCheckPath,
             {Answer::held("old", Json{{"code", 0}, {"data", data}}.dump())});
  auto pending = start(store().dispatch(checkCourseSupport()));
  // The switch must not come before the request has arrived, or the check might already run for
  // the new video and the test would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return noteCloud().heldCount("old") == 1; }));
  // The video switches while the check is under way.
  run(resetVideoCourseState(store()));
  UpdateFileInfoAction file;
  file.fid = "vf2";
  store().dispatch(file);
  noteCloud().release("old");
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(course().support.has_value());
}

// Adds the files and scripted answers for the three-step image upload. The steps are the
// pre-upload, the form post to the storage address and the finish call; a test replaces the answer
// of the step it wants to fail.
class CourseUploadTest : public CoursewareTest {
 protected:
  std::string file(std::size_t size, const std::string& name = "frame.jpg") {
    const std::string path = cacheDir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    // A fixed byte pattern, beginning 3, 10, 17. The digests in the next test are computed over
    // it, so a change to the formula makes the table wrong. Writing under the same name replaces
    // the earlier file.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + 3) % 256));
    return path;
  }
  std::string storageUrl() const { return foreignBase() + kStorage; }
  // The defaults make the upload succeed: an empty object with status 200 from the storage and
  // code 0 from the finish call.
  void scriptUpload(Json pre, Answer storage = Answer::reply(Json::object().dump()),
                    Answer finish = Answer::reply(Json{{"code", 0}}.dump())) {
    scriptDrive("POST", kPre, {Answer::reply(pre.dump())});
    scriptDrive("POST", kStorage, {std::move(storage)});
    scriptDrive("POST", kFinish, {std::move(finish)});
  }
  UploadFileResult upload(std::shared_ptr<dio::CancelToken> token = nullptr) {
    return run(uploadCourseImage(file(100), "c1", "vf", std::move(token)));
  }
};

TEST_F(CourseUploadTest, DigestsAreReadInBlocksOfAtMost10240Bytes) {
  // The sizes sit on the block edges: an empty file, exactly one full block and one byte more,
  // which needs a second read. A loop that drops the short last block or adds an empty one would
  // show up here.
  struct Case {
    std::size_t size;
    const char* md5;
    const char* sha1;
  };
  for (const Case& c : {
           Case{0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
           Case{10240, "1fe3bc9022ffc8ba09c8d695c5614743",
                "b3d6db174b9e28a7cff3e533ed9c2e3b92479029"},
           Case{10241, "adcfb87a8979f704059de4d2fee18ae4",
                "28b2c072ed764178a49050a1c9431652cb918b10"},
       }) {
    const auto sums = _checkFileSum(file(c.size));
    ASSERT_TRUE(sums.has_value()) << c.size;
    EXPECT_EQ(sums->md5, c.md5);
    EXPECT_EQ(sums->sha1, c.sha1);
    EXPECT_EQ(sums->size, static_cast<std::int64_t>(c.size));
  }
  // A file that cannot be opened gives no sums at all, unlike the empty file above, which has
  // valid digests.
  EXPECT_FALSE(_checkFileSum(cacheDir.filePath("missing").toStdString()).has_value());
}

TEST_F(CourseUploadTest, TheFormGoesToTheStorageAddressInFieldOrderWithoutCookieOrQuery) {
  // Puts a cookie for the drive host into the shared jar. Without one the later check that the
  // storage request has no cookie would pass trivially.
  vorna::DioService::_cookieJar().saveFromResponse(QUrl(QString::fromStdString(cloud().baseUrl())),
                                                   {QNetworkCookie("session", "secret")});
  scriptUpload(preJson(storageUrl()));
  const auto result = upload();
  EXPECT_EQ(result, UploadFileResult::success("img1"));

  const auto pre = requestsTo(cloud(), kPre);
  ASSERT_EQ(pre.size(), 1u);
  const Json body = Json::parse(pre[0].body);
  EXPECT_THAT(app_test::keysOf(body),
              ElementsAre("size", "md5", "sha1", "file_name", "file_local_path", "format_type",
                          "same_path_reuse", "upload_mode", "pdir_fid", "dir_name", "source",
                          "file_extra"));
  EXPECT_EQ(body["size"], 100);
  // The folder of the file is sent, not its full path. The local name frame.jpg is not used
  // either: file_name is built from a date of eight digits and a time of six.
  EXPECT_EQ(body["file_local_path"], cacheDir.path().toStdString());
  EXPECT_EQ(body["dir_name"], "/课件/c1");
  EXPECT_EQ(body["upload_mode"], 1002);
  EXPECT_EQ(body["file_extra"].dump(),
            R"({"display_extra":{"course_type":3,"course_id":"c1","course_video_fid":"vf"}})");
  EXPECT_THAT(body["file_name"].get<std::string>(),
              ::testing::MatchesRegex("image_[0-9]{8}_[0-9]{6}\\.jpg"));

  const auto storage = requestsTo(cloud(), kStorage);
  ASSERT_EQ(storage.size(), 1u);
  std::vector<std::string> names;
  for (const auto& part : storage[0].parts) names.push_back(part.name);
  // The list is ordered and fixes the file as the last part, after the fields that authorise it.
  EXPECT_THAT(names, ElementsAre("key", "policy", "ZumoAccessKeyId", "success_action_status",
                                 "signature", "callback", "file"));
  const auto& parts = storage[0].parts;
  EXPECT_EQ(parts[0].content, "k1");
  EXPECT_EQ(parts[1].content, "pol");
  EXPECT_EQ(parts[2].content, "kid");
  EXPECT_EQ(parts[3].content, "200");
  EXPECT_EQ(parts[4].content, "sig");
  // The callback object is sent as base64 of its JSON text. Decoding it and comparing the Chinese
  // path shows that the text survives the encoding as UTF-8.
  const Json callback = Json::parse(
      QByteArray::fromBase64(QByteArray::fromStdString(parts[5].content)).toStdString());
  EXPECT_EQ(callback["callbackBody"], "/课件/1");
  EXPECT_EQ(parts[6].fileName, "");
  EXPECT_EQ(parts[6].contentType, "application/octet-stream");
  EXPECT_EQ(parts[6].content.size(), 100u);
  EXPECT_FALSE(storage[0].hadCookie);
  EXPECT_TRUE(storage[0].query.empty());

  const auto finish = requestsTo(cloud(), kFinish);
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].body, R"({"task_id":"ut","obj_key":"k1"})");
}

// A network manager that notes the address of every request it makes.
class NotingNetworkManager final : public QNetworkAccessManager {
 public:
  // The list is shared with the test because managers are created and destroyed inside the upload,
  // while the addresses are read after it has ended.
  NotingNetworkManager(std::shared_ptr<std::vector<std::string>> seen, QObject* parent)
      : QNetworkAccessManager(parent), m_seen(std::move(seen)) {}

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice* body) override {
    // Noted before the request is passed on, so one that fails later is in the list too.
    m_seen->push_back(request.url().toString().toStdString());
    return QNetworkAccessManager::createRequest(operation, request, body);
  }

 private:
  std::shared_ptr<std::vector<std::string>> m_seen;
};

// The platform's HTTP client factory with noting managers, for one test.
class NotingOverrides final : public tulo::ui::HttpOverrides {
 public:
  // The parent owns the manager, as usual for Qt objects, so nobody here deletes it.
  QNetworkAccessManager* createHttpClient(QObject* parent) override {
    return new NotingNetworkManager(seen, parent);
  }
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
};

TEST_F(CourseUploadTest, TheStorageTransferGoesThroughThePlatformsHttpClientFactory) {
  const auto previous = tulo::ui::HttpOverrides::current();
  const auto noting = std::make_shared<NotingOverrides>();
  tulo::ui::HttpOverrides::setCurrent(noting);
  scriptUpload(preJson(storageUrl()));
  const auto result = upload();
  // Restored before the checks. An ASSERT that fails returns from the test at once and would leave
  // the noting factory in place for the tests after it.
  tulo::ui::HttpOverrides::setCurrent(previous);
  EXPECT_EQ(result, UploadFileResult::success("img1"));
  ASSERT_EQ(requestsTo(cloud(), kStorage).size(), 1u);
  EXPECT_THAT(*noting->seen, ::testing::Contains(storageUrl()));
}

// The server may already have the file and say so with the finish flag. The upload then ends after
// one request and takes its file id from that answer.
TEST_F(CourseUploadTest, AFinishedPreUploadWithAFileIdSendsNothingMore) {
  Json pre = preJson(storageUrl(), "done1");
  pre["data"]["finish"] = true;
  scriptUpload(pre);
  EXPECT_EQ(upload(), UploadFileResult::success("done1"));
  EXPECT_TRUE(requestsTo(cloud(), kStorage).empty());
  EXPECT_TRUE(requestsTo(cloud(), kFinish).empty());

  // The flag without a file id is not enough: the transfer runs in full. The status is then
  // success, but isSuccess() also asks for a file id and stays false, so callers have to use it
  // and not the status.
  pre = preJson(storageUrl(), "");
  pre["data"]["finish"] = true;
  scriptUpload(pre);
  const auto result = upload();
  EXPECT_EQ(result.status, UploadFileStatus::success);
  EXPECT_FALSE(result.isSuccess());  // no file id
  // The servers are not reset between the two halves, so a count of one also confirms that the
  // first half sent nothing here.
  EXPECT_EQ(requestsTo(cloud(), kStorage).size(), 1u);
  EXPECT_EQ(requestsTo(cloud(), kFinish).size(), 1u);
}

TEST_F(CourseUploadTest, FailuresGiveTheirCodes) {
  // The policy is a number where a text is expected. The upload has to turn this into failure code
  // -1 and not let the type error escape.
  Json wrongType = preJson("");
  wrongType["data"]["upload_auth"]["policy"] = 5;
  struct Case {
    const char* name;
    Json pre;
    Answer storage;
    Answer finish;
    std::optional<std::int64_t> code;
  };
  const Answer ok = Answer::reply(Json{{"code", 0}}.dump());
  // Codes in the table: a server's own code is passed on, such as 32003 or 77. A storage post
  // refused with status 403 gives 0, and an answer that cannot be read gives -1.
  for (const Case& c : {
           Case{"pre-upload refused", {{"code", 32003}}, ok, ok, 32003},
           Case{"pre-upload without data", {{"code", 0}}, ok, ok, 0},
           Case{"value of another type", wrongType, ok, ok, -1},
           Case{"storage refused", preJson(""), Answer::reply(Json::object().dump(), 403), ok, 0},
           Case{"finish refused", preJson(""), ok, Answer::reply(Json{{"code", 77}}.dump()), 77},
           Case{"finish not an object", preJson(""), ok, Answer::reply("x", 200, "text/plain"), -1},
       }) {
    SCOPED_TRACE(c.name);
    Json pre = c.pre;
    // The table leaves the address empty and it is filled in here. Both keys are tested first so
    // that the rows without data keep their shape and no data object is created by the access.
    if (pre.contains("data") && pre["data"].contains("upload_url"))
      pre["data"]["upload_url"] = storageUrl();
    scriptUpload(pre, c.storage, c.finish);
    EXPECT_EQ(upload(), UploadFileResult::failed(c.code));
  }
  scriptDrive("POST", kPre, {Answer::reply(Json{{"code", 31001}}.dump(), 400)});
  EXPECT_EQ(upload(), UploadFileResult::failed(31001));
  scriptDrive("POST", kPre, {Answer::reply("down", 200, "text/plain")});
  EXPECT_EQ(upload(), UploadFileResult::failed(-1));
  EXPECT_EQ(run(formUploadFile(cacheDir.filePath("missing").toStdString(), nullptr, "n", {})),
            UploadFileResult::failed(-1));
}

// The address comes from a server answer, so the upload checks it before it sends the form. The
// other tests pass because their storage address is a loopback one.
TEST_F(CourseUploadTest, AStorageAddressThatIsNeitherTlsNorLoopbackIsRefused) {
  const std::size_t before = cloud().requestCount();
  scriptUpload(preJson("http://storage.example.invalid" + std::string(kStorage)));
  EXPECT_EQ(upload(), UploadFileResult::failed(-1));
  EXPECT_EQ(cloud().requestCount(), before + 1);  // the pre-upload only
  EXPECT_TRUE(requestsTo(cloud(), kFinish).empty());
}

TEST_F(CourseUploadTest, ACancelBeforeDuringOrAfterTheTransferGivesCanceled) {
  // The held path decides which of the three requests is open when the token is cancelled.
  struct Case {
    const char* name;
    const char* heldPath;
  };
  for (const Case& c : {Case{"before", kPre}, Case{"during", kStorage}, Case{"after", kFinish}}) {
    SCOPED_TRACE(c.name);
    cloud().reset();
    const std::string gate = std::string("cancel-") + c.name;
    const Json pre = preJson(storageUrl());
    // The paths are compared as pointers, which works because the rows hold the constants
    // themselves. Exactly one of the three routes is held per row; the others answer at once so
    // that the upload gets as far as the held step.
    scriptDrive("POST", kPre,
                {c.heldPath == kPre ? Answer::held(gate, pre.dump()) : Answer::reply(pre.dump())});
    scriptDrive("POST", kStorage,
                {c.heldPath == kStorage ? Answer::held(gate, Json::object().dump())
                                        : Answer::reply(Json::object().dump())});
    scriptDrive("POST", kFinish,
                {c.heldPath == kFinish ? Answer::held(gate, Json{{"code", 0}}.dump())
                                       : Answer::reply(Json{{"code", 0}}.dump())});
    auto token = std::make_shared<dio::CancelToken>();
    auto pending = start(uploadCourseImage(file(10), "c1", "vf", token));
    ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount(gate) == 1; }));
    token->cancel();
    // The upload has to end while the answer is still held, so a cancel does not wait for the
    // server. The gate is opened afterwards to let the server finish its request, and the outcome
    // is a canceled result, not an exception.
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    cloud().release(gate);
    ASSERT_FALSE(pending->error);
    EXPECT_EQ(*pending->value, UploadFileResult::canceled());
  }
}

// ---- the slice's actions ----

TEST_F(CoursewareTest, OpeningThePanelChoosesTheFirstViewOnce) {
  // No support record exists yet, and that counts as not supported. The load is reported at once
  // as failed with status 4, since no request will follow.
  run(store().dispatch(vorna::checkOpenPanelCourse()));
  EXPECT_EQ(course().panelState, CoursePanelState::notSupport);
  ASSERT_EQ(thunks->windowUpdates.size(), 1u);
  EXPECT_EQ(thunks->windowUpdates[0].panelState, PanelState::course);
  EXPECT_EQ(thunks->windowUpdates[0].windowStyle, WindowStyle::panel);
  const auto loads = events("ai_ppt_loading_result");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_THAT(app_test::keysOf(loads[0]),
              ElementsAre("c", "time_consuming", "content_type", "task_id", "loading_result",
                          "loading_status", "error_code", "error_msg"));
  EXPECT_EQ(loads[0]["content_type"], "0");
  EXPECT_EQ(loads[0]["loading_status"], 4);
  EXPECT_EQ(loads[0]["error_code"], -1);
  EXPECT_EQ(loads[0]["error_msg"], "submit_support_false");

  // Opened a second time it keeps its view.
  supported("");
  // The support record would now lead to the generate guide, but the view has already left its
  // initial state and is kept. After the reset below the same call does choose the guide.
  run(store().dispatch(vorna::checkOpenPanelCourse()));
  EXPECT_EQ(course().panelState, CoursePanelState::notSupport);

  run(resetVideoCourseState(store()));
  supported("");
  run(store().dispatch(vorna::checkOpenPanelCourse()));
  EXPECT_EQ(course().panelState, CoursePanelState::generateGuide);
  EXPECT_EQ(noteCloud().requestCount(), 0u);
}

TEST_F(CoursewareTest, ResultOutcomesChooseTheirViews) {
  // Besides the view, each row fixes what is reported. The code is a Json value because its type
  // differs: a missing code in a readable answer is the number -1, no answer at all is the text
  // "-1".
  struct Case {
    const char* name;
    Answer answer;
    std::string connectivity;
    CoursePanelState panel;
    std::optional<std::string> errorMsg;
    bool canRetry;
    Json statCode;
    Json statStatus;
  };
  const auto error = [](Json body) { return Answer::reply(body.dump(), 400); };
  const Json failedTask = {{"code", 0},
                           {"data", {{"task_id", "t1"}, {"status", 3}, {"error_code", 95009}}}};
  const Json failedText = {{"code", 0}, {"data", {{"status", 3}, {"msg", "坏了"}}}};
  // How to read the rows: failed requests report loading status 100, while answered ones report
  // the task's own status 3 or 4. A retry is ruled out for a deleted video (100104) and for an
  // unsupported one (100205). The dropped answers differ by connectivity alone, which separates
  // the network view from the general error.
  for (const Case& c : {
           Case{"95009", error({{"code", 95009}}), "wifi", CoursePanelState::taskError,
                "课件提取失败，网盘空间不足", true, 95009, 100},
           Case{"100104", error({{"code", 100104}}), "wifi", CoursePanelState::taskError,
                "课件提取失败，视频不存在或已删除", false, 100104, 100},
           Case{"100105", error({{"code", 100105}}), "wifi", CoursePanelState::taskError,
                "课件不存在或已删除", true, 100105, 100},
           Case{"100205 with msg", error({{"code", 100205}, {"msg", "不支持"}}), "wifi",
                CoursePanelState::notSupport, "不支持", false, 100205, 100},
           Case{"100205 without msg", error({{"code", 100205}}), "wifi",
                CoursePanelState::notSupport, "当前视频暂时不支持生成课件", false, 100205, 100},
           Case{"another code", error({{"code", 42}}), "wifi", CoursePanelState::taskError,
                "课件提取失败", true, 42, 100},
           Case{"no code", error({{"msg", "x"}}), "wifi", CoursePanelState::taskError,
                "课件提取失败", true, -1, 100},
           Case{"no answer, offline", Answer::dropped(), "none", CoursePanelState::notNetwork,
                std::nullopt, true, "-1", 100},
           Case{"no answer, online", Answer::dropped(), "wifi", CoursePanelState::taskError,
                "课件提取失败", true, "-1", 100},
           Case{"task out of space", Answer::reply(failedTask.dump()), "wifi",
                CoursePanelState::taskError, "课件提取失败，网盘空间不足", true, 95009, 3},
           Case{"task with its text", Answer::reply(failedText.dump()), "wifi",
                CoursePanelState::taskError, "坏了", true, -1, 3},
           Case{"not supported", Answer::reply(resultJson(4).dump()), "wifi",
                CoursePanelState::notSupport, std::nullopt, true, 100204, 4},
       }) {
    SCOPED_TRACE(c.name);
    run(resetVideoCourseState(store()));
    host.received.clear();
    noteCloud().reset();
    (*connectivity)->kind = c.connectivity;
    supported();
    scriptNote("GET", keys::kResultPath, {c.answer});
    // Started and not run to its end, because a dropped answer needs the clock to be advanced
    // while the action is still waiting.
    auto pending = start(store().dispatch(vorna::checkOpenPanelCourse()));
    if (c.answer.kind == Answer::Kind::drop) passRetries(noteCloud(), 0);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(course().panelState, c.panel);
    EXPECT_EQ(course().errorMsg, c.errorMsg);
    EXPECT_EQ(course().canRetry, c.canRetry);
    const auto loads = events("ai_ppt_loading_result");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]["loading_result"], "fail");
    EXPECT_EQ(loads[0]["loading_status"], c.statStatus);
    EXPECT_EQ(loads[0]["error_code"], c.statCode);
    EXPECT_EQ(loads[0]["content_type"], "1");
    if (std::string(c.name) == "100105") {
      // The code for a deleted courseware also removes the stored task, so a later retry cannot
      // ask for it again.
      EXPECT_FALSE(course().hasTask());
    }
    if (c.answer.kind == Answer::Kind::drop) {
      EXPECT_EQ(loads[0]["error_msg"], "网络异常");
    }
  }
}

TEST_F(CoursewareTest, PollingFollowsAPositiveGapWithOneTimerAndReportsTheLoadOnce) {
  supported();
  // Four answers are used in turn: running with gap 0, running with gap 2000 twice, then finished.
  // The test counts requests against this list.
  scriptNote("GET", keys::kResultPath,
             {Answer::reply(resultJson(1, nullptr, 0).dump()),
              Answer::reply(resultJson(1, nullptr, 2000).dump()),
              Answer::reply(resultJson(1, nullptr, 2000).dump()),
              Answer::reply(resultJson(2, detailJson("1", {0})).dump())});
  run(store().dispatch(vorna::checkOpenPanelCourse()));
  EXPECT_EQ(course().panelState, CoursePanelState::generating);
  EXPECT_FALSE(courseResultPollPending());  // tq_gap 0: no further request
  EXPECT_TRUE(events("ai_ppt_loading_result").empty());

  // Two generating answers in a row leave one pending timer.
  run(fetchCourseResult(store(), "vf", "t1"));
  // The second running answer has to replace the timer of the first. With two timers left, the
  // advance by 2000 ms would send two requests and the count of four below would be five.
  run(fetchCourseResult(store(), "vf", "t1"));
  EXPECT_TRUE(courseResultPollPending());
  EXPECT_EQ(noteCalls(keys::kResultPath), 3u);
  clock.advance(2000ms);
  ASSERT_TRUE(pumpUntil([&] { return course().panelState == CoursePanelState::content; }));
  EXPECT_EQ(noteCalls(keys::kResultPath), 4u);
  EXPECT_FALSE(courseResultPollPending());
  // Goes well past another gap of 2000 ms to show that a finished result stops the polling.
  clock.advance(5000ms);
  settle();
  EXPECT_EQ(noteCalls(keys::kResultPath), 4u);

  // A later outcome of the same video sends no second load result.
  scriptNote("GET", keys::kResultPath, {Answer::reply(Json{{"code", 42}}.dump(), 400)});
  // The failure does change the state, but the load was reported when it succeeded, and one video
  // gets one load report until its state is reset.
  run(fetchCourseResult(store(), "vf", "t1"));
  const auto loads = events("ai_ppt_loading_result");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["loading_result"], "success");
  EXPECT_EQ(loads[0]["loading_status"], 2);
  EXPECT_FALSE(loads[0].contains("error_code"));
}

TEST_F(CoursewareTest, SubmittingStoresTheTaskReportsItAndFetchesItsResult) {
  supported("");
  scriptNote(
      "POST", keys::kSubmitPath,
      {Answer::reply(Json{{"code", 0}, {"data", {{"task_id", "t9"}, {"status", 1}}}}.dump())});
  scriptNote("GET", keys::kResultPath, {Answer::reply(resultJson(2, detailJson("1", {0})).dump())});
  run(store().dispatch(submitCourse()));
  EXPECT_EQ(course().panelState, CoursePanelState::content);
  EXPECT_EQ(requestsTo(noteCloud(), keys::kSubmitPath).at(0).body,
            R"({"video_fid":"vf","user_right":"ur"})");
  // The id has to come from the submit answer. The scripted result carries t1, so finding t9 here
  // shows that the new task was stored before its result was fetched.
  EXPECT_EQ(requestsTo(noteCloud(), keys::kResultPath).at(0).queryValue("task_id"), "t9");
  const auto results = events("ai_ppt_generation_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(
      results[0].dump(),
      R"({"c":"ai_ppt","d":"generation_result","task_id":"t9","task_status":1,"error_code":0})");
}

// This call throws on an unreadable answer, so the action has to catch that itself. If it did not
// clear the flag on this path, the mask would stay over the courseware.
TEST_F(CoursewareTest, RegenerateClearsItsMaskOnAnUnreadableAnswer) {
  showing(detailJson("1", {0}));
  scriptNote("POST", keys::kInitailPath, {Answer::reply("<html>", 200, "text/plain")});
  run(store().dispatch(regenerateCourse()));
  EXPECT_FALSE(course().regenerating);
  EXPECT_EQ(course().panelState, CoursePanelState::taskError);
  EXPECT_EQ(sent("fact.click", "ai_ppt_regeneration").size(), 1u);
}

TEST_F(CoursewareTest, ADeletedCoursewareIsForgottenSoThatTheRetrySubmits) {
  supported();
  scriptNote("GET", keys::kResultPath,
             {Answer::reply(Json{{"code", 100105}}.dump(), 400),
              Answer::reply(resultJson(1, nullptr, 0).dump())});
  // The first scripted result is the deletion code, which forgets task t1. The second one answers
  // the fetch that follows the new submit.
  run(store().dispatch(vorna::checkOpenPanelCourse()));
  EXPECT_EQ(course().errorMsg, "课件不存在或已删除");
  scriptNote(
      "POST", keys::kSubmitPath,
      {Answer::reply(Json{{"code", 0}, {"data", {{"task_id", "t2"}, {"status", 1}}}}.dump())});
  run(store().dispatch(retryCourse()));
  EXPECT_EQ(noteCalls(keys::kSubmitPath), 1u);
  EXPECT_EQ(noteCalls(keys::kRetryPath), 0u);
  EXPECT_EQ(course().panelState, CoursePanelState::generating);
}

// ---- inserting a frame ----

class CourseEditTest : public CoursewareTest {
 protected:
  // Begins with two slides at 0 and 10 seconds. The version query answers "1", the same as the
  // courseware shown, so an edit passes the version check; tests that want a conflict script
  // another version.
  void SetUp() override {
    CoursewareTest::SetUp();
    showing(detailJson("1", {0, 10}));
    scriptNote("GET", keys::kQueryPath,
               {Answer::reply(Json{{"code", 0}, {"data", {{"version", "1"}}}}.dump())});
  }
  void scriptUploadOk(const std::string& fid = "img1") {
    scriptDrive("POST", kPre, {Answer::reply(preJson(foreignBase() + kStorage, fid).dump())});
    scriptDrive("POST", kStorage, {Answer::reply(Json::object().dump())});
    scriptDrive("POST", kFinish, {Answer::reply(Json{{"code", 0}}.dump())});
  }
};

TEST_F(CourseEditTest, AnInsertedFrameIsSavedAndTheReloadedListShows) {
  // Between the slides at 0 and 10000 ms, so the new one belongs at index 1. The position is also
  // part of the frame's file name.
  manager->player().position = 3'000;
  scriptUploadOk();
  scriptNote("POST", keys::kUpdatePath,
             {Answer::reply(Json{{"code", 0}, {"data", detailJson("2", {0, 3, 10})}}.dump())});
  scriptNote("GET", keys::kResultPath,
             {Answer::reply(resultJson(2, detailJson("2", {0, 3, 10})).dump())});
  run(store().dispatch(insertCourseFrame()));
  EXPECT_EQ(toast(), "画面截图已插入AI课件");
  EXPECT_THAT(slideIds(), ElementsAre("r0", "r3", "r10"));
  EXPECT_EQ(course().data->detail->version, "2");
  EXPECT_FALSE(course().saving);
  const auto updates = requestsTo(noteCloud(), keys::kUpdatePath);
  ASSERT_EQ(updates.size(), 1u);
  // The new slide is sent with an empty rid next to its uploaded image id. The server assigns r3,
  // and the list shows it because the answers' version of the list replaces the local one.
  EXPECT_EQ(Json::parse(updates[0].body)["courseware_content"].dump(),
            R"([{"rid":"r0","fid":"i0","start":0,"summary":""},)"
            R"({"rid":"","fid":"img1","start":3000,"summary":""},)"
            R"({"rid":"r10","fid":"i10","start":10000,"summary":""}])");
  const auto shots = events("ai_ppt_screenshot_result");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].dump(), R"({"c":"ai_ppt","upload_result":"success"})");
  ASSERT_EQ(manager->player().framePaths.size(), 1u);
  EXPECT_EQ(manager->player().framePaths[0], cacheFolder() + "/vf-3000.jpg");
  // The captured file is needed just for the upload and is removed afterwards.
  EXPECT_FALSE(std::filesystem::exists(manager->player().framePaths[0]));
}

TEST_F(CourseEditTest, AFrameWithoutASavedImageLeavesTheListAsItWas) {
  struct Case {
    // The rows fail at successive steps: no frame bytes, a grab that fails, an upload without
    // space and a refused save. The updates column shows how far the action came: a save is sent
    // just in the last row, where the upload itself is still reported as a success.
    const char* name;
    bool capture;
    bool throws;
    Json pre;
    Answer update;
    std::string toast;
    std::size_t updates;
    const char* uploadResult;
    Json uploadCode;
  };
  for (const Case& c : {
           Case{"not captured", false, false, preJson(""), Answer::reply(Json{{"code", 0}}.dump()),
                "课件插入截图失败，请稍后再重试", 0, "fail", nullptr},
           Case{"no player", true, true, preJson(""), Answer::reply(Json{{"code", 0}}.dump()),
                "课件插入截图失败，请稍后再重试", 0, "fail", nullptr},
           Case{"no space",
                true,
                false,
                {{"code", 32003}},
                Answer::reply(Json{{"code", 0}}.dump()),
                "网盘空间不足，无法插入截图",
                0,
                "fail",
                32003},
           Case{"update refused", true, false, preJson(foreignBase() + kStorage),
                Answer::reply(Json{{"code", 5}}.dump()), "课件插入截图失败，请稍后再重试", 1,
                "success", nullptr},
       }) {
    SCOPED_TRACE(c.name);
    // Also wipes the version answer scripted in SetUp, which is why the note routes are scripted
    // again for each row.
    noteCloud().reset();
    host.received.clear();
    showing(detailJson("1", {0, 10}));
    scriptNote("GET", keys::kQueryPath,
               {Answer::reply(Json{{"code", 0}, {"data", {{"version", "1"}}}}.dump())});
    scriptNote("GET", keys::kResultPath,
               {Answer::reply(resultJson(2, detailJson("1", {0, 10})).dump())});
    scriptNote("POST", keys::kUpdatePath, {c.update});
    scriptDrive("POST", kPre, {Answer::reply(c.pre.dump())});
    scriptDrive("POST", kStorage, {Answer::reply(Json::object().dump())});
    scriptDrive("POST", kFinish, {Answer::reply(Json{{"code", 0}}.dump())});
    manager->player().frameBytes =
        c.capture ? std::optional<std::string>("jpeg bytes") : std::nullopt;
    manager->player().frameFails = c.throws;
    manager->player().position = 3'000;
    run(store().dispatch(insertCourseFrame()));
    EXPECT_THAT(slideIds(), ElementsAre("r0", "r10"));
    EXPECT_EQ(noteCalls(keys::kUpdatePath), c.updates);
    EXPECT_EQ(toast(), c.toast);
    EXPECT_FALSE(course().saving);
    const auto shots = events("ai_ppt_screenshot_result");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]["upload_result"], c.uploadResult);
    // Read with a null default, so rows whose report has no error_code match the null in the
    // table.
    EXPECT_EQ(shots[0].value("error_code", Json()), c.uploadCode);
  }
}

TEST_F(CourseEditTest, EditsAreRefusedWhileSavingAndAfterAFailedCheck) {
  // Raises the flag by hand, as if another edit were being saved. Both kinds of edit have to stop
  // at it before they send their version query, hence the request count of zero.
  CourseUpdateAction saving;
  saving.saving = true;
  store().dispatch(saving);
  run(store().dispatch(insertCourseFrame()));
  EXPECT_EQ(toast(), "课件保存中，请稍后再试...");
  run(store().dispatch(deleteCoursewareNode(course().data->detail->detailList[0])));
  EXPECT_EQ(toast(), "课件保存中，请稍后再试...");
  EXPECT_EQ(noteCloud().requestCount(), 0u);
  saving.saving = false;
  store().dispatch(saving);

  scriptNote("GET", keys::kQueryPath, {Answer::reply("<html>", 200, "text/plain")});
  run(store().dispatch(insertCourseFrame()));
  EXPECT_EQ(toast(), "课件插入截图失败，请稍后再重试");
  EXPECT_FALSE(course().saving);
  // The version check comes before the frame grab, so a failed check leaves no file to clean up.
  // The saving flag must be lowered on this path too, or later edits would be refused.
  EXPECT_TRUE(manager->player().framePaths.empty());
}

TEST_F(CourseEditTest, TheFrameFileOfAnUnsafeVideoIdStaysInsideTheCacheFolder) {
  // The id comes from the courseware data and becomes part of a file name. Slashes are replaced
  // and dots kept: "../../x" at 5000 ms gives ".._.._x-5000.jpg", a single name inside the course
  // folder.
  showing(detailJson("1", {0}, "../../x"));
  manager->player().position = 5'000;
  scriptUploadOk();
  scriptNote("POST", keys::kUpdatePath,
             {Answer::reply(Json{{"code", 0}, {"data", detailJson("2", {0, 5})}}.dump())});
  scriptNote("GET", keys::kResultPath,
             {Answer::reply(resultJson(2, detailJson("2", {0, 5})).dump())});
  run(store().dispatch(insertCourseFrame()));
  ASSERT_EQ(manager->player().framePaths.size(), 1u);
  EXPECT_EQ(manager->player().framePaths[0], cacheFolder() + "/.._.._x-5000.jpg");
  EXPECT_FALSE(std::filesystem::exists(manager->player().framePaths[0]));
  EXPECT_TRUE(std::filesystem::is_directory(cacheFolder()));
}

// ---- deleting a slide ----

TEST_F(CourseEditTest, DeletingASlideWhoseUploadRunsCancelsItWithoutServerCall) {
  manager->player().position = 3'000;
  scriptDrive("POST", kPre, {Answer::reply(preJson(foreignBase() + kStorage).dump())});
  // Keeps the storage post open so that the slide is deleted in the middle of its upload.
  scriptDrive("POST", kStorage, {Answer::held("storage", Json::object().dump())});
  auto inserting = start(store().dispatch(insertCourseFrame()));
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("storage") == 1; }));
  // The slide is in the list before its image is uploaded. Until then its node carries the cancel
  // token that the deletion uses to stop the transfer.
  const CourseNodePtr inserted = course().data->detail->detailList.at(1);
  ASSERT_TRUE(inserted->cancelToken);
  // Taken after the insertion's version query, so the comparison at the end covers the deletion
  // and the rest of the insertion.
  const std::size_t noteBefore = noteCloud().requestCount();
  run(store().dispatch(deleteCoursewareNode(inserted)));
  EXPECT_THAT(slideIds(), ElementsAre("r0", "r10"));
  // The insertion ends while the storage answer is still held. Releasing it afterwards must not
  // revive the upload: there is no finish call, no update and no screenshot report, and the frame
  // file is gone.
  ASSERT_TRUE(pumpUntil([&] { return inserting->done; }));
  cloud().release("storage");
  settle();
  EXPECT_EQ(noteCloud().requestCount(), noteBefore);  // no update, no reload
  EXPECT_TRUE(requestsTo(cloud(), kFinish).empty());
  EXPECT_TRUE(events("ai_ppt_screenshot_result").empty());
  EXPECT_FALSE(std::filesystem::exists(manager->player().framePaths.at(0)));
  EXPECT_FALSE(course().saving);
}

TEST_F(CourseEditTest, ADeletionIsSavedOrPutBack) {
  const CourseNodePtr first = course().data->detail->detailList[0];
  scriptNote("POST", keys::kUpdatePath, {Answer::reply(Json{{"code", 9}}.dump())});
  // The slide is taken out first and the shortened list is sent. When the server refuses, the same
  // node goes back to its old place, which the pointer comparison below checks beyond the id.
  run(store().dispatch(deleteCoursewareNode(first)));
  EXPECT_EQ(toast(), "课件节点删除失败，请稍后再重试");
  EXPECT_THAT(slideIds(), ElementsAre("r0", "r10"));
  EXPECT_EQ(course().data->detail->detailList[0], first);
  EXPECT_EQ(Json::parse(requestsTo(noteCloud(), keys::kUpdatePath).at(0).body)["courseware_content"]
                .size(),
            1u);

  scriptNote("POST", keys::kUpdatePath,
             {Answer::reply(Json{{"code", 0}, {"data", detailJson("2", {10})}}.dump())});
  run(store().dispatch(deleteCoursewareNode(first)));
  EXPECT_EQ(toast(), "课件节点删除成功");
  EXPECT_THAT(slideIds(), ElementsAre("r10"));
  EXPECT_EQ(course().data->detail->version, "2");
  EXPECT_FALSE(course().saving);
  // Clicks are reported for both attempts, the refused one included.
  EXPECT_EQ(sent("fact.click", "ai_ppt_delete").size(), 2u);
}

TEST_F(CourseEditTest, ASlideGoneAfterAReloadIsNotDeleted) {
  const CourseNodePtr first = course().data->detail->detailList[0];
  // The server has version 2 while version 1 is shown, so the deletion first reloads the
  // courseware. The new list has an r0 as well, but the request was made with a node of the old
  // list and is refused: an equal id does not carry a deletion over a reload.
  scriptNote("GET", keys::kQueryPath,
             {Answer::reply(Json{{"code", 0}, {"data", {{"version", "2"}}}}.dump())});
  scriptNote("GET", keys::kResultPath,
             {Answer::reply(resultJson(2, detailJson("2", {0, 10})).dump())});
  run(store().dispatch(deleteCoursewareNode(first)));
  EXPECT_EQ(toast(), "课件节点删除失败，请稍后再重试");
  EXPECT_EQ(noteCalls(keys::kUpdatePath), 0u);
  EXPECT_THAT(slideIds(), ElementsAre("r0", "r10"));
  EXPECT_EQ(course().data->detail->version, "2");
  EXPECT_FALSE(course().saving);
}

TEST_F(CourseEditTest, CopyingPutsTheCachedPictureOnTheClipboard) {
  Answer picture;
  picture.body = "png";
  picture.contentType = "image/png";
  scriptDrive("GET", "/pic.png", {picture});
  const CourseNodePtr first = course().data->detail->detailList[0];
  // Nodes are shared pointers, so this changes the slide held by the store without a dispatch.
  first->previewUrl = cloud().baseUrl() + "/pic.png";
  run(store().dispatch(copyCoursewareNode(first)));
  EXPECT_EQ(toast(), "已复制到剪贴板");
  // The success toast may appear before the path reaches the clipboard, so the test waits for it.
  ASSERT_TRUE(pumpUntil([&] { return !clipboard->paths.empty(); }));
}

// ---- exporting ----

class CourseExportTest : public CoursewareTest {
 protected:
  void SetUp() override {
    CoursewareTest::SetUp();
    showing(detailJson("1", {0}));
  }
  // Builds an export answer: status 2 with the exported file's id e1 and folder id d1, or status 3
  // for a failed task. The entries of extra are added to data and win over equal keys, as with an
  // error_code of 8.
  static Json finished(int status, Json extra = Json::object()) {
    Json data = {{"task_id", "x1"},
                 {"status", status},
                 {"export_file", {{"fid", "e1"}, {"pdir_fid", "d1"}}}};
    data.update(extra);
    return {{"code", 0}, {"data", data}};
  }
  void exportAs(ExportType type) {
    run(store().dispatch(exportCourse("vf", CourseExportOption{type})));
  }
};

TEST_F(CourseExportTest, TheFileNameIsTheTitleWithTheTypesExtension) {
  scriptNote("POST", keys::kExportPath, {Answer::reply(finished(2).dump())});
  struct Case {
    ExportType type;
    const char* fileName;
    int requestType;
  };
  for (const Case& c :
       {Case{ExportType::doc, "lecture_课件.doc", 1}, Case{ExportType::pdf, "lecture_课件.pdf", 2},
        Case{ExportType::ppt, "lecture_课件.ppt", 3}}) {
    // Clears the earlier formats' requests, so that index 0 below is the one just sent.
    noteCloud().reset();
    scriptNote("POST", keys::kExportPath, {Answer::reply(finished(2).dump())});
    exportAs(c.type);
    const Json body = Json::parse(requestsTo(noteCloud(), keys::kExportPath).at(0).body);
    EXPECT_EQ(body["file_name"], c.fileName);
    EXPECT_EQ(body["type"], c.requestType);
  }
}

TEST_F(CourseExportTest, AFinishedFirstAnswerToastsAtOnceAndItsButtonOpensTheFolder) {
  scriptNote("POST", keys::kExportPath, {Answer::reply(finished(2).dump())});
  clock.advance(5ms);
  exportAs(ExportType::doc);
  EXPECT_EQ(toast(), "已导出到视频所在目录");
  // Status 2 in the first answer ends the export, so no poll is armed and the result route is
  // never asked.
  EXPECT_FALSE(courseExportPollPending());
  EXPECT_EQ(noteCalls(keys::kExportResultPath), 0u);
  const auto results = events("ai_ppt_export_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(app_test::keysOf(results[0]),
              ElementsAre("c", "export_format", "result", "task_id", "time_consuming"));
  EXPECT_EQ(results[0]["export_format"], "word");
  EXPECT_EQ(results[0]["result"], "success");
  EXPECT_EQ(sent("fact.exposure", "ai_ppt_export_toast").size(), 1u);

  // Looks the button up only when a toast is showing; a missing toast then fails the assertion
  // below instead of being dereferenced.
  auto* button = Toast::entry() ? Toast::entry()->findChild<QPushButton*>() : nullptr;
  ASSERT_NE(button, nullptr);
  // The reply is prepared before the click because the click sends the request to the host. The
  // ids e1 and d1 from the export answer come back in it, and the player is paused as the main
  // window is brought up.
  host.autoReplies["sys.evokeMainWindow"] = nullptr;
  button->click();
  const auto evoked = host.waitForRequest("sys.evokeMainWindow");
  ASSERT_TRUE(evoked);
  EXPECT_EQ(evoked->data().dump(),
            R"({"name":"openCloudFolderWithAnchor","fid":"e1","dirFid":"d1","dirName":""})");
  EXPECT_THAT(playerCalls.take(), ElementsAre("pause"));
  EXPECT_EQ(sent("fact.click", "ai_ppt_export_toast").at(0)["export_format"], "word");
}

TEST_F(CourseExportTest, FailuresToastTheirTexts) {
  struct Case {
    const char* name;
    Json answer;
    int status;
    const char* text;
    std::int64_t code;
  };
  // The code in the body decides the text, whether it came with status 200 or 400. Known codes
  // have their own texts, an unknown one shows the server's msg, and without a msg the default
  // text is used. A task that failed with status 3 goes the same way.
  for (const Case& c : {
           Case{"no space", {{"code", 95009}}, 400, "导出失败，网盘空间不足", 95009},
           Case{"video gone", {{"code", 100104}}, 200, "视频不存在或已删除", 100104},
           Case{"courseware gone", {{"code", 100105}}, 400, "课件不存在或已删除", 100105},
           Case{"other with text", {{"code", 7}, {"msg", "别的"}}, 200, "别的", 7},
           Case{"other without text", {{"code", 7}}, 200, "导出课件失败，请稍后再重试", 7},
           Case{"task failed", finished(3, {{"error_code", 8}}), 200, "导出课件失败，请稍后再重试",
                8},
       }) {
    SCOPED_TRACE(c.name);
    host.received.clear();
    scriptNote("POST", keys::kExportPath, {Answer::reply(c.answer.dump(), c.status)});
    exportAs(ExportType::pdf);
    EXPECT_EQ(toast(), c.text);
    const auto results = events("ai_ppt_export_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["result"], "fail");
    EXPECT_EQ(results[0]["error_code"], c.code);
    EXPECT_FALSE(results[0].contains("time_consuming"));
  }
}

TEST_F(CourseExportTest, ARunningExportIsPolledAndAResetCancelsBothTimers) {
  // This single answer serves both exports of the test: it is repeated for the second one and arms
  // a poll of 1500 ms each time.
  scriptNote("POST", keys::kExportPath,
             {Answer::reply(
                 Json{{"code", 0}, {"data", {{"task_id", "x1"}, {"status", 1}, {"tq_gap", 1500}}}}
                     .dump())});
  scriptNote("GET", keys::kExportResultPath, {Answer::reply(finished(2).dump())});
  exportAs(ExportType::ppt);
  EXPECT_TRUE(courseExportPollPending());
  clock.advance(1500ms);
  ASSERT_TRUE(pumpUntil([&] { return toast() == "已导出到视频所在目录"; }));
  EXPECT_EQ(requestsTo(noteCloud(), keys::kExportResultPath).at(0).queryValue("task_id"), "x1");

  // Both polls pending, then the video changes.
  exportAs(ExportType::ppt);
  scriptNote("GET", keys::kResultPath, {Answer::reply(resultJson(1, nullptr, 2000).dump())});
  // Adds a result poll of 2000 ms next to the export poll, so the reset has two independent timers
  // to cancel.
  run(fetchCourseResult(store(), "vf", "t1"));
  EXPECT_TRUE(courseExportPollPending());
  EXPECT_TRUE(courseResultPollPending());
  const std::size_t before = noteCloud().requestCount();
  run(store().dispatch(vorna::resetVideoCourseState()));
  EXPECT_FALSE(courseExportPollPending());
  EXPECT_FALSE(courseResultPollPending());
  // Longer than both waits, so a timer that survived the reset would have sent its request by now.
  clock.advance(5000ms);
  settle();
  EXPECT_EQ(noteCloud().requestCount(), before);
  EXPECT_EQ(course().data, nullptr);
  EXPECT_EQ(course().panelState, CoursePanelState::init);

  // An answer of the old video that arrives after the reset is dropped.
  scriptNote("GET", keys::kResultPath,
             {Answer::held("late", resultJson(2, detailJson("1", {0})).dump())});
  // Covers the case the cancelled timers do not: the request is already on its way when the video
  // changes. The fetch still runs to its end, but its finished courseware may not enter the fresh
  // state.
  auto late = start(fetchCourseResult(store(), "vf", "t1"));
  ASSERT_TRUE(pumpUntil([&] { return noteCloud().heldCount("late") == 1; }));
  run(store().dispatch(vorna::resetVideoCourseState()));
  noteCloud().release("late");
  ASSERT_TRUE(pumpUntil([&] { return late->done; }));
  EXPECT_EQ(course().data, nullptr);
  EXPECT_EQ(course().panelState, CoursePanelState::init);
}

}  // namespace
}  // namespace vorna::course
