#pragma once

#include <string>
#include <utility>
#include <vector>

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

}  // namespace trelk_uploader
