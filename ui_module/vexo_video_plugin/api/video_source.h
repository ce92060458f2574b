#pragma once

#include <map>
#include <optional>
#include <string>

#include "vexo_video_plugin/channel/json.h"
#include "vexo_video_plugin/channel/video_event.h"

namespace vexo {

enum class PanelType { defaultPanel, noPanel };

// How one player is configured; built by the player factory. Immutable once
// built (copyWith makes a changed copy). A plain value type.
struct VideoSource {
  std::optional<std::string> title;
  std::string url;
  DataSourceType dataSourceType = DataSourceType::network;
  bool autoPlay = false;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<bool> mute;
  // Whole seconds.
  int startPosition = 0;
  // Per-player options of the native player ("rw.instance." names).
  std::map<std::string, std::string> option;
  PanelType panelType = PanelType::defaultPanel;
  bool isSystemPlayer = false;
  bool multiPlayer = true;
  bool preciseSeek = true;

  // A copy with `mute` changed when given; every other field is kept.
  VideoSource copyWith(std::optional<bool> newMute = std::nullopt) const;

  Json toJson() const;

  friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

std::string_view dataSourceTypeName(DataSourceType type);

}  // namespace vexo
