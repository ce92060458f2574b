// The courseware records, the slice's reducer, the frame file names and the
// statistics' data order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_test_base.h"
#include "sent_statistics.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/common/frame_capture.h"
#include "vorna_video_paly/biz/courseware/course_stat.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"

namespace vorna::course {
namespace {

using ::testing::ElementsAre;

// Builds a detail with one slide per given second, in the given order and with no other field set.
CourseDetail detailAt(std::vector<int> seconds) {
  CourseDetail detail;
  for (int s : seconds) {
    auto node = std::make_shared<CourseNode>();
    node->start = std::chrono::seconds(s);
    detail.detailList.push_back(node);
  }
  return detail;
}

// The code is looked at before the status: the refused answer has status 2 and content, yet ends
// with status -1, no detail and no state. With code 0, status 2 counts as success only together
// with content and as a failure without it. An unknown status such as 9 is kept but sets none of
// the four states.
TEST(CourseRecordsTest, AResultAnswerGivesItsDerivedStates) {
  struct Case {
    const char* name;
    Json answer;
    bool generating, success, fail, notSupport;
    std::int64_t status;
    bool detail;
  };
  // The slide list is empty on purpose: the presence of the content decides, not the number of
  // slides.
  const Json content = {{"course_id", "c1"}, {"key_frame_list", Json::array()}};
  for (const Case& c : {
           Case{"running",
                {{"code", 0}, {"data", {{"status", 1}}}},
                true,
                false,
                false,
                false,
                1,
                false},
           Case{"succeeded with content",
                {{"code", 0}, {"data", {{"status", 2}, {"courseware_detail", content}}}},
                false,
                true,
                false,
                false,
                2,
                true},
           Case{"succeeded without content",
                {{"code", 0}, {"data", {{"status", 2}}}},
                false,
                false,
                true,
                false,
                2,
                false},
           Case{"failed",
                {{"code", 0}, {"data", {{"status", "3"}}}},
                false,
                false,
                true,
                false,
                3,
                false},
           Case{"not supported",
                {{"code", 0}, {"data", {{"status", 4}}}},
                false,
                false,
                false,
                true,
                4,
                false},
           Case{"refused",
                {{"code", 7}, {"data", {{"status", 2}, {"courseware_detail", content}}}},
                false,
                false,
                false,
                false,
                -1,
                false},
           Case{"no data", {{"code", 0}}, false, false, false, false, -1, false},
           Case{"unknown status",
                {{"code", 0}, {"data", {{"status", 9}}}},
                false,
                false,
                false,
                false,
                9,
                false},
       }) {
    SCOPED_TRACE(c.name);
    const CourseDataPtr data = CourseData::fromResult(c.answer);
    EXPECT_EQ(data->isGenerating(), c.generating);
    EXPECT_EQ(data->taskSuccess(), c.success);
    EXPECT_EQ(data->taskFail(), c.fail);
    EXPECT_EQ(data->notSupport(), c.notSupport);
    EXPECT_EQ(data->taskStatus(), c.status);
    EXPECT_EQ(data->detail.has_value(), c.detail);
    // The export options do not depend on the answer; even a refused one offers all three.
    EXPECT_EQ(data->exportOptions.size(), 3u);
  }
}

// Compares the two readers on the same data. The one for bare data ignores ai_finish, while the
// one for a whole answer takes it over, and only if the code is 0.
TEST(CourseRecordsTest, TaskReadersKeepGapsAndReadAiFinishOnlyFromAWholeAnswer) {
  // A fresh task has a gap of -1, whereas one read from data without the key has 0, so the two can
  // be told apart.
  EXPECT_EQ(CourseTask{}.tqGap, -1);
  const Json data = {
      {"task_id", "t1"}, {"status", "1"}, {"ai_finish", true}, {"msg", 5}, {"error_code", "95009"}};
  const CourseTask fromData = CourseTask::fromData(data);
  EXPECT_EQ(fromData.tqGap, 0);
  EXPECT_FALSE(fromData.aiFinish);
  // Numbers sent as text are accepted, "1" as 1 and "95009" as 95009, and the number 5 becomes the
  // text "5".
  EXPECT_EQ(fromData.status, 1);
  EXPECT_EQ(fromData.msg, "5");
  EXPECT_EQ(fromData.errorCode, 95009);
  const CourseTask whole = CourseTask::fromRespone({{"code", 0}, {"data", data}});
  EXPECT_TRUE(whole.aiFinish);
  EXPECT_EQ(whole.taskId, "t1");
  const CourseTask refused = CourseTask::fromRespone({{"code", 3}, {"data", data}});
  EXPECT_EQ(refused.taskId, "");
  // A refused answer leaves the status unset, which differs from a status of 0.
  EXPECT_EQ(refused.status, std::nullopt);
  // The fraction is cut off, not rounded: 2500.7 gives 2500.
  EXPECT_EQ(CourseTask::fromData({{"tq_gap", 2500.7}}).tqGap, 2500);
}

// The input lists the slide's keys in a shuffled order, so the expected order below can only come
// from the writer and not from the input.
TEST(CourseRecordsTest, ADetailWritesItsKeysInOrderAndADeepCopySharesNoSlide) {
  const Json json = {{"video_fid", "v1"},
                     {"course_id", "c1"},
                     {"course_fid", "cf"},
                     {"version", "7"},
                     {"key_frame_list",
                      {{{"summary", "s"},
                        {"start", 12345},
                        {"rid", "r1"},
                        {"fid", "f1"},
                        {"risk_type", 3},
                        {"preview_url", "p"},
                        {"thumbnail", "t"},
                        {"big_thumbnail", "b"},
                        {"download_url", "d"}}}}};
  const CourseDetail detail = CourseDetail::fromJSON(json);
  EXPECT_TRUE(detail.detailList.at(0)->isRisk());
  const Json written = detail.toJSON();
  EXPECT_THAT(app_test::keysOf(written),
              ElementsAre("video_fid", "course_id", "course_fid", "version", "key_frame_list"));
  EXPECT_THAT(app_test::keysOf(written["key_frame_list"][0]),
              ElementsAre("rid", "fid", "risk_type", "preview_url", "thumbnail", "big_thumbnail",
                          "download_url", "start", "summary"));
  // The start is written back in milliseconds without loss, although position searches count whole
  // seconds.
  EXPECT_EQ(written["key_frame_list"][0]["start"], 12345);
  // An update sends only the four fields rid, fid, start and summary; addresses and the risk type
  // stay out.
  EXPECT_EQ(detail.createUpdateList().dump(),
            R"([{"rid":"r1","fid":"f1","start":12345,"summary":"s"}])");

  const CourseDetail copy = detail.deepCopy();
  EXPECT_EQ(copy.toJSON(), written);
  // Pointers are compared here: the copy has equal content but its own slide objects, so changing
  // one does not touch the other.
  EXPECT_NE(copy.detailList.at(0), detail.detailList.at(0));
  // The search goes by object identity, so a slide from the copy is not found even though its
  // content is equal.
  EXPECT_EQ(detail.indexOf(copy.detailList.at(0)), -1);
  EXPECT_EQ(detail.indexOf(detail.detailList.at(0)), 0);
  EXPECT_TRUE(CourseDetail::fromJSON(Json::object()).detailList.empty());
}

// The slide at a position is the last one that has started, the first one if none has, and -1
// without slides. The insertion index lies behind all slides started by then, also behind one
// starting at that very second: with starts 0, 10, 20, second 10 gives 2. Second 0 is the
// exception and inserts at the front.
TEST(CourseRecordsTest, PositionsFindTheirSlideAndTheirInsertionIndex) {
  struct Case {
    std::vector<int> starts;
    int seconds;
    int nodeIndex;
    std::size_t insertIndex;
  };
  for (const Case& c : {
           Case{{0, 10, 20}, 15, 1, 2},
           Case{{0, 10, 20}, 5, 0, 1},
           Case{{0, 10, 20}, 25, 2, 3},
           Case{{0, 10, 20}, 0, 0, 0},
           Case{{0, 10, 20}, 10, 1, 2},
           Case{{0, 10}, 3, 0, 1},
           Case{{5, 10}, 3, 0, 0},
           Case{{}, 3, -1, 0},
           Case{{0, 10}, 12, 1, 2},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.starts) + " at " + std::to_string(c.seconds));
    const CourseDetail detail = detailAt(c.starts);
    // The two methods take different units: milliseconds here, whole seconds for the insertion
    // index.
    EXPECT_EQ(detail.getNodeIndex(c.seconds * 1000), c.nodeIndex);
    EXPECT_EQ(detail.insertIndexAt(c.seconds), c.insertIndex);
  }
  // Starts count in whole seconds.
  CourseDetail fraction = detailAt({0});
  fraction.detailList[0]->start = std::chrono::milliseconds(10900);
  EXPECT_EQ(fraction.getNodeIndex(10500), 0);
}

TEST(CourseRecordsTest, ExportOptionsAndAnswers) {
  struct Row {
    ExportType type;
    int requestType;
    const char* showName;
    const char* typeName;
  };
  std::vector<ExportType> order;
  for (const auto& option : CourseExportOption::all()) order.push_back(option.type);
  // This is the order in which the options are offered; it is not the order of their request
  // numbers, which are 2, 3 and 1.
  EXPECT_THAT(order, ElementsAre(ExportType::pdf, ExportType::ppt, ExportType::doc));
  for (const Row& row :
       {Row{ExportType::pdf, 2, "PDF", "pdf"}, Row{ExportType::ppt, 3, "PPT", "ppt"},
        Row{ExportType::doc, 1, "Word", "doc"}}) {
    const CourseExportOption option{row.type};
    EXPECT_EQ(option.requestType(), row.requestType);
    EXPECT_EQ(option.showName(), row.showName);
    EXPECT_EQ(option.typeName(), row.typeName);
  }
  const Json file = {{"fid", "e1"}, {"pdir_fid", "d1"}};
  const auto running = CourseExportData::fromAnswer(
      {{"code", 0}, {"data", {{"status", 1}, {"task_id", "x"}, {"export_file", file}}}}, "v",
      {ExportType::doc});
  EXPECT_FALSE(running.finish());
  // The answer already contains the file, but its ids are not taken over while the export is still
  // running.
  EXPECT_EQ(running.pfid, "");
  const auto done = CourseExportData::fromAnswer(
      {{"code", 0}, {"data", {{"status", 2}, {"export_file", file}}}}, "v", {ExportType::doc});
  EXPECT_TRUE(done.success());
  EXPECT_EQ(done.fid, "e1");
  EXPECT_EQ(done.pfid, "d1");
  const auto refused =
      CourseExportData::fromAnswer({{"code", 100105}, {"msg", "gone"}}, "v", {ExportType::pdf});
  // Finished does not mean successful: a refused export counts as finished too, so that waiting
  // for it ends, and keeps the code and message for display.
  EXPECT_TRUE(refused.finish());
  EXPECT_EQ(refused.code, 100105);
  EXPECT_EQ(refused.msg, "gone");
  EXPECT_EQ(refused.taskId(), "");
}

// Follows one state through the reducer. An action changes only the fields it carries, the task
// reset clears the task in both places, and the full reset returns to the initial state with a new
// load record.
TEST(CourseReducerTest, UpdatesKeepAbsentFieldsAndTheLoadRecordUntilTheReset) {
  CourseState state;
  // The load record is held by pointer, so copies of the state share it and a write through this
  // pointer is seen by all of them.
  const auto load = state.load;
  load->loadStartTime = 5;
  auto data = std::make_shared<CourseData>();
  data->task = CourseTask{};
  CourseUpdateAction first;
  first.data = data;
  first.errorMsg = "e";
  first.canRetry = false;
  CourseSupport support;
  support.task = CourseTask{};
  first.support = support;
  CourseState next = coursewareReducer(state, first);
  // Carries the data and nothing else; the error text and the retry flag must therefore survive
  // from the first action.
  CourseUpdateAction again;
  again.data = data;
  CourseState same = coursewareReducer(next, again);
  EXPECT_NE(same, next);  // the same data object still makes a change
  EXPECT_EQ(same.data, data);
  EXPECT_EQ(same.errorMsg, "e");
  EXPECT_FALSE(same.canRetry);
  EXPECT_EQ(same.load, load);

  CourseState cleared = coursewareReducer(same, CourseResetTaskAction{});
  // The task is cleared inside the shared data object, not in a copy, so earlier states holding
  // the same object lose it too.
  EXPECT_FALSE(data->task.has_value());
  EXPECT_FALSE(cleared.support->task.has_value());
  // A task in either the data or the support record is enough for hasTask(), so both must be
  // cleared.
  EXPECT_FALSE(cleared.hasTask());

  CourseState reset = coursewareReducer(cleared, CourseResetAction{});
  EXPECT_EQ(reset.data, nullptr);
  EXPECT_EQ(reset.panelState, CoursePanelState::init);
  // A new record and not a cleared old one: whoever still holds the old pointer can no longer
  // affect the state after the reset.
  EXPECT_NE(reset.load, load);
  EXPECT_EQ(reset.load->loadStartTime, 0);
}

// The support record's task serves as a fallback: "s" is returned until the data has a task of its
// own, then "d". With neither, the id is empty.
TEST(CourseReducerTest, TheTaskIdComesFromTheDataBeforeTheSupportRecord) {
  CourseState state;
  EXPECT_EQ(state.taskId(), "");
  CourseSupport support;
  support.task = CourseTask{};
  support.task->taskId = "s";
  state.support = support;
  EXPECT_TRUE(state.hasTask());
  EXPECT_EQ(state.taskId(), "s");
  state.data = std::make_shared<CourseData>();
  state.data->task = CourseTask{};
  state.data->task->taskId = "d";
  EXPECT_EQ(state.taskId(), "d");
}

// Separators, blanks and bytes outside ASCII each become "_", while dots stay, so "../../x" turns
// into ".._.._x", a single name. A name that is empty or just "." or ".." becomes "_". Replacement
// goes byte by byte: the two Chinese characters take three UTF-8 bytes each and give six
// underscores.
TEST(FrameCaptureTest, FileNamesBecomeOneSafePathComponent) {
  struct Case {
    const char* name;
    const char* safe;
  };
  for (const Case& c :
       {Case{"v1-5000.jpg", "v1-5000.jpg"}, Case{"../../x", ".._.._x"}, Case{"", "_"},
        Case{".", "_"}, Case{"..", "_"}, Case{"a/b\\c d", "a_b_c_d"}, Case{"课件", "______"}}) {
    EXPECT_EQ(safeFileName(c.name), c.safe) << c.name;
  }
}

// The kit's video manager with the statistic arguments of the current video.
std::shared_ptr<app_test::FakeVideoManager> statArgsVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  // Insertion order is kept, so file_id comes before title in the expected data below.
  JsonMap args;
  args["file_id"] = "f1";
  args["title"] = "t";
  manager->bizArgs.emplace(args);
  return manager;
}

// Installs the fake video manager for the length of a test, because the statistics take the
// current video's arguments from it.
class CourseStatTest : public app_test::BridgeTestBase {
 protected:
  CourseStatTest() { app_test::installVideoManager(statArgsVideoManager()); }
  ~CourseStatTest() override { app_test::removeVideoManager(); }

  // Spins first so that queued reports reach the host. Returns the first report of the event, or
  // null if there is none, so a second report of the same event in one test would not be seen
  // here.
  Json sent(const std::string& event) {
    app_test::FakeDesktopHost::spin();
    const std::vector<Json> found = app_test::sentRequests(host, event);
    return found.empty() ? Json(nullptr) : found.front();
  }
};

// The data starts with the category and the name, then come the extras, then the video's
// arguments. A key present in both keeps its place from the extras but takes the video's value:
// file_id "mine" becomes "f1" and still stands before title.
TEST_F(CourseStatTest, DataIsCategoryNameExtrasThenTheVideosArgumentsInPlace) {
  JsonMap extras;
  extras["export_format"] = "pdf";
  extras["file_id"] = "mine";
  courseStatClick("export", extras);
  const Json click = sent("fact.click");
  // Clicks build this name from the category and the given name; the general event further down
  // passes its name through unchanged.
  EXPECT_EQ(click["arg1"], "ai_ppt_export");
  EXPECT_EQ(click["data"].dump(),
            R"({"c":"ai_ppt","d":"export","export_format":"pdf","file_id":"f1","title":"t"})");

  courseStatExposure("panel");
  EXPECT_EQ(sent("fact.exposure")["data"].dump(),
            R"({"c":"ai_ppt","d":"panel","file_id":"f1","title":"t"})");

  JsonMap data;
  // For a general event the caller supplies "d" itself, while the category is still added in front
  // of the caller's data.
  data["d"] = "generation_result";
  data["task_id"] = "t1";
  courseStatEvent("ai_ppt_generation_result", data);
  const Json event = sent("fact.event");
  EXPECT_EQ(event["arg1"], "ai_ppt_generation_result");
  EXPECT_EQ(event["data"].dump(),
            R"({"c":"ai_ppt","d":"generation_result","task_id":"t1","file_id":"f1","title":"t"})");
}

}  // namespace
}  // namespace vorna::course
