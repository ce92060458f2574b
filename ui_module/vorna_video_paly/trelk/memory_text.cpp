/*
 * Turns the text printed by `top` into three short memory texts, and such a text into a number of
 * megabytes. extract takes the machine's figures from the PhysMem line by regular expression and
 * the process's figure from the last line by field position. toMegabytes works on one text at a
 * time and knows nothing of where it came from. Input that does not fit gives empty texts or no
 * number, not an error.
 */
#include "vorna_video_paly/trelk/memory_text.h"

#include <regex>
#include <string>
#include <vector>

#include "vorna_video_paly/utils/biz_dev_tools.h"

namespace vorna::memory_text {
namespace {

const std::regex& physMemPattern() {
  static const std::regex pattern(R"(PhysMem: (.+?) used \((.+?) wired\), (.+?) unused)");
  return pattern;
}

const std::regex& physMemCompressorPattern() {
  // Has one more group than the plain pattern, so the unused figure is group 4 here and group 3
  // there. extract must pick pattern and group number together.
  static const std::regex pattern(
      R"(PhysMem: (.+?) used \((.+?) wired\, (.+?) compressor\), (.+?) unused)");
  return pattern;
}

constexpr std::string_view kCompressor = "compressor";
constexpr std::string_view kWhitespace = " \t\r\n\f\v";
constexpr std::size_t kProcessMemoryField = 7;  // the eighth field

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> result;
  while (true) {
    auto begin = line.find_first_not_of(kWhitespace);
    if (begin == std::string_view::npos) break;
    line.remove_prefix(begin);
    auto end = line.find_first_of(kWhitespace);
    result.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return result;
}

// Text that ends in a newline leaves nothing after it, and a line of blanks or a lone "\r" is
// passed over, so the result is the last line with real content, or empty. The view points into
// text.
std::string_view lastNonEmptyLine(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.find_first_not_of(kWhitespace) != std::string_view::npos) last = line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return last;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

MemoryTexts extract(std::string_view topOutput) {
  MemoryTexts texts;
  // match keeps iterators into the searched string, so this copy must live until the groups have
  // been read.
  const std::string output(topOutput);
  bool compressor = output.find(kCompressor) != std::string::npos;
  std::smatch match;
  if (std::regex_search(output, match,
                        compressor ? physMemCompressorPattern() : physMemPattern())) {
    texts.used = match[1].str();
    texts.free = match[compressor ? 4 : 3].str();
  }
  auto row = fields(lastNonEmptyLine(topOutput));
  // Index 7 exists only from eight fields on; a shorter row leaves process empty.
  if (row.size() > kProcessMemoryField) texts.process = std::string(row[kProcessMemoryField]);
  return texts;
}

std::optional<std::int64_t> toMegabytes(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  std::optional<std::string_view> firstDigits;
  std::string_view lastRun;
  // Splits the line into runs of digits or letters and skips other characters. "150M+" gives the
  // runs "150" and "M", so the result is 150; "15G" gives 15 * 1024 = 15360.
  for (std::size_t i = 0; i < text.size();) {
    bool digits = isDigit(text[i]);
    if (!digits && !isLetter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (digits ? isDigit(text[end]) : isLetter(text[end]))) ++end;
    lastRun = text.substr(i, end - i);
    if (digits && !firstDigits) firstDigits = lastRun;
    i = end;
  }
  // A bare "812" ends in a digit run and "512K" in another unit, so both give nothing, as does an
  // empty text.
  if (!firstDigits || (lastRun != "M" && lastRun != "G")) return std::nullopt;
  auto number = Tools::parseIntText(*firstDigits);
  if (!number) return std::nullopt;
  return lastRun == "G" ? *number * 1024 : *number;
}

}  // namespace vorna::memory_text
