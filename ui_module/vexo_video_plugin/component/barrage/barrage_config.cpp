/*
 * Loads the stored danmaku settings into one shared manager and converts the show configuration to
 * and from JSON. The first getInstance() call creates the manager and runs load(), which opens the
 * installed store and fills the three public fields once the store reports ready. Until then those
 * fields are empty, also after reload(), so readers need their own fallback. A store has to be
 * installed before the first use, or be followed by reload().
 */
#include "vexo_video_plugin/component/barrage/barrage_config.h"

#include <functional>
#include <sstream>
#include <stdexcept>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/component/barrage/barrage_keys.h"

namespace vexo {
namespace {

class EmptyPreferences : public BarragePreferences {
 public:
  void open(std::function<void()> ready) override { ready(); }
  std::optional<bool> getBool(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> getString(const std::string&) const override { return std::nullopt; }
};

std::shared_ptr<BarragePreferences>& installed() {
  static std::shared_ptr<BarragePreferences> preferences;
  return preferences;
}

std::optional<double> number(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  if (!it->is_number()) throw std::invalid_argument(std::string("not a number: ") + key);
  return it->get<double>();
}

// Appends .0 to whole numbers: 16 prints as 16.0, 0.85 stays, and 1e+06 is left alone because of
// its e.
std::string text(const std::optional<double>& v) {
  if (!v) return "null";
  std::ostringstream out;
  out << *v;
  std::string s = out.str();
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

BarrageShowConfig BarrageShowConfig::fromJson(const nlohmann::json& map) {
  if (!map.is_object()) throw std::invalid_argument("the danmaku configuration is not an object");
  return {number(map, "alpha"), number(map, "fontSize"), number(map, "areaRatio"),
          number(map, "speed")};
}

nlohmann::ordered_json BarrageShowConfig::toJson() const {
  auto put = [](const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return {{"alpha", put(alpha)},
          {"fontSize", put(fontSize)},
          {"areaRatio", put(areaRatio)},
          {"speed", put(speed)}};
}

std::size_t BarrageShowConfig::hash() const {
  auto h = [](const std::optional<double>& v) {
    return v ? std::hash<double>{}(*v) : std::size_t{0};
  };
  return h(alpha) ^ h(fontSize) ^ h(areaRatio) ^ h(speed);
}

std::string BarrageShowConfig::toString() const {
  return "BarrageShowConfig{alpha: " + text(alpha) + ", fontSize: " + text(fontSize) +
         ", areaRatio: " + text(areaRatio) + ", speed: " + text(speed) + "}";
}

void setBarragePreferences(std::shared_ptr<BarragePreferences> preferences) {
  installed() = std::move(preferences);
}

BarrageConfigManager& BarrageConfigManager::getInstance() {
  static BarrageConfigManager* instance = [] {
    // Never deleted, so the raw this captured by load() stays valid however late the store calls
    // back.
    auto* made = new BarrageConfigManager();
    made->load();
    return made;
  }();
  return *instance;
}

void BarrageConfigManager::reload() {
  remember.reset();
  barrageSwitch.reset();
  showConfig.reset();
  load();
}

void BarrageConfigManager::load() {
  m_preferences = installed() ? installed() : std::make_shared<EmptyPreferences>();
  // A fresh pointer marks this load. The callback compares addresses, not the counted number, and
  // its captured copy keeps the old address from being reused.
  auto generation = m_generation = std::make_shared<int>(*m_generation + 1);
  // A corrupt stored configuration is not handled here: it reaches the error
  // guard of the zone in which loading started.
  const tulo::ErrorZone zone = tulo::ErrorZone::current();
  auto preferences = m_preferences;
  preferences->open([this, zone, generation, preferences] {
    // A reload() has started since, so this late answer must not overwrite the newer one.
    if (generation != m_generation) return;
    zone.run([&] {
      remember = preferences->getBool(barrage_keys::kRemember).value_or(true);
      barrageSwitch = preferences->getBool(barrage_keys::kSwitch).value_or(true);
      // Absent and empty text both give the defaults. If parsing or fromJson throws, the two
      // switches above are already set while showConfig stays empty.
      const std::string stored = preferences->getString(barrage_keys::kConfig).value_or("");
      showConfig = stored.empty() ? BarrageShowConfig::makeDefault()
                                  : BarrageShowConfig::fromJson(nlohmann::json::parse(stored));
    });
  });
}

}  // namespace vexo
