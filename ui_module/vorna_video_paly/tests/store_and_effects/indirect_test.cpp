// Indirect: the holder of AppState's feature slices copies, moves and compares
// its value as the value itself would, and AppState does so for each slice.
#include "vorna_video_paly/utils/indirect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/biz/document/doc_state.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace {

using vorna::AppState;
using vorna::Indirect;

struct Box {
  std::string text;
  bool operator==(const Box&) const = default;
};

TEST(IndirectTest, ACopyOwnsAValueOfItsOwn) {
  Indirect<Box> original(Box{"a"});
  Indirect<Box> copy(original);
  copy->text = "b";
  EXPECT_EQ(original->text, "a");

  Indirect<Box> assigned;
  assigned = original;
  assigned->text = "c";
  EXPECT_EQ(original->text, "a");
  EXPECT_NE(&*assigned, &*original);
}

TEST(IndirectTest, AMoveTakesTheValueAndLeavesTheSourceValueless) {
  Indirect<Box> source(Box{"a"});
  const Box* held = &*source;
  Indirect<Box> target(std::move(source));
  EXPECT_EQ(&*target, held);
  EXPECT_TRUE(source.valueless_after_move());  // NOLINT(bugprone-use-after-move)

  Indirect<Box> other(Box{"b"});
  other = std::move(target);
  EXPECT_EQ(&*other, held);
  EXPECT_TRUE(target.valueless_after_move());  // NOLINT(bugprone-use-after-move)

  // A moved-from holder: copied valueless, equal only to a valueless one, and
  // holds a value again once assigned one.
  Indirect<Box> copyOfValueless(source);
  EXPECT_TRUE(copyOfValueless.valueless_after_move());
  EXPECT_EQ(source, target);
  EXPECT_NE(source, other);
  EXPECT_NE(other, source);
  Indirect<Box> valued(Box{"c"});
  valued = source;
  EXPECT_TRUE(valued.valueless_after_move());
  source = Box{"d"};
  EXPECT_EQ(source->text, "d");
  target = other;
  EXPECT_EQ(target->text, "a");
  EXPECT_NE(&*target, &*other);
}

TEST(IndirectTest, SelfAssignmentKeepsTheValue) {
  Indirect<Box> box(Box{"a"});
  Indirect<Box>& alias = box;
  box = alias;
  EXPECT_EQ(box->text, "a");
  box = std::move(alias);
  ASSERT_FALSE(box.valueless_after_move());
  EXPECT_EQ(box->text, "a");
}

TEST(IndirectTest, HoldersOfEqualValuesAreEqual) {
  Indirect<Box> a(Box{"a"});
  Indirect<Box> b(Box{"a"});
  EXPECT_EQ(a, b);
  b->text = "b";
  EXPECT_NE(a, b);
}

// Each feature slice of AppState: a copy of the state owns the slice (a change
// to the copy leaves the original as it was), and two states compare by the
// slices' values.
TEST(IndirectTest, AppStateCopiesAndComparesEachFeatureSliceByValue) {
  struct Case {
    const char* slice;
    std::function<void(AppState&)> change;
  };
  const auto item = std::make_shared<const vorna::AISubtitleItem>();
  const std::vector<Case> cases = {
      {"episodeList", [](AppState& s) { s.episodeList->curFid = "f"; }},
      {"series", [](AppState& s) { s.series->videoList.push_back(nullptr); }},
      {"videoSubtitleState", [](AppState& s) { s.videoSubtitleState->selectedIndex = 2; }},
      {"doc", [&item](AppState& s) { s.doc->data = item; }},
      {"course", [](AppState& s) { s.course->showTab = true; }},
      {"aiSummary", [](AppState& s) { s.aiSummary->grantStatus = true; }},
      {"note", [](AppState& s) { s.note->fid = "n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slice);
    const AppState original;
    AppState copy = original;
    // Fresh slices held apart are equal.
    EXPECT_EQ(copy, AppState{});
    c.change(copy);
    EXPECT_NE(copy, original);
    EXPECT_EQ(original, AppState{});

    AppState same = original;
    c.change(same);
    EXPECT_EQ(same, copy);

    AppState moved = std::move(copy);
    EXPECT_EQ(moved, same);
    copy = same;
    EXPECT_EQ(copy, moved);
  }
}

}  // namespace
