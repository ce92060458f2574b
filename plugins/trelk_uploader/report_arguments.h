#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tulo {
class EncodableValue;
}

namespace trelk_uploader {

// The values of an "init" call, in the order the reporting library takes them.
// `appSecret` is the reporting key: it goes to the library and nowhere else.
struct InitArguments {
  std::string appId;
  std::string appSecret;
  std::string uid;
  std::string bver;
  bool intl = false;
  bool debug = false;
  bool isVorna = false;
};

// Reads the argument of an "init" call. A missing key, a key of another kind, or an
// argument that is no map counts as the empty text or false.
InitArguments ReadInitArguments(const tulo::EncodableValue& arguments);

// The diagnostic line written for an "init" call: every value but the key.
std::string DescribeInit(const InitArguments& args);

// One report entry, already reduced to texts (a key or value that was not a text is
// the empty text).
using ReportEntry = std::pair<std::string, std::string>;

// Lays the entries out as the reporting library takes them: key 1, value 1, key 2,
// value 2, ..., ordered by key (bytes compared as unsigned). Entries with equal keys
// keep their given order.
std::vector<std::string> FlattenReportData(std::vector<ReportEntry> entries);

// Pointers to the texts, valid while `texts` lives unchanged.
std::vector<const char*> TextPointers(const std::vector<std::string>& texts);

// What a "trelkReport" call hands to the reporting library.
struct ReportArguments {
  // Absent when the call has no text under "logType": nothing is sent.
  std::optional<std::string> logType;
  // The flattened "data" map; empty when it is missing, no map or empty: nothing is sent.
  std::vector<std::string> flatData;
};

// Reads the argument of a "trelkReport" call: the log type and the data map, whose keys
// and values that are not texts become empty texts.
ReportArguments ReadReportArguments(const tulo::EncodableValue& arguments);

}  // namespace trelk_uploader
