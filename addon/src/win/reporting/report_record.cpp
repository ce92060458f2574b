/*
 * Sorts a loose list of tagged dimensions into a record with fixed slots, and lists a record's
 * contents again as ordered properties. BuildReportRecord picks the slot from the key's spelling
 * and the value's type, and RecordProperties rebuilds the same keys from slot positions. The
 * functions share no state and work on their arguments alone.
 */
#include "reporting/report_record.h"

#include <charconv>

#include "constants.h"

namespace mardel {
namespace {

// The slot of a numbered key such as "c3" or "wl_avgv5": 0..4, or none.
std::optional<std::size_t> NumberedSlot(std::string_view key, std::string_view prefix) {
  // Exactly one character may follow the prefix: "c3" gives slot 2, while "c", "c6" and "c19" give
  // none.
  if (key.size() != prefix.size() + 1 || !key.starts_with(prefix)) return std::nullopt;
  const char digit = key.back();
  if (digit < '1' || digit > '5') return std::nullopt;
  return static_cast<std::size_t>(digit - '1');
}

}  // namespace

ReportRecord BuildReportRecord(std::int32_t category, std::string message,
                               const Dimensions& dimensions) {
  ReportRecord record;
  record.category = category;
  // Set even for an empty message, so records built here always list "msg".
  record.msg = std::move(message);
  for (const auto& [key, value] : dimensions) {
    // A key whose value has the wrong type falls through the chain: "wl_avgv2" with a text ends in
    // `extra`, with a boolean it is dropped.
    if (auto slot = NumberedSlot(key, "c")) {
      record.c[*slot] = value;
    } else if (auto slot = NumberedSlot(key, "bl")) {
      record.bl[*slot] = value;
    } else if (auto slot = NumberedSlot(key, "wl_avgv");
               slot && std::holds_alternative<std::int32_t>(value.value)) {
      record.wl_avgv[*slot] = std::get<std::int32_t>(value.value);
    } else if (key == "w_succ" && std::holds_alternative<bool>(value.value)) {
      record.w_succ = std::get<bool>(value.value) ? 1 : 0;
    } else if (const auto* text = std::get_if<std::string>(&value.value)) {
      record.extra.try_emplace(key, *text);
    }
  }
  return record;
}

std::vector<std::pair<std::string, DimensionValue>> RecordProperties(const ReportRecord& record) {
  std::vector<std::pair<std::string, DimensionValue>> properties;
  properties.emplace_back("category", DimensionValue{record.category});
  if (record.msg) properties.emplace_back("msg", DimensionValue{*record.msg});
  // The inverse of NumberedSlot: index 2 under "c" becomes "c3". Empty slots are skipped without
  // renumbering the rest.
  auto numbered = [&](std::string_view prefix, const auto& slots, auto toValue) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i]) {
        properties.emplace_back(std::string(prefix) + char('1' + i), toValue(*slots[i]));
      }
    }
  };
  auto same = [](const DimensionValue& v) { return v; };
  auto number = [](std::int32_t v) { return DimensionValue{v}; };
  numbered("c", record.c, same);
  numbered("bl", record.bl, same);
  numbered("wl_avgv", record.wl_avgv, number);
  // Goes out as the integer 0 or 1, not as a boolean.
  if (record.w_succ) properties.emplace_back("w_succ", DimensionValue{*record.w_succ});
  for (const auto& [key, text] : record.extra) properties.emplace_back(key, DimensionValue{text});
  return properties;
}

Dimensions MediaEventDimensions(std::string_view name, std::int32_t value, bool success,
                                Dimensions dimensions, std::string_view locationTag) {
  // Appended last because BuildReportRecord lets later slot values replace earlier ones; this
  // settles "wl_avgv1", "w_succ" and "c1".
  dimensions.emplace_back("wl_avgv1", DimensionValue{value});
  dimensions.emplace_back("w_succ", DimensionValue{success});
  dimensions.emplace_back("c1", DimensionValue{std::string(name)});
  dimensions.emplace_back("c19", DimensionValue{std::string(text::kBindingVersion)});
  dimensions.emplace_back("c20", DimensionValue{std::string(locationTag)});
  return dimensions;
}

}  // namespace mardel
