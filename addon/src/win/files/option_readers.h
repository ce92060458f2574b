#pragma once

// Readers of the option objects of the folder scan and the folder watch.
// A non-string list element throws the string conversion's script error
// ("A string was expected").
//
// Script thread only.

#include <napi.h>

#include <optional>
#include <string>
#include <vector>

#include "files/path_filter.h"

namespace mardel {

// A script string as UTF-8, up to its first zero character: the text after
// an embedded zero is dropped, as every text of the platform calls ends
// there. A value that is not a string throws the conversion's error.
std::string ScriptText(const Napi::Value& value);

// The value under `key`, or nothing when it does not hold an array.
std::optional<Napi::Array> ArrayAt(const Napi::Object& object, const char* key);
// The elements of an array as UTF-8.
std::vector<std::string> Strings(const Napi::Array& array);
// The elements as wide text, A to Z lowered when `lowerCase`.
std::vector<std::wstring> WideStrings(const Napi::Array& array, bool lowerCase);
bool BooleanAt(const Napi::Object& object, const char* key);
// Omit and cover rules: elements with a string `fileNameReg` and an array `extList`.
std::vector<FileNameRule> FileNameRules(const Napi::Array& array);
// The `fineGrainedDirs` entries: elements holding the three arrays.
std::vector<PathFilter> Rules(const Napi::Array& array);

}  // namespace mardel
