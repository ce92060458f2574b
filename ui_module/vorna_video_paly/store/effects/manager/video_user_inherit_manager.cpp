/*
 * Keeps the user's picks per inheritance key in memory and in the preferences, beside the switches
 * and the statistic of inheriting them. The first instance() call creates the manager and starts a
 * load that merges the stored JSON into memory. A save changes memory first and then writes the
 * whole map as one text. The map of options and the list of key order must hold the same keys,
 * because writing walks the list and looks each name up in the map.
 */
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"

#include <algorithm>
#include <memory>

#include "tulo/error_zone.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/effects/effects_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace vorna {
namespace {

// One remote switch, read at its first use and kept for the process.
class Switch {
 public:
  explicit Switch(std::string_view key) : m_key(key) {}
  bool value() {
    // An absent setting is cached as true as well, so a value that arrives after the first read
    // has no effect until reset().
    if (!m_value) m_value = CMSServiceShared().getValue<bool>(m_key).value_or(true);
    return *m_value;
  }
  void reset() { m_value.reset(); }

 private:
  // Only a view: the key's text must outlive the function-local static that holds this switch.
  std::string_view m_key;
  std::optional<bool> m_value;
};

Switch& inSameDir() {
  static Switch value(cms_keys::kInheritInSameDirEnable);
  return value;
}
Switch& inSeries() {
  static Switch value(cms_keys::kInheritInSeriesEnable);
  return value;
}
Switch& resolution() {
  static Switch value(cms_keys::kInheritResolutionEnable);
  return value;
}

std::shared_ptr<VideoUserInheritManager>& slot() {
  static std::shared_ptr<VideoUserInheritManager> manager;
  return manager;
}

}  // namespace

bool VideoUserInheritCMS::enableInheritInSameDir() {
  return inSameDir().value();
}
bool VideoUserInheritCMS::enableInheritInSeries() {
  return inSeries().value();
}
bool VideoUserInheritCMS::enableInheritResolution() {
  return resolution().value();
}

VideoUserInheritManager& VideoUserInheritManager::instance() {
  auto& manager = slot();
  if (!manager) {
    // The constructor is private, so std::make_shared could not call it. The slot is filled before
    // the load starts, so that a nested instance() call finds this manager and makes no second
    // one.
    manager.reset(new VideoUserInheritManager());
    tulo::spawn(load(manager));
  }
  return *manager;
}

VideoUserInheritManager::VideoUserInheritManager() = default;

QCoro::Task<> VideoUserInheritManager::load(std::shared_ptr<VideoUserInheritManager> manager) {
  co_await manager->_fetchUserSelectOptions();
}

std::optional<VideoUserInheritOptions> VideoUserInheritManager::getUserSelectOptions(
    const std::optional<std::string>& key) const {
  if (!key) return std::nullopt;
  auto found = m_options.find(*key);
  if (found == m_options.end()) return std::nullopt;
  return found->second;
}

QCoro::Task<> VideoUserInheritManager::saveUserSelectOptions(
    std::string key, std::optional<std::string> resolution) {
  // Starts from the saved entry, so a new resolution leaves the audio and subtitle tracks under
  // the same key untouched.
  VideoUserInheritOptions options = getUserSelectOptions(key).value_or(VideoUserInheritOptions{});
  if (resolution) options.resolution = resolution;
  Monitor monitor;
  monitor.msg = std::string(effects_keys::kOptionsUpdated);
  monitor.code = TrelkCode::userSelectOptions;
  monitor.c1 = key;
  // Records the argument of this call, not the resolution that stays in the entry when none was
  // given.
  monitor.c2 = resolution.value_or(std::string(effects_keys::kNullText));
  monitor.c3 = std::string(effects_keys::kNullText);
  monitor.c4 = std::string(effects_keys::kNullText);
  Trelk::success(monitor);
  // Must come before the assignment below, which would make contains() true; the key would then be
  // missing from the order and never be written.
  if (!m_options.contains(key)) m_order.push_back(key);
  m_options[key] = options;

  Json whole = Json::object();
  for (const auto& name : m_order) whole[name] = m_options.at(name).toJson();
  // The write itself is not awaited: put completes once the store is open.
  std::string text = whole.dump();
  co_await sharedPreferences().put(std::string(effects_keys::kUserSelectOptions), std::move(text));
}

QCoro::Task<> VideoUserInheritManager::_fetchUserSelectOptions() {
  const PreferenceValue stored =
      co_await sharedPreferences().get<std::string>(std::string(effects_keys::kUserSelectOptions));
  const std::string& text = std::get<std::string>(stored);
  if (text.empty()) co_return;
  const std::optional<JsonMap> decoded = tryJSONDecode<JsonMap>(text);
  if (!decoded) co_return;
  for (const auto& [name, value] : *decoded) {
    // One malformed entry is skipped alone, and the rest of the map still loads.
    if (!value.is_object()) continue;
    // A choice saved while the load ran is newer than the stored one.
    if (m_options.contains(name)) continue;
    m_order.push_back(name);
    m_options[name] = VideoUserInheritOptions::fromJson(value);
  }
}

void VideoUserInheritStat::inheritResolution(const JsonMap& values) {
  JsonMap data;
  data[std::string(effects_keys::kC)] = effects_keys::kQuality;
  data[std::string(effects_keys::kD)] = effects_keys::kInherit;
  for (const auto& [name, value] : values) data[name] = value;
  for (const auto& [name, value] : videoQueries().statBizArgs()) data[name] = value;
  bridge4uvo().event(std::string(effects_keys::kQualityInherit), std::move(data));
}

namespace internal {
void resetVideoUserInherit() {
  inSameDir().reset();
  inSeries().reset();
  resolution().reset();
  // Drops only the slot's share. A load in progress holds its own, but references obtained from
  // instance() must not be used after this.
  slot().reset();
}
}  // namespace internal

}  // namespace vorna
