#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// The remote configuration delivered with the user information: a map from
// key to a list of entries, each entry with a list of "items", each item a map
// whose "value" is the configured value. Lives on the UI event loop.
//
// Reads never fail: a malformed delivery looks like an absent key.
class CMSService {
 public:
  // Replaces the whole configuration (nothing when the delivery has none).
  void setConfigData(std::optional<JsonMap> configData);
  const JsonMap& configData() const { return m_configData; }

  // The first item of the first entry under the key; nothing when the key is
  // absent, a list is empty or any level has another shape.
  std::optional<JsonMap> getDataConfig(std::string_view key) const;

  // The key's configured value as a T. Flags read "value" leniently (absent or
  // unreadable "value" gives false, an absent item nothing). Other types give
  // "value" when it is a T, or the whole item when "value" is absent (or
  // null) and a map is asked for; otherwise nothing. T is one of bool, std::int64_t,
  // double, std::string, JsonList, JsonMap, std::vector<std::string>.
  template <class T>
  std::optional<T> getValue(std::string_view key) const {
    auto item = getDataConfig(key);
    if (!item || item->empty()) return std::nullopt;
    auto found = item->find(std::string(kValueKey));
    // A null "value" counts as absent.
    const Json value = found == item->end() ? Json() : found->second;
    if constexpr (std::is_same_v<T, bool>) {
      return Tools::parseBool(value, false);
    } else {
      if (value.is_null()) {
        if constexpr (std::is_same_v<T, JsonMap>) return *item;
        return std::nullopt;
      }
      if (!jsonHolds<T>(value)) return std::nullopt;
      return jsonAs<T>(value);
    }
  }

 private:
  static constexpr std::string_view kValueKey = "value";
  JsonMap m_configData;
};

// The module's one remote configuration, created on first use.
CMSService& CMSServiceShared();

}  // namespace vorna
