// The layout rules of the series list, its rows, its backup sections and its
// tab pop-up, as plain functions.

#include "vorna_video_paly/biz/series/series_layout.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "fake_text_measurer.h"
#include "tulo/platform.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/utils/json_value.h"

namespace {

using vorna::Json;
using vorna::series_layout::Placement;
using vorna::series_layout::Section;
using vorna::series_layout::SectionKind;

// Builds a record through the same JSON parsing the services use, so a case spells out just the
// fields its rule reads and leaves the rest absent. The JSON is taken by value and moved on.
std::shared_ptr<vorna::CloudVideoTabSeriesVideo> video(Json json) {
  return vorna::CloudVideoTabSeriesVideo::fromJson(std::move(json));
}

// Drops the zero-width spaces (U+200B) that make a name breakable, so tests can compare visible
// text. The detour through QString matters because the mark is one UTF-16 unit there but three
// bytes in UTF-8.
std::string withoutWrapMarks(std::string text) {
  QString q = QString::fromStdString(text);
  q.remove(QChar(0x200B));
  return q.toStdString();
}

// --- List ------------------------------------------------------------------

TEST(SeriesListLayout, ListHeaderAndSeriesHeaderExtents) {
  // The two heights fit the header geometry checked further down: without tabs the title row is 27
  // px high, and with tabs the second row ends at 35 + 20 = 55, inside the 60.
  EXPECT_EQ(vorna::series_layout::listHeaderExtent(true), 60);
  EXPECT_EQ(vorna::series_layout::listHeaderExtent(false), 27);
  vorna::SeriesInfo series;
  series.seriesId = "s1";
  vorna::SeriesInfo folder;
  // Whether the record has a series id decides the title. A record without one and a missing
  // record both give the playlist title.
  EXPECT_EQ(vorna::series_layout::listHeaderTitle(series), "选集");
  EXPECT_EQ(vorna::series_layout::listHeaderTitle(folder), "播放列表");
  EXPECT_EQ(vorna::series_layout::listHeaderTitle(std::nullopt), "播放列表");
  // A 28 px name puts the date row at 20 + 28 + 7 = 55. That row is 22 high and ends at 77, which
  // leaves 25 px below it.
  EXPECT_EQ(vorna::series_layout::seriesHeaderExtent(28), 102);
}

TEST(SeriesListLayout, PinnedHeadersStayAtTheTopWhileBoxesScrollAway) {
  // Series header (pinned or not), list header, then rows.
  struct Case {
    SectionKind seriesHeader;
    double offset;
    std::vector<double> tops;
  };
  // Heights of 102, 60 and 1000 give natural tops of 0, 102 and 162, and a box sits at its natural
  // top minus the offset. A pinned header stops below the pinned headers before it: at 300 the
  // list header would reach 102 − 300 = −198 and is held at 0 under a scrolling box, or at 102
  // under a pinned series header.
  const Case cases[] = {
      {SectionKind::pinnedHeader, 0, {0, 102, 162}},
      {SectionKind::pinnedHeader, 300, {0, 102, -138}},
      // Unpinned by the user's scroll: the series header leaves, the list
      // header sticks to the top.
      {SectionKind::box, 50, {-50, 52, 112}},
      {SectionKind::box, 300, {-300, 0, -138}},
      // Overscroll at the top moves everything down.
      {SectionKind::box, -20, {20, 122, 182}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::vector<Section> sections{
        {c.seriesHeader, 102}, {SectionKind::pinnedHeader, 60}, {SectionKind::box, 1000}};
    const auto placed = vorna::series_layout::layoutSections(sections, c.offset);
    // Fatal on purpose, since the loop below indexes three placements and would read past the end
    // of a shorter result.
    ASSERT_EQ(placed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(placed[i].top, c.tops[i]) << i;
  }
}

TEST(SeriesListLayout, RowsAre98ApartBy8With20AfterTheLast) {
  // The 8 px gap lies between rows and not after the last, so tops advance by 98 + 8 = 106 and
  // three rows take 294 + 16 + 20 = 330.
  const auto run = vorna::series_layout::normalRows(3);
  EXPECT_EQ(run.tops, (std::vector<double>{0, 106, 212}));
  EXPECT_EQ(run.extent, 3 * 98 + 2 * 8 + 20);
  // With no rows the trailing 20 px goes too, so an empty run takes no room at all.
  EXPECT_EQ(vorna::series_layout::normalRows(0).extent, 0);
  const std::vector<Section> sections{{SectionKind::box, 100}, {SectionKind::box, 400}};
  // The scroll range is the content less the view: 500 − 300 = 200. A view taller than the content
  // gives 0 instead of a negative range.
  EXPECT_EQ(vorna::series_layout::maxScrollExtent(sections, 300), 200);
  EXPECT_EQ(vorna::series_layout::maxScrollExtent(sections, 800), 0);
}

TEST(SeriesListLayout, JumpsAndPaging) {
  // The target is an estimate for a row that has no widget to measure: (index − 1) × 98 + 60, here
  // 942. The 8 px gaps are not counted, and the second argument, the list's scroll range, caps the
  // result as the 500 case shows.
  EXPECT_EQ(vorna::series_layout::jumpForUnbuiltRow(10, 5000), 9 * 98 + 60);
  EXPECT_EQ(vorna::series_layout::jumpForUnbuiltRow(10, 500), 500);
  EXPECT_EQ(vorna::series_layout::jumpForUnbuiltRow(4, 5000), 3 * 98 + 60);
  // For these low indexes nullopt means "do not move", which differs from a jump to 0. Index 4 is
  // the first one tested that yields a target.
  for (int index : {0, 1, 3})
    EXPECT_EQ(vorna::series_layout::jumpForUnbuiltRow(index, 5000), std::nullopt);
  // The first load uses another step than the row pitch of 106: 5 × 114 = 570. The panel test sees
  // the same rule as 228 for index 2.
  EXPECT_EQ(vorna::series_layout::firstLoadOffset(5), 570);
  struct Case {
    double offset;
    std::optional<bool> before;
  };
  // The result has three states: true asks for the page before the first video, false for the one
  // after the last, and nullopt for nothing. Both bands are 90 px deep and include their edge, so
  // with a range of 1000 the lower one begins at 910.
  const Case cases[] = {{0, true},           {90, true},   {91, std::nullopt},
                        {909, std::nullopt}, {910, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(vorna::series_layout::pagingDirection(c.offset, 1000), c.before);
  }
}

TEST(SeriesListLayout, BackupHeadersPushThePreviousOneAway) {
  // The pinned list header, month A's header and 3 rows, month B's header
  // and rows. B starts at 386 in the content; A sticks at 60 under the list
  // header once reached, so B overlaps it by offset − 294.
  const std::vector<Section> sections{{SectionKind::pinnedHeader, 60},
                                      {SectionKind::backupHeader, 32},
                                      {SectionKind::box, 294},
                                      {SectionKind::backupHeader, 32},
                                      {SectionKind::box, 980}};
  struct Case {
    double offset;
    Placement a;
    Placement b;
  };
  // The flag in a placement marks a hidden header. At 300, B is at 386 − 300 = 86, overlaps A by 6
  // and pushes it to 54. At an overlap of 32, A's whole height, A is hidden and its top rests at
  // 28 however far the list goes on. The final 293 would fail if the hidden flag carried over from
  // 400.
  const Case cases[] = {
      {0, {60, false}, {386, false}},  {290, {60, false}, {96, false}},
      {300, {54, false}, {86, false}},  // o = 6: A at 60 − 6
      {320, {34, false}, {66, false}},  // o = 26
      {326, {28, true}, {60, false}},   // o = 32: A hidden, B takes its place
      {400, {28, true}, {60, false}},   // B scrolled past: pinned at 60
      {293, {60, false}, {93, false}},  // back down: A shows again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto placed = vorna::series_layout::layoutSections(sections, c.offset);
    // Indexes 0, 1 and 3 are the three headers; 2 and 4 are the row boxes between them.
    EXPECT_EQ(placed[0].top, 0);
    EXPECT_EQ(placed[1], c.a);
    EXPECT_EQ(placed[3], c.b);
  }
}

// --- Headers and back to top -------------------------------------------------

TEST(SeriesHeaderLayout, TheDateRowSitsUnderTheNameWithTheButtonAtTheRight) {
  struct Case {
    int width;
    double nameHeight;
    double openTextWidth;
    QRect detail;
    QRect openButton;
  };
  // For a width of 354 the button is 104 wide and starts at 354 − 20 − 104 = 230, and the date
  // text runs from 20 to 8 px before it, so 202 wide. At 140 the button starts at 16, which would
  // make the text width negative, and it is held at 0.
  const Case cases[] = {
      // 20 + 28 + 7 down; the button 6 + 14 + 4 + 72 + 8 wide, 20 px in.
      {354, 28, 72, {20, 55, 202, 22}, {230, 55, 104, 22}},
      // A two-line name; a text width's fraction is dropped.
      {354, 56, 72.9, {20, 83, 202, 22}, {230, 83, 104, 22}},
      // Too narrow for any date text.
      {140, 28, 72, {20, 55, 0, 22}, {16, 55, 104, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.nameHeight);
    // The extra parentheses around the expected value keep the comma inside its braces from
    // splitting the macro's arguments.
    EXPECT_EQ(vorna::series_layout::seriesHeaderRow(c.width, c.nameHeight, c.openTextWidth),
              (vorna::series_layout::SeriesHeaderRow{c.detail, c.openButton}));
  }
  EXPECT_EQ(vorna::series_layout::seriesNameRect(28), QRectF(20, 20, 296, 28));
  // The icon is centred in height, (22 − 14) / 2 = 4. The text begins after it at 6 + 14 + 4 = 24
  // and may use 104 − 24 − 4 = 76 px, slightly more than its measured 72.
  EXPECT_EQ(vorna::series_layout::openIconRect({104, 22}), QRectF(6, 4, 14, 14));
  EXPECT_EQ(vorna::series_layout::openTextRect({104, 22}), QRectF(24, 0, 76, 22));
}

TEST(SeriesHeaderLayout, TheListHeaderPlacesTitlePathEntryAndBubble) {
  struct Case {
    int width;
    bool hasTabs;
    vorna::series_layout::ListHeaderLayout placed;
  };
  // The path row is 354 − 2 × 20 = 314 wide, so the path gets 246. The entry is anchored to the
  // right, 354 − 20 − 42 = 292, and the bubble ends 22 px from the edge. At 160 the path would get
  // 52 and is raised to 68, while the entry still follows the right edge to 98.
  const Case cases[] = {
      {354, false, {{20, 0, 314, 27}, {}, {}, {196, 0, 136, 29}}},
      // The path gets the row less 68 px; 11 px under the title.
      {354, true, {{20, 4, 314, 20}, {20, 35, 246, 20}, {292, 35, 42, 20}, {196, 0, 136, 29}}},
      // Never narrower than 68 px.
      {160, true, {{20, 4, 120, 20}, {20, 35, 68, 20}, {98, 35, 42, 20}, {2, 0, 136, 29}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.hasTabs);
    EXPECT_EQ(vorna::series_layout::listHeaderLayout(c.width, c.hasTabs), c.placed);
  }
  // The arrow at the entry's right end, centred in its height.
  EXPECT_EQ(vorna::series_layout::entryArrowRect({42, 20}), QRectF(30, 4, 12, 12));
}

TEST(SeriesHeaderLayout, BackToTopSits32FromTheCornerWithItsIconAboveItsText) {
  struct Case {
    QSize panel;
    QPoint at;
  };
  // The button is 36 px square, so its corner lies 32 + 36 = 68 px inside the panel's: 354 − 68 =
  // 286 and 700 − 68 = 632.
  const Case cases[] = {{{354, 700}, {286, 632}}, {{100, 100}, {32, 32}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel.width());
    EXPECT_EQ(vorna::series_layout::backTopPosition(c.panel), c.at);
  }
  EXPECT_EQ(vorna::series_layout::backTopIconRect(), QRectF(11, 5, 14, 14));
  EXPECT_EQ(vorna::series_layout::backTopTextRect(), QRectF(0, 19, 36, 14));
}

// --- Rows ------------------------------------------------------------------

TEST(SeriesRowRules, HistoryThumbnailAndBadge) {
  struct Case {
    Json json;
    std::string history;
  };
  // Percentages are cut, not rounded, so 42.5 gives 42. A started video shows at least 1, even at
  // half a percent. Zero seconds and a missing play record both count as unwatched.
  const Case cases[] = {
      {{{"duration", 1000}, {"last_play_info", {{"time", 5}}}}, "已观看 1%"},
      {{{"duration", 1000}, {"last_play_info", {{"time", 10}}}}, "已观看 1%"},
      {{{"duration", 1000}, {"last_play_info", {{"time", 425}}}}, "已观看 42%"},
      {{{"duration", 1000}, {"last_play_info", {{"time", 1000}}}}, "已观看 100%"},
      {{{"duration", 1000}, {"last_play_info", {{"time", 0}}}}, "未观看"},
      {{{"duration", 1000}}, "未观看"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.dump());
    EXPECT_EQ(vorna::series_layout::historyText(*video(c.json)), c.history);
  }
  // A portrait video gets half the thumbnail width of a landscape one, 61.5 against 123.
  EXPECT_EQ(
      vorna::series_layout::thumbnailWidth(*video({{"video_width", 720}, {"video_height", 1280}})),
      61.5);
  EXPECT_EQ(
      vorna::series_layout::thumbnailWidth(*video({{"video_width", 1280}, {"video_height", 720}})),
      123);
  EXPECT_EQ(vorna::convertResolutions(video({})->videoMaxResolution()), std::nullopt);
}

TEST(SeriesRowRules, HighlightedNamesAreCutAgainstTheRowsRoom) {
  // The fake measurer has to stay in scope for every measurement below. Giving the wrap mark zero
  // width keeps the marks from using up room, which would cut the names earlier.
  app_test::TextMeasurerScope measurer;  // 14 px per character at 14 px
  measurer->widths[0x200B] = 0;
  const auto item =
      video({{"file_name", "abcdefghijklmnopqrstuvwxyz.mp4"}, {"file_name_hl", "abc"}});
  // Reads the first line as the user sees it. A name without a line break comes back whole,
  // because substr accepts npos as its length.
  auto firstLine = [](const std::string& text) {
    const std::string plain = withoutWrapMarks(text);
    return plain.substr(0, plain.find('\n'));
  };
  // 150 px: 128 px (9 characters) when playing, 144 px (10) otherwise.
  EXPECT_EQ(firstLine(vorna::series_layout::displayName(*item, true, 150)), "abcdefghi");
  EXPECT_EQ(firstLine(vorna::series_layout::displayName(*item, false, 150)), "abcdefghij");
  // Without highlight data the name is only made breakable.
  const auto plain = video({{"file_name", "abcdefghijklmnopqrstuvwxyz.mp4"}});
  EXPECT_EQ(vorna::series_layout::displayName(*plain, true, 150),
            vorna::toWrapLineString("abcdefghijklmnopqrstuvwxyz.mp4"));
  // Escaped line breaks of the highlight form are dropped.
  const auto escaped = video({{"file_name", R"(ab\ncdefg)"}, {"file_name_hl", "ab"}});
  // The raw string holds a backslash and an n as two separate characters, not a line break. The
  // seven remaining letters need 98 px, so the 1000 px of room add no break of their own.
  EXPECT_EQ(withoutWrapMarks(vorna::series_layout::displayName(*escaped, false, 1000)), "abcdefg");
}

TEST(SeriesRowRules, BackupMonthsIgnoreTheYearAndRunFromDecemberDown) {
  // The 15th at noon stays in the same month whichever time zone the timestamp is read back in.
  auto shot = [](int year, int month) {
    return QDateTime(QDate(year, month, 15), QTime(12, 0)).toMSecsSinceEpoch();
  };
  const vorna::SeriesVideoList videos{
      video({{"fid", "a"}, {"l_shot_at", shot(2024, 3)}}),
      video({{"fid", "b"}, {"l_shot_at", shot(2023, 12)}}),
      video({{"fid", "c"}, {"l_shot_at", shot(2023, 3)}}),
      video({{"fid", "d"}, {"l_shot_at", shot(2022, 1)}}),
  };
  const auto groups = vorna::series_layout::groupByMonth(videos);
  // Four videos fall into three groups because March 2023 and March 2024 merge. Inside a group the
  // input order is kept, so "a" comes before "c" whatever their years.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].tab->name, "12月");
  EXPECT_EQ(groups[1].tab->name, "3月");
  EXPECT_EQ(groups[1].tab->tabId, "3");
  ASSERT_EQ(groups[1].tab->videos.size(), 2u);
  EXPECT_EQ(groups[1].tab->videos[0]->fid(), "a");
  EXPECT_EQ(groups[1].tab->videos[1]->fid(), "c");
  EXPECT_EQ(groups[2].tab->name, "1月");
}

TEST(SeriesRowRules, WeightsApplyEverywhereButOnWindows) {
  EXPECT_EQ(vorna::series_style::font(14, 500).weight(), QFont::Medium);
  EXPECT_EQ(vorna::series_style::font(12, 600).family(), "PingFang SC");
  // The override lasts to the end of the scope, so the checks for the other platforms have to come
  // before it.
  tulo::ScopedPlatformOverride windows(tulo::Platform::Windows);
  EXPECT_EQ(vorna::series_style::font(14, 500).weight(), QFont::Normal);
}

// --- Tab pop-up ----------------------------------------------------------------

TEST(SeriesTabLayout, ColumnHeightsAndPlacement) {
  // Each tab adds 36 px to a fixed 20: ten give 380 and one gives 56. Eleven would need 416 and
  // are held at 390, beyond which the column scrolls.
  EXPECT_EQ(vorna::series_layout::tabColumnHeight(10), 380);
  EXPECT_EQ(vorna::series_layout::tabColumnHeight(11), 390);
  EXPECT_EQ(vorna::series_layout::tabColumnHeight(40), 390);
  EXPECT_EQ(vorna::series_layout::tabColumnHeight(1), 56);
  // 800 px screen: below 390 px there is room for 380 + 30.
  EXPECT_EQ(vorna::series_layout::tabColumnTop(380, 800, 390), 390);
  // 390 + 380 + 30 is exactly 800 and still fits. One pixel lower does not, and nullopt tells the
  // caller to anchor the column to the bottom instead.
  EXPECT_EQ(vorna::series_layout::tabColumnTop(380, 800, 391), std::nullopt);
}

TEST(SeriesTabLayout, ColumnWidthsAreCappedAndOverlapBy5) {
  app_test::TextMeasurerScope measurer;  // 12 px per character at 12 px
  measurer->widths[0x200B] = 0;
  auto tab = [](std::string name) {
    auto t = std::make_shared<vorna::CloudVideoSeriesTab>();
    t->name = std::move(name);
    return t;
  };
  // Three characters measure 36 px, so the tab needs 118. A column takes its widest tab up to a
  // cap of 202, and an empty column gets the cap as well.
  EXPECT_EQ(vorna::series_layout::tabWidth(*tab("第一季")), 40 + 36 + 22 + 20);
  EXPECT_EQ(vorna::series_layout::tabMaxWidth({tab("a"), tab("第一季"), tab("bb")}), 118);
  EXPECT_EQ(vorna::series_layout::tabMaxWidth({tab(std::string(200, 'x'))}), 202);
  EXPECT_EQ(vorna::series_layout::tabMaxWidth({}), 202);
  EXPECT_EQ(vorna::series_layout::columnMarginRight(0, {}), 15);
  // Each column's right margin adds the widths of the columns before it, less 5 px of overlap for
  // each: 15 + 118 − 5 = 128, then 128 + 202 − 5 = 325.
  EXPECT_EQ(vorna::series_layout::columnMarginRight(1, {118}), 15 + 118 - 5);
  EXPECT_EQ(vorna::series_layout::columnMarginRight(2, {118, 202}), 15 + 118 - 5 + 202 - 5);
}

}  // namespace
