// The danmaku settings read through the module's preferences file.
#include "vorna_video_paly/utils/barrage_preferences.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "tulo/event_loop.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace {

TEST(BarragePreferencesTest, TheManagerReadsTheModulesPreferencesFile) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("preferences.json").toStdString();
  // key_barrage_config is JSON held as text inside the JSON file, hence the escaped quotes. The
  // temporary stream closes at the end of this statement, so the file is complete before the
  // helper gets its path.
  std::ofstream(path) << R"({"key_barrage_remember": false, "key_barrage_switch": true,)"
                      << R"( "key_barrage_config": "{\"alpha\": 0.6, \"speed\": 2}"})";
  vorna::SharedPreferencesHelper::setInstance(
      std::make_shared<vorna::SharedPreferencesHelper>(path));
  vorna::installBarragePreferences();
  auto& manager = vexo::BarrageConfigManager::getInstance();
  manager.reload();
  tulo::drainPostedEvents();
  EXPECT_EQ(manager.remember, false);
  EXPECT_EQ(manager.barrageSwitch, true);
  ASSERT_TRUE(manager.showConfig);
  EXPECT_EQ(manager.showConfig->alpha, 0.6);
  EXPECT_EQ(manager.showConfig->speed, 2.0);
  // The config text has no font size, so the field must stay unset.
  EXPECT_FALSE(manager.showConfig->fontSize);

  // The manager can outlive this test, so it is detached and reloaded before the helper instance
  // is dropped.
  vexo::setBarragePreferences(nullptr);
  manager.reload();
  vorna::SharedPreferencesHelper::setInstance(nullptr);
}

}  // namespace
