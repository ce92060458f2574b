// The per-user preferences: typed values in one JSON file, written on the
// event loop.
#include "vorna_video_paly/utils/shared_preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "tulo/event_loop.h"
#include "vorna_video_paly/utils/json_types.h"
#include "vorna_video_paly/utils/preferences_store.h"

namespace {

using vorna::PreferenceValue;
using vorna::SharedPreferencesHelper;

// Both parameters are taken by value and so live in the coroutine frame: the shared slot stays
// valid even if the task completes after the caller has returned.
QCoro::Task<> capture(QCoro::Task<PreferenceValue> task,
                      std::shared_ptr<std::optional<PreferenceValue>> out) {
  *out = co_await std::move(task);
}

// Drains the loop and then asks the task for its state without blocking, so a task that is still
// pending gives false and fails the test instead of hanging it.
bool finished(QCoro::Task<> task) {
  tulo::drainPostedEvents();
  return task.isReady();
}

class SharedPreferencesTest : public ::testing::Test {
 protected:
  // The prefs folder does not exist in a new temporary directory, so the first write has to create
  // it as well as the file.
  std::string path() const { return m_dir.filePath("prefs/preferences.json").toStdString(); }

  // An empty optional means the read was still pending after the drain. It compares unequal to any
  // PreferenceValue, so an unfinished read cannot pass for an empty text.
  template <class T>
  std::optional<PreferenceValue> get(SharedPreferencesHelper& helper, const std::string& key) {
    auto out = std::make_shared<std::optional<PreferenceValue>>();
    (void)capture(helper.get<T>(key), out);
    tulo::drainPostedEvents();
    return *out;
  }

  QTemporaryDir m_dir;
};

TEST_F(SharedPreferencesTest, PutGetAndRemoveSurviveReopening) {
  {
    SharedPreferencesHelper helper(path());
    EXPECT_TRUE(finished(helper.put("a", "1")));
    EXPECT_TRUE(finished(helper.put("b", "2")));
    EXPECT_TRUE(finished(helper.remove("b")));
    EXPECT_EQ(get<std::string>(helper, "a"), PreferenceValue(std::string("1")));
  }
  // The first helper is gone by now, so these values can only come from the file.
  SharedPreferencesHelper reopened(path());
  EXPECT_EQ(get<std::string>(reopened, "a"), PreferenceValue(std::string("1")));
  EXPECT_EQ(get<std::string>(reopened, "b"), PreferenceValue(std::string()));
}

TEST_F(SharedPreferencesTest, AbsentKeysAndOtherTypesGiveTheEmptyText) {
  {
    // The scope ends without draining the loop, so the reads below also rely on pending writes
    // surviving the store's destruction.
    vorna::PreferencesStore store(path());
    store.set("flag", true);
    store.set("count", std::int64_t{3});
    store.set("rate", 1.5);
  }
  SharedPreferencesHelper helper(path());
  const PreferenceValue empty(std::string{});
  EXPECT_EQ(get<bool>(helper, "flag"), PreferenceValue(true));
  EXPECT_EQ(get<std::int64_t>(helper, "count"), PreferenceValue(std::int64_t{3}));
  EXPECT_EQ(get<double>(helper, "rate"), PreferenceValue(1.5));
  EXPECT_EQ(get<std::string>(helper, "flag"), empty);
  // No numeric conversion takes place: the integer 3 read as a double gives the empty text, not
  // 3.0.
  EXPECT_EQ(get<double>(helper, "count"), empty);
  EXPECT_EQ(get<bool>(helper, "missing"), empty);
  EXPECT_EQ(get<std::int64_t>(helper, "missing"), empty);
}

TEST_F(SharedPreferencesTest, WritesFollowOnTheEventLoopAndReplaceTheFileWhole) {
  vorna::PreferencesStore store(path());
  store.set("k", std::string("v"));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path())));
  tulo::drainPostedEvents();
  ASSERT_TRUE(QFile::exists(QString::fromStdString(path())));
  QFile file(QString::fromStdString(path()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(vorna::Json::parse(file.readAll().toStdString()), vorna::Json({{"k", "v"}}));
  // Only the file itself is left in the folder: the temporary one was renamed.
  EXPECT_EQ(QDir(m_dir.filePath("prefs")).entryList(QDir::Files).size(), 1);
}

TEST_F(SharedPreferencesTest, AnUnreadableFileOpensAsAnEmptyStore) {
  // QFile creates the file but not its parent folder, so the folder must exist before the open.
  QDir().mkpath(m_dir.filePath("prefs"));
  QFile file(QString::fromStdString(path()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{not json");
  file.close();
  SharedPreferencesHelper helper(path());
  EXPECT_EQ(get<std::string>(helper, "k"), PreferenceValue(std::string()));
  // The malformed text must not block later writes: this put replaces it with JSON that the second
  // helper can read.
  EXPECT_TRUE(finished(helper.put("k", "v")));
  SharedPreferencesHelper reopened(path());
  EXPECT_EQ(get<std::string>(reopened, "k"), PreferenceValue(std::string("v")));
}

}  // namespace
