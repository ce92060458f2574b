/*
 * Copies a player configuration and writes it as JSON. Every key of the JSON is present whatever
 * was configured: an unset title, header map or mute is written as null and not left out.
 */
#include "vexo_video_plugin/api/video_source.h"

namespace vexo {

// An empty argument cannot clear mute: copyWith() gives an identical copy, and a mute that is set
// can only become true or false.
VideoSource VideoSource::copyWith(std::optional<bool> newMute) const {
  VideoSource copy = *this;
  if (newMute) copy.mute = newMute;
  return copy;
}

std::string_view dataSourceTypeName(DataSourceType type) {
  switch (type) {
    case DataSourceType::asset:
      return "asset";
    case DataSourceType::network:
      return "network";
    case DataSourceType::file:
      return "file";
    case DataSourceType::tavo:
      break;
  }
  return "tavo";
}

Json VideoSource::toJson() const {
  // Null stands for headers that were never given, while a given but empty map becomes {}. The
  // options have no unset state and are an object in either case.
  Json headerMap = nullptr;
  if (headers) {
    headerMap = Json::object();
    for (const auto& [key, value] : *headers) headerMap[key] = value;
  }
  Json options = Json::object();
  for (const auto& [key, value] : option) options[key] = value;
  return Json{{"title", title ? Json(*title) : Json(nullptr)},
              {"url", url},
              {"dataSourceType", dataSourceTypeName(dataSourceType)},
              {"autoPlay", autoPlay},
              {"headers", headerMap},
              {"mute", mute ? Json(*mute) : Json(nullptr)},
              {"startPosition", startPosition},
              {"option", options},
              {"panelType", panelType == PanelType::defaultPanel ? "defaultPanel" : "noPanel"},
              {"isSystemPlayer", isSystemPlayer},
              {"multiPlayer", multiPlayer},
              {"preciseSeek", preciseSeek}};
}

}  // namespace vexo
