// The window's look: every colour of the screens comes from the look file,
// and the look's helpers write the style sheets the screens set.

#include "vorna_video_paly/component/look.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What reads as a colour written into a screen's code: a colour built from
// numbers or a named colour, an ARGB or RGB number, a colour in a style sheet.
const std::regex& colourLiteral() {
  // Built once, on the first call, because compiling it is costly. The alternatives ask for a
  // digit or a named colour right after the opening bracket, so QColor::fromRgba(kBoxColor) passes
  // and QColor::fromRgba(0xe61f2026) is caught. The lookaheads let Qt::transparent through, as it
  // is no colour of the look.
  static const std::regex pattern(
      R"(\bQColor\s*[({]\s*(\d|Qt::(?!transparent\b)))"
      R"(|\bQColor\s+\w+\s*[({]\s*(\d|Qt::(?!transparent\b)))"
      R"(|\bQColor\s+\w+\s*=\s*(\d|0x))"
      R"(|\bQColor::fromRgba?F?\s*\(\s*(0x|\d))"
      R"(|\b0x[0-9a-fA-F]{6,8}\b)"
      R"(|\bQt::(white|black|red|darkRed|green|darkGreen|blue|darkBlue|cyan|darkCyan)"
      R"(|magenta|darkMagenta|yellow|darkYellow|gray|darkGray|lightGray)\b)"
      R"(|"[^"]*#[0-9a-fA-F]{3,8}\b)"
      R"(|\brgba?\(\s*\d)"
      R"(|\b(color|background|background-color|border|border-color)\s*:\s*)"
      R"((white|black|red|green|blue|gray|grey|yellow)\b)");
  return pattern;
}

bool isColourLiteral(const std::string& line) {
  const auto start = line.find_first_not_of(" \t");
  // Only a line that begins with the marks of a comment is skipped; one that has code first is
  // searched as a whole. The npos test covers blank lines, for which compare would throw.
  if (start != std::string::npos && line.compare(start, 2, "//") == 0) return false;
  // The pattern is slow: only lines with one of its marks are searched.
  constexpr const char* kMarks[] = {"QColor", "0x",    "Qt::",       "#",
                                    "rgb",    "color", "background", "border"};
  // Each alternative of the pattern contains at least one of these marks. A new alternative
  // without one would never be tried, so the two lists have to grow together.
  bool marked = false;
  for (const char* mark : kMarks) marked = marked || line.find(mark) != std::string::npos;
  return marked && std::regex_search(line, colourLiteral());
}

// Numbers that read like colours but are none, by file and text.
struct Exception {
  // Relative to the package directory, with forward slashes, and compared as a whole.
  const char* file;
  const char* text;
  const char* why;
};
// The number is listed because its eight hex digits fit the pattern for an ARGB value.
constexpr Exception kExceptions[] = {
    {"biz/episode/episode_auto_play_alert.cpp", "0x9e3779b9",
     "the golden-ratio constant of the alert model's hash"},
};

// File and text must both match, so the same number in another file is still reported.
bool excepted(const std::string& file, const std::string& line) {
  for (const Exception& exception : kExceptions)
    if (file == exception.file && line.find(exception.text) != std::string::npos) return true;
  return false;
}

// The cases come in near pairs that mark the pattern's edges: "#4D81FF" is a colour, while
// "#RegenerateCard" is an object name, since R is no hex digit.
TEST(LookTest, TheScannerKnowsAColourLiteral) {
  const struct {
    const char* line;
    bool literal;
  } cases[] = {
      {"painter.setPen(QColor(255, 255, 255, 153));", true},
      {"const QColor kBlue{0x2F, 0x6B, 0xFF};", true},
      {"const QColor kDim(255, 255, 255, 128);", true},
      {"QColor colour(Qt::white);", true},
      {"QColor colour = 0xff2696ff;", true},
      {"painter.setBrush(QColor::fromRgba(kBoxColor));", false},
      {"painter.setBrush(QColor::fromRgba(0xe61f2026));", true},
      {"static constexpr QRgb kUnderlineColor = 0xff2696ff;", true},
      {"painter.setPen(Qt::white);", true},
      {"fade.setColorAt(0, Qt::black);", true},
      {R"(label->setStyleSheet("color: white; background: transparent;");)", true},
      {R"(label->setStyleSheet("background: rgba(0, 0, 0, 128);");)", true},
      {R"(setStyleSheet("QLabel { color: #4D81FF; }");)", true},
      {R"(card->setStyleSheet("#RegenerateCard { background: %1; }");)", false},
      {R"(setStyleSheet("background: transparent;");)", false},
      {"image.fill(Qt::transparent);", false},
      {".background = QColor(Qt::transparent)},", false},
      {"painter.setPen(look::kText);", false},
      {"// The panel's colour 0xFF1F2026 in a comment.", false},
      {"QColor textColour() const;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(isColourLiteral(c.line), c.literal);
  }
}

TEST(LookTest, TheScreensTakeEveryColourFromTheLook) {
  const fs::path package = fs::path(VORNA_PACKAGE_DIR).lexically_normal();
  // Stops here when the directory is wrong, because the iterator below would throw on a missing
  // one.
  ASSERT_TRUE(fs::is_directory(package / "component")) << package;
  std::vector<std::string> found;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(package)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file()) continue;
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    // The generic form has forward slashes on every platform, which the prefix test below and the
    // exception list rely on.
    const std::string relative = path.lexically_relative(package).generic_string();
    // The tests hold colour literals as sample data, and look.h is the one place where colours
    // belong.
    if (relative.starts_with("tests/") || relative == "component/look.h") continue;
    ++files;
    std::ifstream in(path);
    std::string line;
    // Counts from 1, as editors do, so the listing leads straight to the line.
    for (int number = 1; std::getline(in, line); ++number)
      if (isColourLiteral(line) && !excepted(relative, line))
        found.push_back(relative + ":" + std::to_string(number) + ": " + line);
  }
  // Guards against a scan that passes because it found hardly any files.
  EXPECT_GT(files, 100);
  std::string listing;
  // All offending lines go into one message, so a single run shows everything there is to move.
  for (const std::string& line : found) listing += line + "\n";
  EXPECT_TRUE(found.empty()) << "colours outside component/look.h:\n" << listing;
}

TEST(LookTest, StyleSheetsSpellTheRolesColours) {
  // Alpha is written as a whole number up to 255, not as a fraction: 153 here, 255 for kText and
  // 127 for kTextHalf.
  EXPECT_EQ(vorna::look::css(vorna::look::kTextSecondary), "rgba(255, 255, 255, 153)");
  EXPECT_EQ(vorna::look::textStyle(vorna::look::kText, 14),
            "color: rgba(255, 255, 255, 255); font-size: 14px; background: transparent;");
  // Without a size the font-size part is left out, and the label keeps the size it has.
  EXPECT_EQ(vorna::look::textStyle(vorna::look::kTextHalf),
            "color: rgba(255, 255, 255, 127); background: transparent;");
  // A label styled by the look shows the role's colour.
  QLabel label("x");
  label.setStyleSheet(vorna::look::textStyle(vorna::look::kTextLead));
  // Qt applies a style sheet when the widget is polished, normally on first show. This forces it,
  // so that the palette below already holds the colour.
  label.ensurePolished();
  EXPECT_EQ(label.palette().color(QPalette::WindowText), vorna::look::kTextLead);
  const QString tip = vorna::look::tooltipStyle();
  EXPECT_TRUE(tip.startsWith("QToolTip {")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("font-size: 12px;")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("border-radius: 4px;")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("background-color: rgba(0, 0, 0, 104);")) << tip.toStdString();
}

TEST(LookTest, AFontHasItsPixelSizeWeightAndFamily) {
  const QFont plain = vorna::look::font(12);
  // Pixel size is -1 in a QFont that was sized in points, so this also proves which unit the
  // helper sets.
  EXPECT_EQ(plain.pixelSize(), 12);
  EXPECT_EQ(plain.weight(), QFont::Normal);
  const QFont card = vorna::look::font(11, QFont::Bold, vorna::look::kCardFamily);
  EXPECT_EQ(card.pixelSize(), 11);
  EXPECT_EQ(card.weight(), QFont::Bold);
  // QFont returns the family that was asked for, so the check holds on machines without that font.
  EXPECT_EQ(card.family(), "PingFang SC");
}

}  // namespace
