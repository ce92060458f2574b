#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/series/series_page_state.h"

namespace vorna {

// The layout rules of the series panel's list, its rows and its tab pop-up,
// as plain functions of the scroll offset and the sizes involved. The
// widgets draw what these return. Pure functions, any thread.
namespace series_layout {

// --- List ---------------------------------------------------------------

inline constexpr double kRowHeight = 98;
inline constexpr double kRowGap = 8;
inline constexpr double kLastRowGap = 20;
inline constexpr double kListHeaderWithTabs = 60;
inline constexpr double kListHeaderWithoutTabs = 27;
// The series header adds the gap and the date row, and the paddings, to the
// height of the name.
inline constexpr double kSeriesHeaderRowPart = 34;
inline constexpr double kSeriesHeaderPaddings = 40;
inline constexpr double kSeriesHeaderChrome = kSeriesHeaderRowPart + kSeriesHeaderPaddings;
inline constexpr double kSeriesNameMaxWidth = 296;
// Where the first load puts the playing video, and where a jump to a row
// that is not built lands.
inline constexpr double kFirstLoadRowPitch = 114;
inline constexpr double kJumpHeaderOffset = 60;
// Paging starts when the offset is this close to either end.
inline constexpr double kPagingReach = 90;
// Rows are built this far beyond the visible part of the list.
inline constexpr double kCacheExtent = 250;

inline constexpr double kBackupHeaderHeight = 32;
// The previous section header sinks under the pinned list header, but never
// above this line.
inline constexpr double kBackupPushBase = 60;
inline constexpr double kBackupPushFloor = 28;

// How a section of the list scrolls.
enum class SectionKind {
  box,           // scrolls with the content
  pinnedHeader,  // stays at the top once reached, below earlier pinned content
  backupHeader,  // a month header of the backup list (pushes the previous one)
};

struct Section {
  SectionKind kind = SectionKind::box;
  double extent = 0;
};

// Where a section is drawn, in viewport coordinates.
struct Placement {
  double top = 0;
  bool hidden = false;

  bool operator==(const Placement&) const = default;
};

// Places the sections at `offset`: boxes at their scroll position; a pinned
// header at the bottom of what earlier sections paint once it is reached; a
// backup header likewise, except that a header that overlaps the previous
// backup header by o > 0 draws that one at max(28, 60 − o), itself at its
// own position, and from o ≥ 32 hides the previous one and draws itself
// o − 32 further down. Earlier sections paint over later ones.
std::vector<Placement> layoutSections(const std::vector<Section>& sections, double offset);

// The sum of the sections' extents.
double scrollExtent(const std::vector<Section>& sections);
// How far the list can scroll in a viewport of that height.
double maxScrollExtent(const std::vector<Section>& sections, double viewportHeight);

double listHeaderExtent(bool hasTabs);
// "选集" for a series with an id, "播放列表" for a folder.
std::string listHeaderTitle(const std::optional<SeriesInfo>& series);
double seriesHeaderExtent(double nameHeight);
// The rows of the normal list: 98 px each, 8 px between them and 20 px after
// the last one. Returns each row's top within the rows and the rows' extent.
struct RowRun {
  std::vector<double> tops;
  double extent = 0;
};
RowRun normalRows(std::size_t count);

// Where scrollToVideo jumps for an index whose row is not built: nothing for
// indexes up to 3, else min((i − 1) × 98 + 60, max).
std::optional<double> jumpForUnbuiltRow(std::int64_t index, double maxExtent);
// The first load's offset for the playing video at `index`.
double firstLoadOffset(std::int64_t index);
// Which page, if any, an offset asks for: before (true) within 90 px of the
// top, else after (false) within 90 px of the end.
std::optional<bool> pagingDirection(double offset, double maxExtent);

// --- Headers ------------------------------------------------------------

// Both headers keep this far from the panel's sides.
inline constexpr int kHeaderSidePadding = 20;

// The series header: the name from 20 px down, then 7 px lower the row of
// the date text and the open-location button, 22 px high; the text stops
// 8 px before the button.
inline constexpr int kSeriesNameTop = 20;
inline constexpr int kSeriesNameGap = 7;
inline constexpr int kSeriesRowHeight = 22;
inline constexpr int kSeriesRowGap = 8;
// The open-location button: the 14 px icon 6 px in and 4 px before the
// text, 8 px after the text; the text's box stops 4 px short of the end.
inline constexpr int kOpenIconLeft = 6;
inline constexpr int kOpenIconSize = 14;
inline constexpr int kOpenIconGap = 4;
inline constexpr int kOpenTextLeft = kOpenIconLeft + kOpenIconSize + kOpenIconGap;
inline constexpr int kOpenTextEnd = 8;
inline constexpr int kOpenTextBoxEnd = 4;

// Where the name is drawn, `nameHeight` px high.
QRectF seriesNameRect(double nameHeight);
// The row under the name: the date text and the open-location button, in a
// header `width` px wide, for a button text `openTextWidth` px wide.
struct SeriesHeaderRow {
  QRect detail;
  QRect openButton;

  bool operator==(const SeriesHeaderRow&) const = default;
};
SeriesHeaderRow seriesHeaderRow(int width, double nameHeight, double openTextWidth);
// The icon and the text's box inside an open-location button of `size`.
QRectF openIconRect(QSize size);
QRectF openTextRect(QSize size);

// The list header: without tabs the title fills the header; with tabs the
// title, 20 px high, sits 4 px down, and 11 px below it the row of the
// selected tab's path and the tab-list entry, 20 px high. The entry holds its
// 26 px text, a 4 px gap and the 12 px arrow at its right end; the path takes
// the row's width less 68 px, but at least 68 px. The guide bubble,
// 136 × 29, sits at the top, 22 px from the right edge.
inline constexpr int kListTitleTop = 4;
inline constexpr int kListTitleHeight = 20;
inline constexpr int kListTitleGap = 11;
inline constexpr int kListRowHeight = 20;
inline constexpr int kEntryTextWidth = 26;
inline constexpr int kEntryArrowGap = 4;
inline constexpr int kEntryArrowSize = 12;
inline constexpr int kEntryWidth = kEntryTextWidth + kEntryArrowGap + kEntryArrowSize;
inline constexpr int kTabPathReserve = 68;
inline constexpr QSize kBubbleSize{136, 29};
inline constexpr int kBubbleRight = 22;

struct ListHeaderLayout {
  QRect title;
  QRect tabPath;  // empty without tabs
  QRect entry;    // empty without tabs
  QRect bubble;

  bool operator==(const ListHeaderLayout&) const = default;
};
ListHeaderLayout listHeaderLayout(int width, bool hasTabs);
// The arrow inside a tab-list entry of `size`.
QRectF entryArrowRect(QSize size);

// --- Back to top ----------------------------------------------------------

// A 36 px square 32 px from the panel's right and bottom edges: the 14 px
// arrow centred 5 px down, the 14 px high text right under it.
inline constexpr int kBackTopSize = 36;
inline constexpr int kBackTopMargin = 32;
inline constexpr int kBackTopIconSize = 14;
inline constexpr int kBackTopIconTop = 5;
inline constexpr int kBackTopTextHeight = 14;

QPoint backTopPosition(QSize panel);
QRectF backTopIconRect();
QRectF backTopTextRect();

// --- Rows ---------------------------------------------------------------

// "已观看 1%" up to 1 %, "已观看 p%" above (p whole, at most 100), "未观看"
// without a play position.
std::string historyText(const CloudVideoTabSeriesVideo& video);
// The thumbnail's width inside the 123 px cover.
double thumbnailWidth(const CloudVideoTabSeriesVideo& video);
// The name as the row shows it, in a text box `width` px wide.
std::string displayName(const CloudVideoTabSeriesVideo& video, bool isCurrent, int width);

// One month of the backup list: `tabId` the month, `name` "<month>月".
struct MonthGroup {
  int month = 0;
  std::shared_ptr<CloudVideoSeriesTab> tab;
};
// The videos by the month (local time) of their capture, from month 12 down
// to month 1; the year is not part of the key.
std::vector<MonthGroup> groupByMonth(const SeriesVideoList& videos);

// --- Tab pop-up -----------------------------------------------------------

inline constexpr double kTabRowHeight = 36;
inline constexpr double kTabColumnMaxHeight = 390;
inline constexpr double kTabColumnMaxWidth = 202;
inline constexpr double kTabColumnBottomGap = 30;
inline constexpr double kFirstColumnMargin = 15;
inline constexpr double kColumnOverlap = 5;

double tabColumnHeight(std::size_t tabCount);
// The column's top, or nothing when it does not fit below `top` and is
// anchored 30 px above the bottom instead.
std::optional<double> tabColumnTop(double height, double screenHeight, double top);
// 40 + the width of the name's wrap text at 12 px, weight 400, + 22 + 20.
double tabWidth(const CloudVideoSeriesTab& tab);
// The width of the tab with the longest name, at most 202; 202 for none.
double tabMaxWidth(const SeriesTabList& tabs);
// Column i's right offset: 15 for the first, then each column 5 px into the
// one before it. `widths` holds the widths of the columns before i.
double columnMarginRight(std::size_t column, const std::vector<double>& widths);

}  // namespace series_layout
}  // namespace vorna
