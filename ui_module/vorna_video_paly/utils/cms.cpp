/*
 * Keeps the delivered configuration and looks up one item in it, checking the kind of each level
 * before stepping into it.
 */
#include "vorna_video_paly/utils/cms.h"

namespace vorna {
namespace {

constexpr std::string_view kItemsKey = "items";

}  // namespace

void CMSService::setConfigData(std::optional<JsonMap> configData) {
  m_configData = configData ? std::move(*configData) : JsonMap{};
}

// With {"k": [{"items": [{"value": 1}, {"value": 2}]}]}, the key "k" gives a copy of {"value": 1};
// later entries and items are ignored.
std::optional<JsonMap> CMSService::getDataConfig(std::string_view key) const {
  auto entries = m_configData.find(std::string(key));
  if (entries == m_configData.end() || !entries->second.is_array() || entries->second.empty()) {
    return std::nullopt;
  }
  const Json& entry = entries->second.front();
  if (!entry.is_object()) return std::nullopt;
  auto items = entry.find(std::string(kItemsKey));
  if (items == entry.end() || !items->is_array() || items->empty()) return std::nullopt;
  const Json& item = items->front();
  if (!item.is_object()) return std::nullopt;
  return item.get_ref<const JsonMap&>();
}

CMSService& CMSServiceShared() {
  static CMSService shared;
  return shared;
}

}  // namespace vorna
