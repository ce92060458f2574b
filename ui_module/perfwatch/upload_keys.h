#pragma once

#include <array>
#include <string_view>

// Keys of the record the report uploader sends for a custom monitor event.
namespace perfwatch::upload_keys {

inline constexpr std::string_view kCustomLogType = "tulidx";

inline constexpr std::string_view kMsg = "msg";
inline constexpr std::string_view kCategory = "category";
inline constexpr std::string_view kValue = "wl_avgv1";
inline constexpr std::string_view kSuccess = "w_succ";
inline constexpr std::string_view kSucceeded = "1";
inline constexpr std::string_view kFailed = "0";

inline constexpr std::array<std::string_view, 5> kDimensions = {"c1", "c2", "c3", "c4", "c5"};
// Extra texts: the event's data entry kDataKeys[i] goes out as kExtras[i].
inline constexpr std::array<std::string_view, 5> kDataKeys = {"b1", "b2", "b3", "b4", "b5"};
inline constexpr std::array<std::string_view, 5> kExtras = {"w_bl1", "w_bl2", "w_bl3", "w_bl4",
                                                            "w_bl5"};

}  // namespace perfwatch::upload_keys
