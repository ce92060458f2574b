/*
 * Runs single recorders and the page-time uploader without a monitor around them, and checks which
 * records reach a collecting uploader. Events are dispatched straight to the event centre and
 * timing points are pushed straight into the data centre, so a test decides which recorder is
 * listening. The blank check depends on the manual clock, while the page-time lines depend on when
 * a page is left or the app disappears. A separate test covers the removal of token-like
 * parameters from URLs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "perfwatch/src/recorder/simple_recorders.h"
#include "perfwatch/src/uploader/page_time_uploader.h"
#include "perfwatch/src/utils/page_info_center.h"
#include "perfwatch/src/utils/redact_url.h"
#include "support/fake_render_tree.h"
#include "support/monitor_fixture.h"
#include "support/recording_uploader.h"
#include "vorna_video_paly/trelk/trelk.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;
using Role = RenderNode::Role;
using Strings = std::vector<std::string>;

// The custom, page-view and blank recorders and the page-time uploader over
// the real page stack.
class RecordersTest : public MonitorTest {
 protected:
  RecordersTest() {
    PageInfoCenter::resetInstance();
    PageStack::setInstance(nullptr);
  }
  ~RecordersTest() override { PageInfoCenter::resetInstance(); }

  // Returns the page object that was sent, so a test can check that a record carries this very
  // object and read the id it was given by the push.
  std::shared_ptr<PageInfoData> push(const std::string& name) {
    auto page = std::make_shared<PageInfoData>();
    page->name = name;
    dispatch(RouterEvent{RouterEventType::push, page});
    return page;
  }
  void pop() { dispatch(RouterEvent{RouterEventType::pop, nullptr}); }
  void dispatch(const PerformanceEvent& event) {
    PerformanceEventCenter::instance().dispatchEvent(event);
  }

  std::unique_ptr<RecordingUploader> uploader = makeRecordingUploader();
};

// Each field gets a value of its own, so two swapped fields would be noticed. The success flag is
// not part of the monitor record; it comes from reporting through success().
TEST_F(RecordersTest, AMonitorRecordBecomesACustomRecordFieldForField) {
  auto recorder = makeRecorder<CustomRecorder>();
  vorna::Monitor monitor;
  monitor.msg = "play";
  monitor.code = vorna::TrelkCode::videoInfo;
  monitor.value = 1.5;
  monitor.c1 = "a";
  monitor.c2 = "b";
  monitor.c3 = "c";
  monitor.c4 = "d";
  monitor.c5 = "e";
  monitor.data = std::map<std::string, std::string>{{"b1", "x"}};
  vorna::Trelk::success(monitor);

  const auto records = uploader->of<CustomUploadData>();
  ASSERT_EQ(records.size(), 1u);
  const CustomUploadData& record = *records.front();
  EXPECT_EQ(record.message, "play");
  EXPECT_EQ(record.category, vorna::ZolmExt::codeValue(vorna::TrelkCode::videoInfo));
  EXPECT_EQ(record.value, 1.5);
  EXPECT_TRUE(record.success);
  EXPECT_EQ((Strings{*record.dimension1, *record.dimension2, *record.dimension3, *record.dimension4,
                     *record.dimension5}),
            (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(record.data, monitor.data);
}

TEST_F(RecordersTest, EveryPushIsOnePageViewOfThePushedPage) {
  auto recorder = makeRecorder<PageRecorder>();
  const auto home = push("/");
  const auto detail = push("/detail");
  pop();
  dispatch(ContainerEvent{});
  const auto views = uploader->of<PageUpdateData>();
  // Two pushes, a pop and a container event give two views: going back to a page is not counted as
  // another view of it.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]->pageInfo, home);
  EXPECT_EQ(views[1]->pageInfo, detail);
}

Node emptyRecorderRoot() {
  return withRole(box(100, 100, {box(50, 50, {})}), Role::rootView);
}
// A small image of 10 by 10 in a root of 100 by 100 is enough for the page not to count as blank.
Node imageRoot() {
  auto picture = withRole(leaf(10, 10), Role::image);
  return withRole(box(100, 100, {picture}), Role::rootView);
}

TEST_F(RecordersTest, APageStillBlankThreeSecondsAfterItsPushIsReported) {
  struct Case {
    const char* name;
    // "push", "pop", "disappear", "empty frame", "image frame", "wait <ms>".
    Strings steps;
    // The names of the pages reported.
    Strings expected;
  };
  // In the case with two pushes, "a" would be due at 3000 ms, but "b" is pushed at 2000 and starts
  // the wait again. Nothing is reported at 4000, and "b" follows at 5000. Frames count from the
  // push onwards, and the last one decides: an earlier empty frame does not matter once an image
  // has been drawn.
  const Case cases[] = {
      {"blank", {"push a", "empty frame", "wait 3000"}, {"a"}},
      {"blank before the end of the wait", {"push a", "empty frame", "wait 2999"}, {}},
      {"a second push restarts the wait",
       {"push a", "empty frame", "wait 2000", "push b", "empty frame", "wait 2000", "wait 1000"},
       {"b"}},
      {"disappear", {"push a", "empty frame", "wait 1000", "disappear", "wait 3000"}, {}},
      {"pop", {"push a", "empty frame", "wait 1000", "pop", "wait 3000"}, {}},
      {"no frame since the push", {"empty frame", "push a", "wait 3000"}, {}},
      {"an image in the last frame", {"push a", "empty frame", "image frame", "wait 3000"}, {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // The event centre is replaced before the recorder is made, so that the recorder subscribes to
    // the new one. With the page stack and the collected records cleared too, no case sees the
    // pages or reports of the one before.
    PerformanceEventCenter::resetInstance();
    PageInfoCenter::resetInstance();
    uploader->records.clear();
    auto recorder = makeRecorder<BlankRecorder>();
    for (const std::string& step : each.steps) {
      if (step.starts_with("push ")) {
        push(step.substr(5));
      } else if (step == "pop") {
        pop();
      } else if (step == "disappear") {
        dispatch(AppStatusEvent{AppStatusEventType::disappear});
      } else if (step.ends_with("frame")) {
        dispatch(RenderEvent{RenderEventType::endFrame,
                             step == "image frame" ? imageRoot() : emptyRecorderRoot()});
      } else {
        // Whatever no earlier branch took is read as a wait, so a new kind of step needs its own
        // branch above. Both "push " and "wait " are five characters long, hence substr(5).
        clock.advance(std::chrono::milliseconds(std::stoi(step.substr(5))));
      }
    }
    Strings reported;
    for (const auto& record : uploader->of<BlankUploadData>()) {
      reported.push_back(record->pageInfo->name);
    }
    EXPECT_EQ(reported, each.expected);
  }
}

// The page-time uploader as init creates it.
class PageTimeUploaderTest : public RecordersTest {
 protected:
  // The uploader is a member and already exists here. It is subscribed by hand to the events it
  // lists itself, as no init runs in these tests.
  PageTimeUploaderTest() {
    PerformanceEventCenter::instance().subscribe(*timeUploader,
                                                 timeUploader->subscribedEventList());
  }

  void point(const std::shared_ptr<PageInfoData>& page, const std::string& name,
             std::int64_t value) {
    auto data = std::make_shared<PageTimePointUploadData>(page);
    data->name = name;
    data->value = value;
    PerformanceDataCenter::instance().push(std::move(data));
  }

  // "<page>:<first start>:<point>=<value>,…" of every line.
  Strings lines() const {
    Strings found;
    for (const auto& line : uploader->of<PageTimeLineUploadData>()) {
      std::ostringstream text;
      text << line->pageInfo->name << ":" << line->firstStart << ":";
      // The points come out sorted by name, not in the order they arrived: fp pushed before fcp
      // still reads "fcp=30,fp=10,".
      for (const auto& [name, data] : line->points) text << name << "=" << data->value << ",";
      found.push_back(text.str());
    }
    return found;
  }

  // The collecting uploader belongs to the base class, so it is built before this object and
  // destroyed after it.
  std::unique_ptr<PageTimeUploader> timeUploader = makeUploader<PageTimeUploader>();
};

TEST_F(PageTimeUploaderTest, APageLeftByAPushOrAPopSendsItsPointsOnce) {
  const auto a = push("a");
  EXPECT_TRUE(lines().empty());
  point(a, "fp", 10);
  point(a, "fcp", 30);
  const auto b = push("b");
  // Pushing "b" is what sends the points of "a". The 1 marks the first page, and the line of "b"
  // below has a 0.
  EXPECT_EQ(lines(), (Strings{"a:1:fcp=30,fp=10,"}));

  point(b, "fp", 5);
  point(b, "fp", 7);
  point(b, "fcp", 9);
  point(b, "tti", 40);
  pop();
  // The second fp replaced the first, so 7 is sent and not 5. The pop sends the points of the page
  // it leaves.
  EXPECT_EQ(lines(), (Strings{"a:1:fcp=30,fp=10,", "b:0:fcp=9,fp=7,tti=40,"}));
  // Nothing is left to send for either page.
  push("c");
  dispatch(AppStatusEvent{AppStatusEventType::disappear});
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(PageTimeUploaderTest, ADisappearSendsThePageOfTheLastPointUnderTheCurrentPage) {
  const auto a = push("a");
  // This push sends no line, because "a" has no points yet. That is why the disappear below
  // accounts for the single line.
  push("b");
  // A late point of the page already left.
  point(a, "tti", 90);
  dispatch(AppStatusEvent{AppStatusEventType::disappear});
  const auto sent = uploader->of<PageTimeLineUploadData>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front()->pageInfo->name, "b");
  // The line names the current page "b", while the point inside keeps the page it was measured on.
  EXPECT_EQ(sent.front()->points.at("tti")->pageInfo, a);
  // An AppStatusEvent received directly does nothing.
  point(a, "fp", 1);
  timeUploader->onReceivedEvent(AppStatusEvent{AppStatusEventType::disappear});
  EXPECT_EQ(uploader->of<PageTimeLineUploadData>().size(), 1u);
}

TEST_F(PageTimeUploaderTest, PointsOfAnotherPageUnderTheSameKeyAreDroppedWithoutALine) {
  push("a");
  const auto left = push("b&c");
  // "b" + "&" + "c&<id>" is the key of the page left, but not its id.
  auto other = std::make_shared<PageInfoData>();
  other->name = "b";
  // The push fills in the id of the page left, so this can be built only afterwards. Both keys
  // then read "b&c&<id>".
  other->id = "c&" + left->id;
  point(other, "fp", 3);
  pop();
  EXPECT_TRUE(lines().empty());
  // The point was dropped at the pop and not kept for later, so the disappear finds nothing to
  // send either.
  dispatch(AppStatusEvent{AppStatusEventType::disappear});
  EXPECT_TRUE(lines().empty());
}

// Names are compared after percent-decoding: "s%74oken" is "stoken" and goes. An empty parameter
// between two "&" vanishes, a name without a value stays, and the "?" goes when no parameter is
// left. A "?" behind the "#" belongs to the fragment, which is left as it is.
TEST(RedactUrlTest, TokenLikeQueryParametersAreRemoved) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/file?fid=1&stoken=a&sign=b", "http://h/file?fid=1"},
      {"http://h/f?pwd_id=1&fid_token=2&x-Oss-Signature=3&AccessKeyId=4&kps=5", "http://h/f?kps=5"},
      {"http://h/f?Session=1&ticket=2&cred=3&passwd=4&auth_code=5&secret=6", "http://h/f"},
      {"http://h/f?s%74oken=a&b=2#part", "http://h/f?b=2#part"},
      {"http://h/f?a=1&&b", "http://h/f?a=1&b"},
      {"http://h/f#frag?token=1", "http://h/f#frag?token=1"},
      {"/p?stoken=x&a=1", "/p?a=1"},
      {"http://h:81/plain", "http://h:81/plain"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(redactUrl(url), expected) << url;
  }
  // Takes the bare query without its "?", unlike redactUrl, and applies the same removal.
  EXPECT_EQ(redactQuery("stoken=x&a=1"), "a=1");
}

}  // namespace
}  // namespace perfwatch_test
