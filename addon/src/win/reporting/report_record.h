#pragma once

// The records handed to the reporters: tagged dimension values, the record a
// report is made of, and the rules that turn a message and a list of
// dimensions into one. Plain values; any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mardel {

// A text, a signed 32-bit integer or a boolean; the tag is 0, 1 or 2.
struct DimensionValue {
  std::variant<std::string, std::int32_t, bool> value;

  int Tag() const { return static_cast<int>(value.index()); }
  bool operator==(const DimensionValue&) const = default;
};

// (key, value); a dimension list keeps its order and may repeat keys.
using Dimension = std::pair<std::string, DimensionValue>;
using Dimensions = std::vector<Dimension>;

// One reported event, as the reporters see it.
struct ReportRecord {
  std::int32_t category = 0;
  std::optional<std::string> msg;
  std::array<std::optional<DimensionValue>, 5> c;
  std::array<std::optional<DimensionValue>, 5> bl;
  std::array<std::optional<std::int32_t>, 5> wl_avgv;
  std::optional<std::int32_t> w_succ;        // 0 or 1
  std::map<std::string, std::string> extra;  // sorted by key
};

// The record of a report: "c1".."c5" and "bl1".."bl5" take any value,
// "wl_avgv1".."wl_avgv5" integers and "w_succ" booleans, a later dimension
// replacing an earlier one; every other dimension with a text value goes to
// `extra`, where the first one of a key stays. Other values are dropped.
ReportRecord BuildReportRecord(std::int32_t category, std::string message,
                               const Dimensions& dimensions);

// The properties of a record's script object, in their order: "category",
// "msg", "c1".."c5", "bl1".."bl5", "wl_avgv1".."wl_avgv5", "w_succ" (each when
// present), then the extras by key as texts.
std::vector<std::pair<std::string, DimensionValue>> RecordProperties(const ReportRecord& record);

// The dimensions of a media player event: the caller's, followed by its value,
// success, name, the binding's version and the player's location tag, which
// therefore win over the caller's.
Dimensions MediaEventDimensions(std::string_view name, std::int32_t value, bool success,
                                Dimensions dimensions, std::string_view locationTag);

}  // namespace mardel
