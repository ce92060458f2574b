/*
 * Turns upload record values into the flat texts that a report carries, with helpers that sort an
 * address or an error type into report codes. reportTexts walks a record's JSON keys, gives each
 * value other than null to textForm and cuts the result with cutToCodePoints. The address helpers
 * parse with QUrl, and both error type helpers read one table through kindOf. Nothing here keeps
 * state between calls.
 */
#include "trelk_uploader/trelk_report.h"

#include <QUrl>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace trelk_uploader {
namespace {

// Entries stay lower case and keep their dot, because the judger compares them with a lower-cased
// extension that starts at the dot.
constexpr std::array<std::string_view, 8> kPictureExtensions{".jpg", ".jpeg", ".png",   ".gif",
                                                             ".bmp", ".webp", ".awebp", ".svg"};

struct ExceptionKind {
  std::string_view type;
  int code;
  std::string_view word;
};
constexpr std::array<ExceptionKind, 4> kExceptionKinds{{
    {"TULO_ERROR_WIDGET", 0, "ErrorWidget"},
    {"TULO_EXCEPTION", 1, "Exception"},
    {"TULO_ERROR", 2, "Error"},
    {"BLANK_PAGE", 3, "BlankPage"},
}};

// Returns null for an unlisted type, so each caller supplies its own fallback.
const ExceptionKind* kindOf(std::string_view type) {
  for (const auto& kind : kExceptionKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

std::string realText(double value) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
  // to_chars writes 3.0 as "3", which becomes "3.0" here. A text with an exponent such as "1e+20"
  // stays as it is, and so do infinity and NaN.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

int trelkDefaultResourceJudger(const std::string& uri) {
  if (uri.empty()) return -2;
  const std::string path = QUrl(QString::fromStdString(uri)).path().toStdString();
  if (path.empty()) return -2;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) return -2;
  std::string extension = path.substr(dot);
  extension = extension.substr(0, extension.find(';'));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool picture = std::find(kPictureExtensions.begin(), kPictureExtensions.end(), extension) !=
                       kPictureExtensions.end();
  return picture ? 2 : -2;
}

int trelkExceptionType(const std::string& type) {
  const ExceptionKind* kind = kindOf(type);
  return kind ? kind->code : 2;
}

std::string trelkExceptionString(const std::string& type) {
  const std::size_t dot = type.rfind('.');
  // The views point into the caller's type, which outlives the lookup. For "pkg.BLANK_PAGE" the
  // part after the last dot matches and gives "BlankPage".
  const ExceptionKind* kind = kindOf(
      dot == std::string::npos ? std::string_view(type) : std::string_view(type).substr(dot + 1));
  return std::string(kind ? kind->word : "Error");
}

std::string urlWithoutQuery(const std::string& uri) {
  // User name and password are removed along with query and fragment, so they don't reach the
  // report.
  return QUrl(QString::fromStdString(uri))
      .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

std::string textForm(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
      return value.get<std::string>();
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::ordered_json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return realText(value.get<double>());
    case nlohmann::ordered_json::value_t::null:
      return "";
    default:
      return value.dump();
  }
}

std::string cutToCodePoints(std::string text, std::size_t max) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The check comes before the count, so the last kept character retains its continuation bytes.
    // With max 2, "aéb" is cut at byte 3, where "b" starts, and leaves "aé".
    if (points == max) {
      text.resize(i);
      break;
    }
    ++points;
  }
  return text;
}

std::map<std::string, std::string> reportTexts(const nlohmann::ordered_json& data) {
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : data.items()) {
    // A null means the key is absent from the report, whereas an empty text is still sent.
    if (value.is_null()) continue;
    texts[key] = cutToCodePoints(textForm(value));
  }
  return texts;
}

}  // namespace trelk_uploader
