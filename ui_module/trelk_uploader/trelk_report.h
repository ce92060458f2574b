#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace perfwatch {
class BaseUploadData;
}

namespace trelk_uploader {

// One report: the upload record it came from, its log type and its keys.
struct TrelkRecord {
  std::shared_ptr<perfwatch::BaseUploadData> source;
  std::string logType;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

// Longest text a report value may have, in code points.
inline constexpr std::size_t kMaxValueLength = 5120;

// 2 for an address whose path ends in a picture extension (".png", ".jpg", …,
// case-insensitive, up to the first ";"), else -2 (an API call).
int trelkDefaultResourceJudger(const std::string& uri);

// The "w_type" code of an error type: 0 "TULO_ERROR_WIDGET", 1
// "TULO_EXCEPTION", 2 "TULO_ERROR" and any other, 3 "BLANK_PAGE".
int trelkExceptionType(const std::string& type);
// The kind word of the part after the type's last ".": "ErrorWidget",
// "Exception", "Error" (also any other) or "BlankPage".
std::string trelkExceptionString(const std::string& type);

// Scheme, host, port and path of the address.
std::string urlWithoutQuery(const std::string& uri);

// The text form of a report value: integers in decimal, reals in their
// shortest round-trip text (".0" for whole values), flags "true"/"false",
// maps and lists as compact JSON, texts as they are.
std::string textForm(const nlohmann::ordered_json& value);
// The first `max` code points of a UTF-8 text (a character is never split).
std::string cutToCodePoints(std::string text, std::size_t max = kMaxValueLength);
// What goes on "trelkReport": nulls left out, every other value in its text
// form, cut to kMaxValueLength.
std::map<std::string, std::string> reportTexts(const nlohmann::ordered_json& data);

}  // namespace trelk_uploader
