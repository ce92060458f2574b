/*
 * Checks how per-user playback settings are loaded, defaulted, saved and announced, against a real
 * preferences file in a temporary directory. Managers reach that file through the shared
 * preferences helper, which the fixture installs before a test and removes after it. Loading and
 * saving are asynchronous, so a test starts a task, drains the posted events and then looks at the
 * result. Stored text is read back through a separate store on the same path, so those checks see
 * what was written and not what a manager holds in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulo/event_loop.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/utils/preferences_store.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace {

using vorna::PreferenceValue;
using vorna::VideoUserSetting;
using vorna::VideoUserSettingManager;

// Both parameters are taken by value so that the coroutine frame owns them: callers discard the
// returned task, and the result slot must still exist when the frame resumes.
QCoro::Task<> keep(QCoro::Task<std::shared_ptr<VideoUserSetting>> task,
                   std::shared_ptr<std::shared_ptr<VideoUserSetting>> out) {
  *out = co_await std::move(task);
}

class VideoUserSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorna::SharedPreferencesHelper::setInstance(
        std::make_shared<vorna::SharedPreferencesHelper>(path()));
  }
  void TearDown() override {
    // Queued work runs while a helper is still installed; clearing the instance first would leave
    // that work without one.
    tulo::drainPostedEvents();
    vorna::SharedPreferencesHelper::setInstance(nullptr);
  }

  std::string path() const { return m_dir.filePath("preferences.json").toStdString(); }

  // Writes the stored preferences before any manager opens them.
  void store(const std::string& key, const std::string& text) {
    vorna::PreferencesStore preferences(path());
    preferences.set(key, text);
  }
  // What is stored under `key` now, as another process would read it.
  std::optional<std::string> stored(const std::string& key) {
    // Lets a queued save finish first; the shared helper is then dropped before a separate store
    // opens the file.
    tulo::drainPostedEvents();
    vorna::SharedPreferencesHelper::setInstance(nullptr);
    vorna::PreferencesStore preferences(path());
    auto value = preferences.get(key);
    // Puts a new helper back so that the test can go on after the check.
    vorna::SharedPreferencesHelper::setInstance(
        std::make_shared<vorna::SharedPreferencesHelper>(path()));
    if (!value) return std::nullopt;
    return std::get<std::string>(*value);
  }

  // A null result means that one drain did not deliver a record, so callers assert on it before
  // they dereference it.
  std::shared_ptr<VideoUserSetting> settingOf(VideoUserSettingManager& manager) {
    auto out = std::make_shared<std::shared_ptr<VideoUserSetting>>();
    (void)keep(manager.setting(), out);
    tulo::drainPostedEvents();
    return *out;
  }

  QTemporaryDir m_dir;
};

TEST_F(VideoUserSettingTest, FirstRunWritesTheFreshDefaultAtOnce) {
  VideoUserSettingManager manager("12345");
  EXPECT_EQ(manager.key(), "12345-user-setting");
  auto setting = settingOf(manager);
  ASSERT_TRUE(setting);
  EXPECT_TRUE(manager.initDone());
  EXPECT_EQ(*setting, VideoUserSetting{});
  EXPECT_EQ(
      stored("12345-user-setting"),
      R"({"autoPlayNextSeries":true,"showSliderSection":false,"showSliderNoteMark":false,"volume":40.0})");
  EXPECT_EQ(setting->toString(), "autoPlayNextSeries: true");
}

// A key absent from a stored record need not take the fresh default: {"volume":75} reads
// autoPlayNextSeries as false and showSliderNoteMark as true, while a first run gives true and
// false.
TEST_F(VideoUserSettingTest, StoredRecordsReadMissingKeysAndLenientFlags) {
  struct Case {
    std::string text;
    VideoUserSetting expected;
  };
  const std::vector<Case> cases{
      {R"({"volume":75})", {false, false, true, 75.0}},
      {R"({"autoPlayNextSeries":"yes","showSliderSection":1,"showSliderNoteMark":false})",
       {true, true, false, 40.0}},
      {R"({"autoPlayNextSeries":1,"volume":"12.5"})", {true, false, true, 12.5}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string user = "u" + std::to_string(i);
    store(user + "-user-setting", cases[i].text);
    // The helper from SetUp predates the stored text, so the manager gets one created after it.
    vorna::SharedPreferencesHelper::setInstance(
        std::make_shared<vorna::SharedPreferencesHelper>(path()));
    VideoUserSettingManager manager(user);
    auto setting = settingOf(manager);
    ASSERT_TRUE(setting) << cases[i].text;
    EXPECT_EQ(*setting, cases[i].expected) << cases[i].text;
    // Loading must not write the record back in normal form: "yes" and 1 stay as they were stored.
    EXPECT_EQ(stored(user + "-user-setting"), cases[i].text);
  }
}

// Unlike a missing record, which is replaced by the default at once, unusable text stays in the
// file. "[1,2]" parses as JSON but is no object; "not json" does not parse.
TEST_F(VideoUserSettingTest, TextThatIsNoObjectGivesTheDefaultAndIsKept) {
  for (const std::string text : {"[1,2]", "not json"}) {
    store("u-user-setting", text);
    vorna::SharedPreferencesHelper::setInstance(
        std::make_shared<vorna::SharedPreferencesHelper>(path()));
    VideoUserSettingManager manager("u");
    auto setting = settingOf(manager);
    ASSERT_TRUE(setting);
    EXPECT_EQ(*setting, VideoUserSetting{});
    EXPECT_EQ(stored("u-user-setting"), text);
  }
}

class Observer : public vorna::VideoUserSettingManagerObersver {
 public:
  Observer(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
  void onVideoUserSettingManagerSettingChange(VideoUserSetting& setting) override {
    m_log->push_back(m_name);
    seen = &setting;
  }
  VideoUserSetting* seen = nullptr;

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
};

TEST_F(VideoUserSettingTest, UsersKeepTheirOwnRecordsAndSaveTellsObserversInOrder) {
  VideoUserSettingManager first("a");
  VideoUserSettingManager second("b");
  auto a = settingOf(first);
  auto b = settingOf(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(settingOf(first), a);  // always the same record
  EXPECT_NE(a, b);

  std::vector<std::string> log;
  Observer one("one", &log);
  Observer two("two", &log);
  // Registered between the other two and then removed, so the log also shows that a removal leaves
  // the order of the rest intact.
  Observer gone("gone", &log);
  first.addObserver(&one);
  first.addObserver(&gone);
  first.addObserver(&two);
  first.removeObserver(&gone);

  // The record is edited in place through the shared pointer; save() takes no argument and writes
  // that same object.
  a->volume = 75.5;
  a->showSliderSection = true;
  (void)first.save();
  tulo::drainPostedEvents();
  EXPECT_THAT(log, testing::ElementsAre("one", "two"));
  EXPECT_EQ(one.seen, a.get());
  EXPECT_EQ(two.seen, a.get());
  EXPECT_EQ(
      stored("a-user-setting"),
      R"({"autoPlayNextSeries":true,"showSliderSection":true,"showSliderNoteMark":false,"volume":75.5})");
  EXPECT_EQ(
      stored("b-user-setting"),
      R"({"autoPlayNextSeries":true,"showSliderSection":false,"showSliderNoteMark":false,"volume":40.0})");
}

TEST_F(VideoUserSettingTest, WithoutAUserIdTheKeyIsTheSuffixAlone) {
  VideoUserSettingManager manager("");
  EXPECT_EQ(manager.key(), "-user-setting");
  // Two loads start before any event is drained, and both must still end with one shared record.
  auto first = std::make_shared<std::shared_ptr<VideoUserSetting>>();
  auto second = std::make_shared<std::shared_ptr<VideoUserSetting>>();
  (void)keep(manager.setting(), first);
  (void)keep(manager.setting(), second);
  tulo::drainPostedEvents();
  ASSERT_TRUE(*first);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(stored("-user-setting"));
}

}  // namespace
