/*
 * Loads one user's settings at construction and shares a single mutable record with its readers.
 * The load ends by completing a completer that setting() awaits, so readers may ask before the
 * preferences have answered. A reader changes the record in place and then calls save(), which
 * starts a write from a copy and tells the observers.
 */
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"

#include <algorithm>

#include "tulo/error_zone.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace vorna {
namespace {

constexpr const char* kAutoPlayNextSeries = "autoPlayNextSeries";
constexpr const char* kShowSliderSection = "showSliderSection";
constexpr const char* kShowSliderNoteMark = "showSliderNoteMark";
constexpr const char* kVolume = "volume";
constexpr double kDefaultVolume = 40.0;

Json field(const JsonMap& json, const char* key) {
  auto found = json.find(key);
  // A missing key becomes a JSON null, which lets the parsers below apply their fallback.
  return found == json.end() ? Json() : found->second;
}

// The preferences write is not awaited; a failed write is not reported.
QCoro::Task<> write(std::string key, VideoUserSetting setting) {
  std::optional<std::string> text = tryJSONEncode(setting.toJson());
  if (text) co_await sharedPreferences().put(std::move(key), std::move(*text));
}

QCoro::Task<VideoUserSetting> fetchSetting(std::string key) {
  PreferenceValue stored = co_await sharedPreferences().get<std::string>(key);
  const std::string& text = std::get<std::string>(stored);
  if (text.empty()) {
    // Nothing stored yet: the struct's own initialisers apply, with auto-play on and the note mark
    // off. They differ from the fallbacks fromJson uses for a key missing from an existing record.
    VideoUserSetting fresh;
    tulo::spawn(write(key, fresh));
    co_return fresh;
  }
  std::optional<JsonMap> json = tryJSONDecode<JsonMap>(text);
  // Unreadable text gives defaults in memory only; the stored text stays until the next save.
  if (!json) co_return VideoUserSetting();
  co_return VideoUserSetting::fromJson(*json);
}

QCoro::Task<> load(std::string key,
                   vexo::internal::Completer<std::shared_ptr<VideoUserSetting>> done) {
  VideoUserSetting setting = co_await fetchSetting(std::move(key));
  done.complete(std::make_shared<VideoUserSetting>(setting));
}

}  // namespace

VideoUserSetting VideoUserSetting::fromJson(const JsonMap& json) {
  VideoUserSetting setting;
  setting.autoPlayNextSeries = Tools::parseBool(field(json, kAutoPlayNextSeries), false);
  setting.showSliderSection = Tools::parseBool(field(json, kShowSliderSection), false);
  setting.showSliderNoteMark = Tools::parseBool(field(json, kShowSliderNoteMark), true);
  setting.volume = Tools::parseDouble(field(json, kVolume), kDefaultVolume);
  return setting;
}

Json VideoUserSetting::toJson() const {
  Json json = Json::object();
  json[kAutoPlayNextSeries] = autoPlayNextSeries;
  json[kShowSliderSection] = showSliderSection;
  json[kShowSliderNoteMark] = showSliderNoteMark;
  json[kVolume] = volume;
  return json;
}

std::string VideoUserSetting::toString() const {
  return std::string("autoPlayNextSeries: ") + (autoPlayNextSeries ? "true" : "false");
}

VideoUserSettingManager::VideoUserSettingManager(std::string userId) : m_userId(std::move(userId)) {
  // The load receives the key and the completer by value and no pointer to this manager.
  tulo::spawn(load(key(), m_initDone));
}

QCoro::Task<std::shared_ptr<VideoUserSetting>> VideoUserSettingManager::setting() {
  co_return co_await m_initDone;
}

QCoro::Task<> VideoUserSettingManager::save() {
  std::shared_ptr<VideoUserSetting> record = co_await setting();
  // The record is copied into the write here, so changes made to it afterwards do not reach this
  // write.
  tulo::spawn(write(key(), *record));
  // Iterates over a copy, because a callback may add or remove observers and so invalidate
  // iterators into the member.
  const auto observers = m_observers;
  for (VideoUserSettingManagerObersver* observer : observers) {
    observer->onVideoUserSettingManagerSettingChange(*record);
  }
}

void VideoUserSettingManager::addObserver(VideoUserSettingManagerObersver* observer) {
  m_observers.push_back(observer);
}
void VideoUserSettingManager::removeObserver(VideoUserSettingManagerObersver* observer) {
  // Removes one registration only; an observer added twice stays registered once. An unknown
  // pointer is ignored.
  auto found = std::find(m_observers.begin(), m_observers.end(), observer);
  if (found != m_observers.end()) m_observers.erase(found);
}

}  // namespace vorna
