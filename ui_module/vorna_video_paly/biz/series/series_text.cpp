#include "vorna_video_paly/biz/series/series_text.h"

#include <fmt/format.h>
#include <time.h>

#include <QString>
#include <algorithm>
#include <array>
#include <ctime>
#include <utility>
#include <vector>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

constexpr double kFontSize = 14;
constexpr int kFontWeight = 500;
constexpr std::string_view kEllipsis = "...";
// How many characters of the name's end a cut line keeps (episode number and
// extension, typically).
constexpr std::int64_t kKeptEnd = 7;

std::u32string toCodePoints(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size())).toStdU32String();
}

std::string toUtf8(std::u32string_view codePoints) {
  QByteArray bytes = QString::fromUcs4(codePoints.data(), qsizetype(codePoints.size())).toUtf8();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Characters of text from `from` (clamped to 0 and the end) to its end.
std::u32string_view tail(std::u32string_view text, std::int64_t from) {
  auto start = std::size_t(std::clamp<std::int64_t>(from, 0, std::int64_t(text.size())));
  return text.substr(start);
}

class LineFitter {
 public:
  explicit LineFitter(int maxWidth) : maxWidth_(maxWidth) {}

  bool fits(std::string_view candidate) const { return width(candidate) <= maxWidth_; }

  // The longest head length h in 0..end such that the first h characters of
  // text followed by the suffix fit: an exact fit stops the search, and -1
  // means not even the suffix alone fits.
  std::int64_t longestHead(std::u32string_view text, std::int64_t end,
                           std::string_view suffix) const {
    std::int64_t low = 0, high = end, answer = 0;
    while (low <= high) {
      std::int64_t mid = (low + high) / 2;
      auto head = text.substr(0, std::size_t(std::min<std::int64_t>(mid, text.size())));
      double w = width(toUtf8(head) + std::string(suffix));
      if (w > maxWidth_) {
        high = mid - 1;
        answer = mid - 1;
      } else if (w < maxWidth_) {
        low = mid + 1;
        answer = mid;
      } else {
        return mid;
      }
    }
    return answer;
  }

 private:
  double width(std::string_view candidate) const {
    return CommonUtil::getTextWidth(candidate, kFontSize, kFontWeight).width;
  }

  int maxWidth_;
};

// The second (last) line of a name that does not fit: r is the rest of the
// name, keywordStart the keyword's position within r.
std::string cutLastLine(const LineFitter& fitter, std::u32string_view r, std::int64_t keywordStart,
                        std::u32string_view keyword) {
  const auto length = std::int64_t(r.size());
  const std::int64_t endStart = length - kKeptEnd;
  const std::int64_t s = keywordStart;
  const std::int64_t e = s + std::int64_t(keyword.size());
  const std::string ending = std::string(kEllipsis) + toUtf8(tail(r, endStart));

  std::string suffix;
  std::int64_t cut = endStart;
  if (s > 0 && e > endStart) {
    // The keyword runs into the kept ending: keep the text from the keyword on.
    cut = std::min(endStart, s);
    suffix = std::string(kEllipsis) + toUtf8(tail(r, cut));
  } else {
    suffix = ending;
  }
  std::int64_t head = fitter.longestHead(r, cut, suffix);
  bool fallBack = head < 0;
  if (!fallBack && s > 0 && e <= endStart && head < e) {
    // The head would hide part of the keyword: show it between two ellipses.
    suffix = std::string(kEllipsis) + toUtf8(keyword) + ending;
    head = fitter.longestHead(r, s, suffix);
    fallBack = head < 0;
  }
  if (fallBack) {
    suffix = ending;
    head = std::max<std::int64_t>(fitter.longestHead(r, endStart, suffix), 0);
  }
  head = std::max<std::int64_t>(head, 0);
  return toUtf8(r.substr(0, std::size_t(std::min<std::int64_t>(head, length)))) + suffix;
}

}  // namespace

std::string formatText(std::string_view text, std::optional<std::string_view> keyword,
                       int maxWidth) {
  // The short-name rule counts UTF-16 units.
  if (maxWidth == 0 || QString::fromUtf8(text.data(), qsizetype(text.size())).size() <= 6) {
    return std::string(text);
  }
  const std::u32string all = toCodePoints(text);
  const std::u32string key = keyword ? toCodePoints(*keyword) : std::u32string();
  std::int64_t keywordPosition = 0;
  if (!key.empty()) {
    auto found = all.find(key);
    keywordPosition = found == std::u32string::npos ? -1 : std::int64_t(found);
  }

  const LineFitter fitter(maxWidth);
  std::vector<std::string> lines;
  std::int64_t used = 0;
  for (int line = 0; line < 2; ++line) {
    std::u32string_view r = tail(all, used);
    std::string rest = toUtf8(r);
    if (fitter.fits(rest)) {
      lines.push_back(std::move(rest));
      break;
    }
    if (line == 0) {
      std::int64_t head =
          std::max<std::int64_t>(fitter.longestHead(r, std::int64_t(r.size()), ""), 0);
      lines.push_back(toUtf8(r.substr(0, std::size_t(head))));
      used += head;
    } else {
      lines.push_back(cutLastLine(fitter, r, keywordPosition - used, key));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::string toWrapLineString(std::string_view text) {
  std::u32string wrapped;
  for (char32_t c : toCodePoints(text)) {
    wrapped += c;
    wrapped += U'\u200B';
  }
  return toUtf8(wrapped);
}

std::string formatDate(std::int64_t millisecondsSinceEpoch) {
  // Whole seconds towards minus infinity, so times before the epoch keep
  // their minute.
  std::int64_t whole = millisecondsSinceEpoch / 1000;
  if (millisecondsSinceEpoch % 1000 < 0) --whole;
  auto seconds = std::time_t(whole);
  tzset();
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

std::optional<std::string> convertResolutions(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels{{
      {"4k", "4K"},
      {"2k", "2K"},
      {"super", "超清"},
      {"high", "高清"},
      {"normal", "标清"},
      {"low", "流畅"},
  }};
  for (const auto& [name, label] : kLabels) {
    if (name == key) return std::string(label);
  }
  return std::nullopt;
}

}  // namespace vorna
