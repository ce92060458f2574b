/*
 * Turns the loosely typed arguments of channel calls into the plain texts and flags that the
 * reporting library takes. Input of the wrong kind is never reported as an error: it becomes an
 * empty text, false, or a report with nothing to send. Report data passes through sorting and
 * flattening here, and the caller then takes C pointers to the result just before sending.
 */
#include "report_arguments.h"

#include <algorithm>

#include "app_monitor_constants.h"
#include "tulo/encodable_value.h"

namespace trelk_uploader {
namespace {

std::string TextOrEmpty(const tulo::EncodableValue* value) {
  // Both a missing key (null value) and a value of another kind (null text) end in the empty text.
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

bool FlagOrFalse(const tulo::EncodableValue* value) {
  return value ? value->asBool().value_or(false) : false;
}

}  // namespace

InitArguments ReadInitArguments(const tulo::EncodableValue& arguments) {
  InitArguments args;
  args.appId = TextOrEmpty(arguments.find(names::kAppId));
  args.appSecret = TextOrEmpty(arguments.find(names::kAppSecret));
  args.uid = TextOrEmpty(arguments.find(names::kUid));
  args.bver = TextOrEmpty(arguments.find(names::kBver));
  args.intl = FlagOrFalse(arguments.find(names::kIntl));
  args.debug = FlagOrFalse(arguments.find(names::kDebug));
  args.isVorna = FlagOrFalse(arguments.find(names::kIsVorna));
  return args;
}

ReportArguments ReadReportArguments(const tulo::EncodableValue& arguments) {
  ReportArguments report;
  const tulo::EncodableValue* logType = arguments.find(names::kLogType);
  // Without a log type the data is not even read, so both members stay empty.
  if (logType == nullptr || logType->asString() == nullptr) return report;
  report.logType = *logType->asString();
  const tulo::EncodableValue* data = arguments.find(names::kData);
  const tulo::EncodableMap* entries = data ? data->asMap() : nullptr;
  if (entries == nullptr) return report;
  std::vector<ReportEntry> texts;
  texts.reserve(entries->size());
  // Keys that are not texts all become "", so several entries can share that key here although
  // they differed in the map.
  for (const auto& [key, value] : *entries) texts.emplace_back(TextOrEmpty(&key), TextOrEmpty(&value));
  report.flatData = FlattenReportData(std::move(texts));
  return report;
}

std::string DescribeInit(const InitArguments& args) {
  auto flag = [](bool value) { return value ? "1" : "0"; };
  return "TrelkUploaderPlugin init appId=" + args.appId + " uid=" + args.uid +
         " bver=" + args.bver + " intl=" + flag(args.intl) + " debug=" + flag(args.debug) +
         " isVorna=" + flag(args.isVorna);
}

// Takes the entries by value, so sorting and moving the texts out leaves a caller's own copy
// intact. The stable sort matters for equal keys, such as several empty ones.
std::vector<std::string> FlattenReportData(std::vector<ReportEntry> entries) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ReportEntry& a, const ReportEntry& b) { return a.first < b.first; });
  std::vector<std::string> flat;
  flat.reserve(entries.size() * 2);
  for (auto& [key, value] : entries) {
    flat.push_back(std::move(key));
    flat.push_back(std::move(value));
  }
  return flat;
}

std::vector<const char*> TextPointers(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  // c_str() points into the caller's strings, so no text is copied.
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

}  // namespace trelk_uploader
