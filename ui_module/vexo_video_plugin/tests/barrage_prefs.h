/*
 * Stands in for stored preferences in the danmaku tests, which fill the two public maps directly;
 * a key not in its map reads as nullopt, as if never saved.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "vexo_video_plugin/component/barrage/barrage_config.h"

namespace vexo_test {

// Danmaku preferences answered from maps, open at once.
class MapPreferences : public vexo::BarragePreferences {
 public:
  std::map<std::string, bool> bools;
  std::map<std::string, std::string> strings;
  // Calls back before returning, so a reload need not wait.
  void open(std::function<void()> ready) override { ready(); }
  std::optional<bool> getBool(const std::string& key) const override {
    auto it = bools.find(key);
    return it == bools.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  std::optional<std::string> getString(const std::string& key) const override {
    auto it = strings.find(key);
    return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

}  // namespace vexo_test
