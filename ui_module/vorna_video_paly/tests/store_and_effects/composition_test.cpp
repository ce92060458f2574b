/*
 * Checks the slots that lower layers leave open and composePackage() fills. One table pairs each
 * install call with the slots it empties, and the first test holds it against the package's own
 * probes, so a slot missing from either side fails. The other tests use slots while they are
 * empty: out of strict mode a use is reported once and has no effect, in strict mode it ends the
 * program. Slots are process-wide, so a test that empties them here composes the package again, or
 * does its emptying in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recording_bridge_services.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/bridge/bridge4node.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/screens/compose.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_series_lists.h"
#include "vorna_video_paly/store/effects/player_toast.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

// Every slot that a lower layer of the package leaves to the composition,
// by the install call that empties it: the one list of the slots, from which
// the names and the emptying both come.
struct SlotGroup {
  // Calls the install function with null or an empty struct. A struct is installed as a whole, so
  // its members become empty together.
  std::function<void()> empty;
  // Needs at least one entry, because front() labels the group in a failure message. The spelling
  // must match the probe's name exactly.
  std::vector<std::string> names;
};
const std::vector<SlotGroup>& slotGroups() {
  static const std::vector<SlotGroup> groups = {
      {[] { vorna::installCookieSink(nullptr); }, {"cookieSink"}},
      {[] { vorna::installUserSink(nullptr); }, {"userSink"}},
      {[] { vorna::installPlayedVideo(nullptr); }, {"playedVideo"}},
      {[] { vorna::installPlayInfoSink({}); },
       {"PlayInfoSink.storeFid", "PlayInfoSink.showTranscoding"}},
      {[] { vorna::installSidePanelTasks({}); },
       {"SidePanelTasks.closeNotePanel", "SidePanelTasks.cleanAISummary",
        "SidePanelTasks.resetVideoCourseState", "SidePanelTasks.resetNote",
        "SidePanelTasks.checkOpenPanelCourse", "SidePanelTasks.openAISummary"}},
      {[] { vorna::installVideoFeatureSetup({}); },
       {"VideoFeatureSetup.checkCourseSupport", "VideoFeatureSetup.setupNoteAvailability"}},
      {[] { vorna::installVideoSeriesLists(nullptr); }, {"videoSeriesLists"}},
      {[] { vorna::installPlayerToast(nullptr); }, {"playerToast"}},
      {[] { vorna::installPipSteps({}); }, {"PipSteps.enter", "PipSteps.exit"}},
      {[] { vorna::KeyControllerFace::setInstance(nullptr); }, {"KeyController"}},
      {[] { vorna::installScreens({}); }, {"screens.Video", "screens.AudioPlayer"}},
      {[] { vorna::installCancelPin(nullptr); }, {"cancelPin"}},
      {[] { vorna::installHostEvents({}); }, {"hostEvents"}},
      {[] { vorna::installSidePanelParts({}); },
       {"SidePanelParts.SeriesPanel", "SidePanelParts.VideoAiSummaryPage",
        "SidePanelParts.CoursewarePanel", "SidePanelParts.NoteEntry", "SidePanelParts.NotePanel"}},
  };
  return groups;
}

std::vector<std::string> allSlots() {
  std::vector<std::string> names;
  for (const SlotGroup& group : slotGroups())
    names.insert(names.end(), group.names.begin(), group.names.end());
  return names;
}

// The slots whose probe says that they are empty.
std::vector<std::string> emptySlots() {
  std::vector<std::string> empty;
  for (const vorna::SlotProbe& probe : vorna::internal::slotProbes()) {
    // Asking the probe does not count as using the slot, so this works on empty slots even in
    // strict mode.
    if (!probe.filled()) empty.push_back(probe.name);
  }
  return empty;
}

// The module's entry point composes the package before start-up; composed
// the same way from nothing, every slot of the package holds its body. Each
// install call empties its own slots and no other.
TEST(CompositionTest, ComposingAsTheEntryPointDoesFillsEverySlot) {
  std::vector<std::string> probed;
  for (const vorna::SlotProbe& probe : vorna::internal::slotProbes()) probed.push_back(probe.name);
  // The match is one to one in any order: a probe without an entry in the table fails, and so does
  // an entry without a probe or a name listed twice.
  EXPECT_THAT(probed, UnorderedElementsAreArray(allSlots()));

  for (const SlotGroup& group : slotGroups()) {
    SCOPED_TRACE(group.names.front());
    // Composing at the start of each pass refills what the pass before emptied. Without it the
    // empty slots would add up, and the second pass would find cookieSink beside userSink.
    vorna::composePackage();
    group.empty();
    EXPECT_THAT(emptySlots(), UnorderedElementsAreArray(group.names));
  }

  // Everything is emptied first so that the last check proves composePackage() fills each slot
  // itself and does not rely on a body left from before.
  for (const SlotGroup& group : slotGroups()) group.empty();
  EXPECT_THAT(emptySlots(), UnorderedElementsAreArray(allSlots()));
  vorna::composePackage();
  EXPECT_THAT(emptySlots(), IsEmpty());
}

// Slots emptied one at a time, out of strict mode; the package is composed
// again afterwards.
class EmptySlotTest : public testing::Test {
 protected:
  void SetUp() override {
    // With strict mode on, the first use of an empty slot would end the whole test program.
    vorna::internal::setStrictSlots(false);
    // A slot is reported only once until the record is cleared, so reports left from earlier would
    // hide new ones.
    vorna::internal::forgetReportedEmptySlots();
  }
  void TearDown() override {
    // The slots are filled before strict mode returns, so there is no moment at which strict mode
    // meets an empty slot.
    vorna::composePackage();
    vorna::internal::forgetReportedEmptySlots();
    vorna::internal::setStrictSlots(true);
  }
};

TEST_F(EmptySlotTest, EachSlotUsedWhileEmptyIsReportedOnceAndDoesNothing) {
  app_test::FakeWindowServiceScope window;
  vorna::Store::setFactory(nullptr);
  struct Case {
    const char* slot;
    std::function<void()> empty;
    // Uses the slot and checks that nothing came of it.
    std::function<void()> use;
  };
  const std::vector<Case> cases = {
      {"playerToast", [] { vorna::installPlayerToast(nullptr); },
       [] { vorna::showPlayerToast("2.0X", vorna::PlayerToastKind::speed); }},
      {"videoSeriesLists", [] { vorna::installVideoSeriesLists(nullptr); },
       [] { EXPECT_EQ(vorna::makeVideoSeriesLists(), nullptr); }},
      {"hostEvents", [] { vorna::installHostEvents({}); },
       [] { EXPECT_EQ(vorna::findHostEvent("window.close"), nullptr); }},
      {"screens.Video", [] { vorna::installScreens({}); },
       [] {
         // An empty screen slot still yields a widget with the expected name and no children, not
         // null, so the caller can place it as usual.
         auto screen = vorna::ScreenFactory().createVideo();
         ASSERT_NE(screen, nullptr);
         EXPECT_EQ(screen->objectName(), "Video");
         EXPECT_TRUE(screen->children().isEmpty());
       }},
      {"SidePanelParts.SeriesPanel", [] { vorna::installSidePanelParts({}); },
       [] {
         auto part = vorna::SidePanelParts::build(vorna::SidePanelSlot::seriesPanel);
         // The same rule as for screens: a side panel part that has no builder comes back as a
         // named, childless widget.
         ASSERT_NE(part, nullptr);
         EXPECT_EQ(part->objectName(), "SeriesPanel");
         EXPECT_TRUE(part->children().isEmpty());
       }},
      {"SidePanelTasks.closeNotePanel", [] { vorna::installSidePanelTasks({}); },
       [] { EXPECT_TRUE(vorna::store().dispatch(vorna::closeNotePanel()).isReady()); }},
      {"cookieSink", [] { vorna::installCookieSink(nullptr); },
       [] {
         // The channel is dropped before and after, so the cookie text can neither come from an
         // earlier use nor stay for a later one. The channel keeps the text itself, which is why
         // it can be read back although the sink is empty.
         vorna::DesktopChannel::setInstance(nullptr);
         vorna::desktopChannel().updateCookies("sid=1");
         EXPECT_EQ(vorna::desktopChannel().cookieText(), "sid=1");
         vorna::DesktopChannel::setInstance(nullptr);
       }},
      {"PipSteps.enter", [] { vorna::installPipSteps({}); },
       [] {
         vorna::StoreThunks::setInstance(nullptr);
         // A copy, not a reference: it has to hold the window state from before the dispatch, or
         // the comparison would set the state against itself.
         const vorna::WindowState before = vorna::store().state().window;
         EXPECT_TRUE(vorna::store().dispatch(vorna::enterPip()).isReady());
         EXPECT_EQ(vorna::store().state().window, before);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // The order matters: compose to refill the previous case's slots, clear the reports, and only
    // then empty this case's slots.
    vorna::composePackage();
    vorna::internal::forgetReportedEmptySlots();
    c.empty();
    c.use();
    // The second use shows that a repeat adds no report. ElementsAre with one name also proves
    // that no other slot was touched, even where the install call emptied several.
    c.use();
    EXPECT_THAT(vorna::internal::reportedEmptySlots(), ElementsAre(c.slot));
  }
  // Composed again, the same uses report nothing.
  vorna::composePackage();
  vorna::internal::forgetReportedEmptySlots();
  EXPECT_NE(vorna::makeVideoSeriesLists(), nullptr);
  EXPECT_NE(vorna::findHostEvent("window.close"), nullptr);
  EXPECT_THAT(vorna::internal::reportedEmptySlots(), IsEmpty());
}

// The tests' main runs in strict mode: an empty slot ends the program.
TEST(EmptySlotDeathTest, StrictModeEndsTheProgramNamingTheSlot) {
  // In this style the child process runs the test binary anew instead of continuing from a fork,
  // which is the dependable way once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(vorna::internal::strictSlots());
  // The statement runs in the child only, so the parent's toast slot stays filled and nothing has
  // to be composed again. The text is a pattern searched for in the child's error output.
  EXPECT_DEATH(
      {
        vorna::installPlayerToast(nullptr);
        vorna::showPlayerToast("2.0X", vorna::PlayerToastKind::speed);
      },
      "empty slot used: playerToast");
}

}  // namespace
