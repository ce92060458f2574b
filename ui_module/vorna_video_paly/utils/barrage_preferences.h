#pragma once

#include <functional>
#include <optional>
#include <string>

#include "vexo_video_plugin/component/barrage/barrage_config.h"

namespace vorna {

// The danmaku settings' view of the module's preferences (`sharedPreferences`):
// opening reads the danmaku keys once; reads answer from what was read. UI
// event loop only.
class BarragePreferencesAdapter : public vexo::BarragePreferences {
 public:
  void open(std::function<void()> ready) override;
  std::optional<bool> getBool(const std::string& key) const override;
  std::optional<std::string> getString(const std::string& key) const override;

 private:
  struct Values;
  std::shared_ptr<Values> m_values;
};

// Makes the danmaku settings read the module's preferences.
void installBarragePreferences();

}  // namespace vorna
