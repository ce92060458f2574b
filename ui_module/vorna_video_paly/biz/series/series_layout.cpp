/*
 * Turns the scroll offset and sizes of the series panel into positions, rectangles and texts,
 * without touching a widget. layoutSections walks the list's sections once, top to bottom, and
 * keeps headers below what is already painted. The other functions give scroll ranges and targets,
 * the geometry of headers and buttons, row texts, month groups and tab pop-up sizes. Nothing is
 * kept between calls, so they can be called in any order.
 */
#include "vorna_video_paly/biz/series/series_layout.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>

#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna::series_layout {

// One pass suffices because a section depends on the earlier ones through maxBottom, the lowest
// edge they reach, and a backup header changes just the one before it. Example: a pinned header of
// 60, month A of 32, rows of 300, then month B. At offset 310, A's edge is at 92 and B's natural
// top is 82, so the overlap is 10: A moves to 50 and B stays at 82. At offset 340 the overlap is
// 40: A is hidden and B gets 52 + 8 = 60, right under the pinned header.
std::vector<Placement> layoutSections(const std::vector<Section>& sections, double offset) {
  std::vector<Placement> placements(sections.size());
  double start = 0;  // the section's position in the scroll content
  // Minus infinity makes the first section's overlap negative, so nothing pushes it down.
  double maxBottom = -std::numeric_limits<double>::infinity();
  std::optional<std::size_t> previousBackupHeader;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    const double natural = start - offset;
    // A section scrolled past starts its layout at the top of the viewport.
    const double layoutTop = std::max(natural, 0.0);
    const double overlap = maxBottom - layoutTop;
    double top = natural;
    switch (section.kind) {
      case SectionKind::box:
        break;
      case SectionKind::pinnedHeader:
        top = layoutTop + std::max(overlap, 0.0);
        break;
      case SectionKind::backupHeader: {
        double origin = std::max(overlap, 0.0);
        if (previousBackupHeader) {
          Placement& previous = placements[*previousBackupHeader];
          previous.hidden = false;
          if (overlap > 0) {
            // Overlap 10 gives 60 - 10 = 50; from 32 on the floor of 28 holds, and the header is
            // hidden as well.
            previous.top = std::max(kBackupPushFloor, kBackupPushBase - overlap);
            origin = 0;
            if (overlap >= kBackupHeaderHeight) {
              previous.hidden = true;
              origin = overlap - kBackupHeaderHeight;
            }
          }
        }
        top = layoutTop + origin;
        previousBackupHeader = i;
        break;
      }
    }
    placements[i].top = top;
    maxBottom = std::max(maxBottom, top + section.extent);
    // Advances by the full extent even for a pinned header, so pinning does not shift the scroll
    // positions of later sections.
    start += section.extent;
  }
  return placements;
}

double scrollExtent(const std::vector<Section>& sections) {
  double total = 0;
  for (const Section& section : sections) total += section.extent;
  return total;
}

double maxScrollExtent(const std::vector<Section>& sections, double viewportHeight) {
  // Content shorter than the viewport gives 0, not a negative range.
  return std::max(0.0, scrollExtent(sections) - viewportHeight);
}

double listHeaderExtent(bool hasTabs) {
  return hasTabs ? kListHeaderWithTabs : kListHeaderWithoutTabs;
}

std::string listHeaderTitle(const std::optional<SeriesInfo>& series) {
  return series && !series->seriesId.empty() ? "选集" : "播放列表";
}

double seriesHeaderExtent(double nameHeight) {
  return nameHeight + kSeriesHeaderChrome;
}

// Three rows get tops 0, 106 and 212 and an extent of 212 + 98 + 20 = 330; a count of 0 gives no
// tops and extent 0.
RowRun normalRows(std::size_t count) {
  RowRun run;
  double top = 0;
  for (std::size_t i = 0; i < count; ++i) {
    run.tops.push_back(top);
    top += kRowHeight + (i + 1 == count ? kLastRowGap : kRowGap);
  }
  run.extent = top;
  return run;
}

// Index 5 gives 4 × 98 + 60 = 452, or maxExtent if that is smaller.
std::optional<double> jumpForUnbuiltRow(std::int64_t index, double maxExtent) {
  if (index <= 3) return std::nullopt;
  return std::min(double(index - 1) * kRowHeight + kJumpHeaderOffset, maxExtent);
}

// The result is not limited to the scroll range; SeriesListView::setOffset clamps what it is
// given.
double firstLoadOffset(std::int64_t index) {
  return double(index) * kFirstLoadRowPitch;
}

// The top is tested first, so it wins in a short list where both ends are in reach: offset 50 of
// 100 gives true. With a range of 1000, 90 gives true, 500 nothing and 910 false.
std::optional<bool> pagingDirection(double offset, double maxExtent) {
  if (offset <= kPagingReach) return true;
  if (offset >= maxExtent - kPagingReach) return false;
  return std::nullopt;
}

QRectF seriesNameRect(double nameHeight) {
  return {double(kHeaderSidePadding), double(kSeriesNameTop), kSeriesNameMaxWidth, nameHeight};
}

// The button is sized from its text and set against the right padding; the date text takes what is
// left, never below 0. For width 336, name height 24 and text width 72: top 20 + 24 + 7 = 51,
// button width 24 + 72 + 8 = 104 at x 212, date text 212 - 20 - 8 = 184 wide.
SeriesHeaderRow seriesHeaderRow(int width, double nameHeight, double openTextWidth) {
  const int top = kSeriesNameTop + int(nameHeight) + kSeriesNameGap;
  const int buttonWidth = kOpenTextLeft + int(openTextWidth) + kOpenTextEnd;
  const QRect open(width - kHeaderSidePadding - buttonWidth, top, buttonWidth, kSeriesRowHeight);
  const int detailWidth = std::max(0, open.x() - kHeaderSidePadding - kSeriesRowGap);
  return {QRect(kHeaderSidePadding, top, detailWidth, kSeriesRowHeight), open};
}

QRectF openIconRect(QSize size) {
  return {double(kOpenIconLeft), (size.height() - kOpenIconSize) / 2.0, double(kOpenIconSize),
          double(kOpenIconSize)};
}

// The box ends 4 px from the edge while the button reserves 8 px after the text, which leaves room
// for the fraction that seriesHeaderRow cuts from the text width.
QRectF openTextRect(QSize size) {
  return {double(kOpenTextLeft), 0, double(size.width() - kOpenTextLeft - kOpenTextBoxEnd),
          double(size.height())};
}

// Without tabs the path and entry rectangles stay empty. With tabs and width 336, the entry is at
// x 274, y 35, and the path runs from x 20 for 296 - 68 = 228 px.
ListHeaderLayout listHeaderLayout(int width, bool hasTabs) {
  const int inner = width - 2 * kHeaderSidePadding;
  ListHeaderLayout layout;
  layout.bubble = QRect(QPoint(width - kBubbleRight - kBubbleSize.width(), 0), kBubbleSize);
  if (!hasTabs) {
    layout.title = QRect(kHeaderSidePadding, 0, inner, int(kListHeaderWithoutTabs));
    return layout;
  }
  layout.title = QRect(kHeaderSidePadding, kListTitleTop, inner, kListTitleHeight);
  const int rowTop = kListTitleTop + kListTitleHeight + kListTitleGap;
  layout.entry =
      QRect(width - kHeaderSidePadding - kEntryWidth, rowTop, kEntryWidth, kListRowHeight);
  layout.tabPath = QRect(kHeaderSidePadding, rowTop,
                         std::max(inner - kTabPathReserve, kTabPathReserve), kListRowHeight);
  return layout;
}

QRectF entryArrowRect(QSize size) {
  return {double(size.width() - kEntryArrowSize), size.height() / 2.0 - kEntryArrowSize / 2.0,
          double(kEntryArrowSize), double(kEntryArrowSize)};
}

QPoint backTopPosition(QSize panel) {
  return {panel.width() - kBackTopMargin - kBackTopSize,
          panel.height() - kBackTopMargin - kBackTopSize};
}

QRectF backTopIconRect() {
  return {(kBackTopSize - kBackTopIconSize) / 2.0, double(kBackTopIconTop),
          double(kBackTopIconSize), double(kBackTopIconSize)};
}

QRectF backTopTextRect() {
  return {0, double(kBackTopIconTop + kBackTopIconSize), double(kBackTopSize),
          double(kBackTopTextHeight)};
}

std::string historyText(const CloudVideoTabSeriesVideo& video) {
  if (video.lastPlayPos() <= 0) return "未观看";
  // Truncates rather than rounds, so 0.999 shows as 99%; values above 1 are capped at 100.
  const auto percent = std::min<std::int64_t>(std::int64_t(video.playPercent() * 100), 100);
  if (percent <= 1) return "已观看 1%";
  return "已观看 " + std::to_string(percent) + "%";
}

double thumbnailWidth(const CloudVideoTabSeriesVideo& video) {
  return video.isVerticalVideo() ? 61.5 : 123.0;
}

// Without a highlight form the plain file name is used and width plays no part. Otherwise the text
// is fitted to the width less 22 px for the current video, or 6 px for others.
std::string displayName(const CloudVideoTabSeriesVideo& video, bool isCurrent, int width) {
  const std::string highlight = video.hlName();
  if (highlight.empty()) return toWrapLineString(video.fileName());
  std::string text = formatText(video.fileName(), highlight, width - (isCurrent ? 22 : 6));
  // The service's highlight form may carry escaped line breaks.
  for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) {
    // Removes the two characters, backslash and n; the search resumes at the same position, so
    // adjacent pairs are found too.
    text.erase(at, 2);
  }
  return toWrapLineString(text);
}

std::vector<MonthGroup> groupByMonth(const SeriesVideoList& videos) {
  // The ordered map keeps months ascending, which lets the reverse walk below return the latest
  // month first. Within a month the videos keep their input order.
  std::map<int, std::shared_ptr<CloudVideoSeriesTab>> byMonth;
  for (const auto& video : videos) {
    const int month = date(video->lShotAt()).date().month();
    auto& tab = byMonth[month];
    if (!tab) {
      tab = std::make_shared<CloudVideoSeriesTab>();
      tab->tabId = std::to_string(month);
      tab->name = std::to_string(month) + "月";
    }
    tab->videos.push_back(video);
  }
  std::vector<MonthGroup> groups;
  for (auto it = byMonth.rbegin(); it != byMonth.rend(); ++it)
    groups.push_back({it->first, it->second});
  return groups;
}

// Ten tabs give 36 × 10 + 20 = 380; eleven would give 416 and are capped at 390.
double tabColumnHeight(std::size_t tabCount) {
  return std::min(kTabRowHeight * double(tabCount) + 20, kTabColumnMaxHeight);
}

// With a screen height of 600 and a column of 380, top 150 leaves 420 and fits, while top 200
// leaves 370 and returns nothing.
std::optional<double> tabColumnTop(double height, double screenHeight, double top) {
  if (height > screenHeight - top - kTabColumnBottomGap) return std::nullopt;
  return top;
}

double tabWidth(const CloudVideoSeriesTab& tab) {
  return 40 + CommonUtil::getTextWidth(toWrapLineString(tab.name), 12, 400).width + 22 + 20;
}

// Picks the longest name by code points, not UTF-16 units, and measures that one alone; on a tie
// the first wins. Entries must not be null.
double tabMaxWidth(const SeriesTabList& tabs) {
  if (tabs.empty()) return kTabColumnMaxWidth;
  auto length = [](const std::string& name) {
    return QString::fromStdString(name).toStdU32String().size();
  };
  const auto longest = std::max_element(
      tabs.begin(), tabs.end(),
      [&](const auto& a, const auto& b) { return length(a->name) < length(b->name); });
  return std::min(tabWidth(**longest), kTabColumnMaxWidth);
}

// Adds up the columns before this one: widths 100 and 120 give margins 15, 110 and 225. Too few
// widths make at() throw.
double columnMarginRight(std::size_t column, const std::vector<double>& widths) {
  if (column < 1) return kFirstColumnMargin;
  return columnMarginRight(column - 1, widths) + widths.at(column - 1) - kColumnOverlap;
}

}  // namespace vorna::series_layout
