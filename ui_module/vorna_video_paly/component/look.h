#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace vorna::look {

// The one place of the player window's colours, fonts and style sheets. The
// screens name a role, never a colour. Values that differ by a little are
// different roles on purpose: each keeps the value its screen is drawn with.

// Ink: white on the dark panels, by emphasis.
inline constexpr QColor kText(255, 255, 255);
inline constexpr QColor kTextStrong(255, 255, 255, 235);
inline constexpr QColor kTextTitle(255, 255, 255, 230);  // the AI pages' headings
inline constexpr QColor kTextLead(255, 255, 255, 229);   // 0.9 in a style sheet
inline constexpr QColor kTextBody(255, 255, 255, 220);
inline constexpr QColor kTextOption(255, 255, 255, 217);  // 85 %
inline constexpr QColor kTextSoft(255, 255, 255, 204);    // 80 %
inline constexpr QColor kTextMuted(255, 255, 255, 166);
inline constexpr QColor kTextSecondary(255, 255, 255, 153);  // 60 %
inline constexpr QColor kTextGuide(255, 255, 255, 140);      // hints and messages
inline constexpr QColor kTextDim(255, 255, 255, 128);        // 50 %
inline constexpr QColor kTextHalf(255, 255, 255, 127);       // 0.5 in a style sheet
inline constexpr QColor kTextFaint(255, 255, 255, 115);
inline constexpr QColor kTextNote(255, 255, 255, 102);   // 40 %
inline constexpr QColor kTextSmall(255, 255, 255, 100);  // the AI pages' fine print

// Veils: white laid over a dark panel, from the faintest.
inline constexpr QColor kVeilCard(255, 255, 255, 10);
inline constexpr QColor kVeilTile(255, 255, 255, 13);
inline constexpr QColor kVeilWindow(255, 255, 255, 15);  // 6 %
inline constexpr QColor kVeilHover(255, 255, 255, 18);
inline constexpr QColor kVeilLine(255, 255, 255, 20);  // 8 %: hover fills and thin lines
inline constexpr QColor kVeilTrack(255, 255, 255, 25);
inline constexpr QColor kVeilButton(255, 255, 255, 26);  // 10 %: buttons and borders
inline constexpr QColor kVeilGlow(255, 255, 255, 31);
inline constexpr QColor kVeilPressed(255, 255, 255, 38);  // 15 %
inline constexpr QColor kVeilButtonHover(255, 255, 255, 41);
inline constexpr QColor kVeilActive(255, 255, 255, 51);  // 20 %
inline constexpr QColor kVeilEdge(255, 255, 255, 60);
inline constexpr QColor kVeilStrongHover(255, 255, 255, 64);  // 25 %
inline constexpr QColor kDivider(255, 255, 255, 77);          // 30 %: dividers, scroll bars
inline constexpr QColor kVeilStrong(255, 255, 255, 102);      // 40 %
inline constexpr QColor kVeilEdgeHover(255, 255, 255, 179);   // 70 %: a tool's edge, hovered

// Shades: black laid over the picture or a panel, from the faintest.
inline constexpr QColor kShadeClear(0, 0, 0, 0);
inline constexpr QColor kShadeList(0, 0, 0, 38);   // 15 %
inline constexpr QColor kShadeThumb(0, 0, 0, 51);  // 20 %
inline constexpr QColor kShadeShadow(0, 0, 0, 60);
inline constexpr QColor kShadeSubtitle(0, 0, 0, 76);  // 30 %
inline constexpr QColor kShadeText(0, 0, 0, 80);
inline constexpr QColor kShadeScrim(0, 0, 0, 102);    // 40 %
inline constexpr QColor kShadeTooltip(0, 0, 0, 104);  // the tool tips' and the title's boxes
inline constexpr QColor kShadeCover(0, 0, 0, 115);
inline constexpr QColor kShadeHalf(0, 0, 0, 128);  // 50 %
inline constexpr QColor kShadeBadge(0, 0, 0, 150);
inline constexpr QColor kShadeStrong(0, 0, 0, 153);    // 60 %
inline constexpr QColor kShadeCard(0, 0, 0, 204);      // 80 %: cards with a tip or a time
inline constexpr QColor kShadeBackdrop(0, 0, 0, 230);  // 90 %
inline constexpr QColor kBlack(0, 0, 0);

// Panels: the dark grounds of the window, its menus and cards.
inline constexpr QColor kPanel(0x1F, 0x20, 0x26);
inline constexpr QColor kPanelGlass(0x1F, 0x20, 0x26, 0xCC);   // 80 %
inline constexpr QColor kPanelBubble(0x1F, 0x20, 0x26, 0xE6);  // 90 %
inline constexpr QColor kPanelNote(0x1C, 0x1C, 0x1E);
inline constexpr QColor kPanelSection(0x25, 0x26, 0x2B);  // the AI tab's sections
inline constexpr QColor kPanelPinned(0x1A, 0x1B, 0x1F);   // a section's pinned header
inline constexpr QColor kPanelDeep(0x10, 0x10, 0x10);
inline constexpr QColor kPanelPopup(20, 21, 26, 200);
inline constexpr QColor kPanelBubbleDark(0x0F, 0x10, 0x13, 235);
inline constexpr QColor kCardSeries(0x26, 0x27, 0x2D);  // a series row under the pointer
inline constexpr QColor kCardSeriesHeader(0x2A, 0x2B, 0x31);
inline constexpr QColor kCardFeedback(0x2A, 0x2A, 0x2E);
inline constexpr QColor kCardPreview(0x26, 0x26, 0x2A);
inline constexpr QColor kCardPreviewBar(0x2A, 0x2A, 0x2E, 0xCC);
inline constexpr QColor kCardCourse(0x2B, 0x2C, 0x33);
inline constexpr QColor kCardCourseHover(0x3A, 0x3B, 0x43);
inline constexpr QColor kCardRegenerate(43, 44, 51, 242);
inline constexpr QColor kCardExport(0x33, 0x34, 0x3A);
inline constexpr QColor kButtonFloat(0x33, 0x35, 0x3D);
inline constexpr QColor kButtonFloatHover(0x40, 0x43, 0x4C);

// Accents: each screen's own blue.
inline constexpr QColor kAccent(0x26, 0x96, 0xFF);  // playing, switched on, selected tab
inline constexpr QColor kAccentSeriesTab(0x43, 0x7A, 0xFF);
inline constexpr QColor kAccentAi(0x4D, 0x81, 0xFF);  // the AI pages' links and marks
inline constexpr QColor kAccentCourse(0x2F, 0x6B, 0xFF);
inline constexpr QColor kAccentCourseHover(0x6B, 0x9B, 0xFF);
inline constexpr QColor kAccentCourseLink(0x2F, 0x9B, 0xFF);
inline constexpr QColor kAccentFeedback(0x2F, 0x7B, 0xFF);
inline constexpr QColor kNoteMark(255, 204, 0);
// Selected text and links of the window's own widgets.
inline constexpr QColor kHighlight(0xE9, 0x1E, 0x63);

// Greys of the dark screens.
inline constexpr QColor kGreyLoading(0x9E, 0x9E, 0x9E);
inline constexpr QColor kGreyRing(0x75, 0x75, 0x75, 0x33);
inline constexpr QColor kGreyOutline(0x80, 0x80, 0x80, 0x40);
inline constexpr QColor kMenuDivider(0x97, 0x97, 0x97, 38);  // 15 %

// The audio screen: dark ink on white.
namespace audio {
inline constexpr QColor kBackground(0xFF, 0xFF, 0xFF);
inline constexpr QColor kAccent(0x0D, 0x53, 0xFF);
inline constexpr QColor kDark = kPanel;  // the panel colour as ink
inline constexpr QColor kGrey(0x6B, 0x6F, 0x7A);
inline constexpr QColor kPaleBlue(0xE6, 0xEE, 0xFF);
inline constexpr QColor kVeryPaleGrey(0xC9, 0xCC, 0xD2);
inline constexpr QColor kLightGrey(0xF2, 0xF3, 0xF5);
inline constexpr QColor kBorder(0xEB, 0xEC, 0xEF);
// The progress bar: played, shadow, thumb, track, dragged thumb, dragged.
inline constexpr QColor kPlayed(0xDC, 0xE8, 0xFF);
inline constexpr QColor kThumbShadow(0x32, 0x32, 0x64, 0x66);
inline constexpr QColor kTrack(0xE5, 0xE6, 0xE8);
}  // namespace audio

// The family of the series list and the summary cards; the other screens
// draw in the application's family.
inline constexpr char kCardFamily[] = "PingFang SC";

// A font of the screens by pixel size and weight (100 to 900), in `family`
// when one is given. The properties it leaves unset come from the widget or
// painter it is set on.
inline QFont font(int pixelSize, int weight = QFont::Normal, const char* family = nullptr) {
  QFont result;
  if (family) result.setFamily(QString::fromUtf8(family));
  result.setPixelSize(pixelSize);
  result.setWeight(QFont::Weight(weight));
  return result;
}

// `ink` at `alpha` (0 to 255), for fills that fade with the pointer.
inline QColor withAlpha(QColor ink, int alpha) {
  ink.setAlpha(alpha);
  return ink;
}

// `ink` at `opacity` (0 to 1), for opacities that animate or come from a
// table of stops.
inline QColor at(QColor ink, double opacity) {
  ink.setAlphaF(static_cast<float>(opacity));
  return ink;
}

// `colour` as a style sheet value: "rgba(r, g, b, a)".
inline QString css(const QColor& colour) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

// A label's style sheet: its ink, its pixel size when given, no background.
inline QString textStyle(const QColor& ink, int pixelSize = 0) {
  QString style = QStringLiteral("color: %1;").arg(css(ink));
  if (pixelSize > 0) style += QStringLiteral(" font-size: %1px;").arg(pixelSize);
  return style + QStringLiteral(" background: transparent;");
}

// The tool tips of the window: white 12 px text on a dark translucent box
// with 4 px corners. Set on each widget whose tool tip it styles.
inline QString tooltipStyle() {
  return QStringLiteral(
             "QToolTip { color: %1; background-color: %2; border: none;"
             " border-radius: 4px; padding: 4px 6px; font-size: 12px; }")
      .arg(css(kText), css(kShadeTooltip));
}

}  // namespace vorna::look
