#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The danmaku settings read from the application's key-value preferences.
// Engine thread only.
namespace vexo {

// The show configuration of the danmaku layer.
struct BarrageShowConfig {
  std::optional<double> alpha;
  std::optional<double> fontSize;
  std::optional<double> areaRatio;
  std::optional<double> speed;

  static BarrageShowConfig makeDefault() { return {0.85, 16.0, 0.4, 1.0}; }
  // Throws std::invalid_argument for a key whose value is not a number.
  static BarrageShowConfig fromJson(const nlohmann::json& map);
  nlohmann::ordered_json toJson() const;
  bool operator==(const BarrageShowConfig&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// The preferences as the danmaku reads them: opened asynchronously, then read
// by key; a missing key or one of another type reads as absent. The
// application installs its store; the built-in one is empty.
class BarragePreferences {
 public:
  virtual ~BarragePreferences() = default;
  // Calls `ready` once the store can be read (maybe later, on the event loop).
  virtual void open(std::function<void()> ready) = 0;
  virtual std::optional<bool> getBool(const std::string& key) const = 0;
  virtual std::optional<std::string> getString(const std::string& key) const = 0;
};

// Installs the preferences the settings read (nullptr: the empty store). Read
// when the manager is first used.
void setBarragePreferences(std::shared_ptr<BarragePreferences> preferences);

// The one holder of the danmaku settings; loads them when first used.
class BarrageConfigManager {
 public:
  static BarrageConfigManager& getInstance();

  std::optional<bool> remember;
  std::optional<bool> barrageSwitch;
  std::optional<BarrageShowConfig> showConfig;

  // Forgets the settings and loads them again (tests).
  void reload();

 private:
  BarrageConfigManager() = default;
  void load();
  std::shared_ptr<BarragePreferences> m_preferences;
  std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

}  // namespace vexo
