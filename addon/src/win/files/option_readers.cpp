/*
 * Turns the option values a script passes into the wide strings and path rules that native code
 * works with. Rules reads the outer entries and hands their omit and cover lists to FileNameRules;
 * both get their text through WideStrings and ScriptText. An entry of the wrong shape is skipped
 * silently, but a non-string element in a list that is read throws and abandons the whole result.
 */
#include "files/option_readers.h"

#include <cctype>

#include "scan/scan_text.h"

namespace mardel {

std::string ScriptText(const Napi::Value& value) {
  std::string text = value.As<Napi::String>().Utf8Value();
  const std::size_t zero = text.find('\0');
  // A text of a, b, zero, c is cut at index 2 to "ab"; a leading zero leaves an empty string,
  // which Strings still keeps as an element.
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// The value under `key`, or nothing when it does not hold an array.
std::optional<Napi::Array> ArrayAt(const Napi::Object& object, const char* key) {
  Napi::Value value = object.Get(key);
  if (!value.IsArray()) return std::nullopt;
  return value.As<Napi::Array>();
}

// The elements of an array as UTF-8; a non-string element throws the
// conversion's error.
std::vector<std::string> Strings(const Napi::Array& array) {
  std::vector<std::string> strings;
  const std::uint32_t n = array.Length();
  strings.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i)
    strings.push_back(ScriptText(array.Get(i)));
  return strings;
}

std::vector<std::wstring> WideStrings(const Napi::Array& array, bool lowerCase) {
  std::vector<std::wstring> wide;
  for (std::string& s : Strings(array)) {
    if (lowerCase) {
      // The cast is needed because a UTF-8 byte above 0x7F may be negative as a char, and tolower
      // is undefined for such values.
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    wide.push_back(ToWideText(s));
  }
  return wide;
}

bool BooleanAt(const Napi::Object& object, const char* key) {
  Napi::Value value = object.Get(key);
  // No script coercion: a missing key, 1 or "true" all read as false.
  return value.IsBoolean() && value.As<Napi::Boolean>().Value();
}

std::vector<FileNameRule> FileNameRules(const Napi::Array& array) {
  std::vector<FileNameRule> rules;
  for (std::uint32_t i = 0; i < array.Length(); ++i) {
    Napi::Value item = array.Get(i);
    if (!item.IsObject()) continue;
    Napi::Object object = item.As<Napi::Object>();
    Napi::Value pattern = object.Get(text::kFileNameReg);
    auto extensions = ArrayAt(object, text::kExtList);
    if (!pattern.IsString() || !extensions) continue;
    rules.push_back(FileNameRule{ToWideText(ScriptText(pattern)),
                                 WideStrings(*extensions, false)});
  }
  return rules;
}

std::vector<PathFilter> Rules(const Napi::Array& array) {
  std::vector<PathFilter> rules;
  for (std::uint32_t i = 0; i < array.Length(); ++i) {
    Napi::Value item = array.Get(i);
    if (!item.IsObject()) continue;
    Napi::Object object = item.As<Napi::Object>();
    auto levels = ArrayAt(object, text::kRelativeDirPathRegList);
    auto omits = ArrayAt(object, text::kOmits);
    auto covers = ArrayAt(object, text::kCovers);
    // The arrays may be empty but must all be present. Checking before converting means an
    // incomplete entry is skipped before its elements can throw.
    if (!levels || !omits || !covers) continue;
    std::vector<std::wstring> dirPatterns = WideStrings(*levels, false);
    std::vector<FileNameRule> omitRules = FileNameRules(*omits);
    std::vector<FileNameRule> coverRules = FileNameRules(*covers);
    std::vector<std::wstring> includes;
    std::vector<std::wstring> excludes;
    // These flags keep an empty list apart from a missing one: an extFilter with excludes [] sets
    // both, and {} sets only hasExtFilter.
    bool hasExtFilter = false;
    bool hasExcludes = false;
    Napi::Value extFilter = object.Get(text::kExtFilter);
    if (extFilter.IsObject()) {
      hasExtFilter = true;
      Napi::Object filter = extFilter.As<Napi::Object>();
      if (auto list = ArrayAt(filter, text::kIncludes)) includes = WideStrings(*list, false);
      if (auto list = ArrayAt(filter, text::kExcludes)) {
        excludes = WideStrings(*list, false);
        hasExcludes = true;
      }
    }
    // Excludes go before includes; both have the same type, so a swap would still compile.
    rules.emplace_back(std::move(dirPatterns), std::move(omitRules), std::move(coverRules),
                       std::move(excludes), std::move(includes), hasExtFilter, hasExcludes);
  }
  return rules;
}

}  // namespace mardel
