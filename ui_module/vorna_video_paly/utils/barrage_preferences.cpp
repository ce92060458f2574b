/*
 * Serves the danmaku settings from an in-memory snapshot of three stored preferences. open swaps
 * in an empty snapshot and spawns readKeys, which fills it over several awaits and then calls
 * ready. getBool and getString only look into that snapshot, so before ready runs they can answer
 * nothing for a key that is stored.
 */
#include "vorna_video_paly/utils/barrage_preferences.h"

#include <map>
#include <memory>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/component/barrage/barrage_keys.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace vorna {

struct BarragePreferencesAdapter::Values {
  std::map<std::string, bool> bools;
  std::map<std::string, std::string> strings;
};

namespace {

QCoro::Task<> readKeys(std::shared_ptr<std::map<std::string, bool>> bools,
                       std::shared_ptr<std::map<std::string, std::string>> strings,
                       std::function<void()> ready) {
  namespace keys = vexo::barrage_keys;
  for (const char* key : {keys::kRemember, keys::kSwitch}) {
    const PreferenceValue value = co_await sharedPreferences().get<bool>(key);
    // A value of another type is skipped, so getBool reports the key as absent and not as false.
    if (const bool* b = std::get_if<bool>(&value)) (*bools)[key] = *b;
  }
  const PreferenceValue text = co_await sharedPreferences().get<std::string>(keys::kConfig);
  if (const auto* s = std::get_if<std::string>(&text); s && !s->empty()) {
    (*strings)[keys::kConfig] = *s;
  }
  ready();
}

}  // namespace

void BarragePreferencesAdapter::open(std::function<void()> ready) {
  m_values = std::make_shared<Values>();
  // Each pointer aims at one map but shares ownership of the whole Values, so a second open cannot
  // free the maps under a readKeys that is still running.
  auto bools = std::shared_ptr<std::map<std::string, bool>>(m_values, &m_values->bools);
  auto strings = std::shared_ptr<std::map<std::string, std::string>>(m_values, &m_values->strings);
  tulo::spawn(readKeys(bools, strings, std::move(ready)));
}

std::optional<bool> BarragePreferencesAdapter::getBool(const std::string& key) const {
  if (!m_values) return std::nullopt;
  auto it = m_values->bools.find(key);
  return it == m_values->bools.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::optional<std::string> BarragePreferencesAdapter::getString(const std::string& key) const {
  if (!m_values) return std::nullopt;
  auto it = m_values->strings.find(key);
  return it == m_values->strings.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void installBarragePreferences() {
  vexo::setBarragePreferences(std::make_shared<BarragePreferencesAdapter>());
}

}  // namespace vorna
