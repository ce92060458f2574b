#include "report_arguments.h"

#include <algorithm>

namespace trelk_uploader {

std::string DescribeInit(const InitArguments& args) {
  auto flag = [](bool value) { return value ? "1" : "0"; };
  return "TrelkUploaderPlugin init appId=" + args.appId + " uid=" + args.uid +
         " bver=" + args.bver + " intl=" + flag(args.intl) + " debug=" + flag(args.debug) +
         " isVorna=" + flag(args.isVorna);
}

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
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

}  // namespace trelk_uploader
