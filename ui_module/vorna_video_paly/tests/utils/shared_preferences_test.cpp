// The per-user preferences: typed values in one JSON file, written on the
// event loop.
#include "vorna_video_paly/utils/shared_preferences.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

#include "tulo/event_loop.h"
#include "vorna_video_paly/utils/json_value.h"
#include "vorna_video_paly/utils/preferences_store.h"

namespace {

using vorna::PreferenceValue;
using vorna::SharedPreferencesHelper;

// The result goes through shared ownership because the caller may have returned before the task
// ends; the coroutine frame holds its own reference, so the late write still lands in live memory.
QCoro::Task<> capture(QCoro::Task<PreferenceValue> task,
                      std::shared_ptr<std::optional<PreferenceValue>> out) {
  *out = co_await std::move(task);
}

// Drains the event loop once and then looks at the task without waiting for it. A task still
// suspended after that gives false, so the expectation fails instead of hanging.
bool finished(QCoro::Task<> task) {
  tulo::drainPostedEvents();
  return task.isReady();
}

class SharedPreferencesTest : public ::testing::Test {
 protected:
  // The file lies in a "prefs" folder that the fixture does not create, so a test starting with a
  // change also relies on the store making the folder.
  std::string path() const { return m_dir.filePath("prefs/preferences.json").toStdString(); }

  // Gives nullopt if the read is still unfinished after one drain. That differs from a value
  // holding the empty text, so an unfinished read cannot pass for an absent key.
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
    // The inner scope ends this helper before the second one opens the same path, so the values
    // read below have to come from the file and not from memory.
    SharedPreferencesHelper helper(path());
    EXPECT_TRUE(finished(helper.put("a", "1")));
    EXPECT_TRUE(finished(helper.put("b", "2")));
    EXPECT_TRUE(finished(helper.remove("b")));
    EXPECT_EQ(get<std::string>(helper, "a"), PreferenceValue(std::string("1")));
  }
  SharedPreferencesHelper reopened(path());
  EXPECT_EQ(get<std::string>(reopened, "a"), PreferenceValue(std::string("1")));
  // A removed key reads as the empty text, exactly like one that was not there.
  EXPECT_EQ(get<std::string>(reopened, "b"), PreferenceValue(std::string()));
}

TEST_F(SharedPreferencesTest, AbsentKeysAndOtherTypesGiveTheEmptyText) {
  {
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
  // Nothing is converted between types: a stored true is not turned into text, and the integer 3
  // is not widened to 3.0. The answer is then a string even where a bool or a number was asked
  // for, so a caller has to check which type it holds.
  EXPECT_EQ(get<std::string>(helper, "flag"), empty);
  EXPECT_EQ(get<double>(helper, "count"), empty);
  EXPECT_EQ(get<bool>(helper, "missing"), empty);
  EXPECT_EQ(get<std::int64_t>(helper, "missing"), empty);
}

TEST_F(SharedPreferencesTest, WritesFollowOnTheEventLoopAndReplaceTheFileWhole) {
  vorna::PreferencesStore store(path());
  store.set("k", std::string("v"));
  // set() must leave the disk alone until the event loop turns; the drain on the next line is what
  // brings the file into being.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path())));
  tulo::drainPostedEvents();
  ASSERT_TRUE(QFile::exists(QString::fromStdString(path())));
  QFile file(QString::fromStdString(path()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(vorna::Json::parse(file.readAll().toStdString()), vorna::Json({{"k", "v"}}));
  // Only the file itself is left in the folder: the temporary one was renamed.
  EXPECT_EQ(QDir(m_dir.filePath("prefs")).entryList(QDir::Files).size(), 1);
}

// Counts the warnings the store writes while it lives.
class WarningCounter {
 public:
  // A Qt message handler is a plain function pointer and cannot carry an object, so the count is
  // static. It restarts at 0 here, which is why two counters should not live at once.
  WarningCounter() { s_count = 0, m_previous = qInstallMessageHandler(&count); }
  ~WarningCounter() { qInstallMessageHandler(m_previous); }
  int count() const { return s_count; }

 private:
  // Messages are not passed on to the previous handler, so Qt output is silent while a counter
  // lives.
  static void count(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtWarningMsg) ++s_count;
  }
  static inline int s_count = 0;
  QtMessageHandler m_previous;
};

class PreferencesFileTest : public SharedPreferencesTest {
 protected:
  // Makes the folder itself, since no store has run yet. A failed ASSERT leaves just this helper,
  // and the test goes on.
  void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray readFile(const QString& path) {
    QFile file(path);
    // The marker keeps an unreadable file from being mistaken for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
  }
  QString file() const { return QString::fromStdString(path()); }
  QString aside() const {
    return QString::fromStdString(vorna::PreferencesStore::asidePath(path()));
  }
};

TEST_F(PreferencesFileTest, AnUnparsableFileIsKeptAsideBeforeTheFirstWrite) {
  // The first text is not JSON at all; the second is valid JSON but a list instead of a map of
  // keys. Both passes share one folder, so the second also shows that an older set-aside file gets
  // replaced.
  for (const QByteArray& bytes : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
    SCOPED_TRACE(bytes.toStdString());
    writeFile(file(), bytes);
    WarningCounter warnings;
    SharedPreferencesHelper helper(path());
    EXPECT_EQ(get<std::string>(helper, "k"), PreferenceValue(std::string()));
    EXPECT_EQ(readFile(file()), bytes) << "nothing is moved before a change";
    EXPECT_TRUE(finished(helper.put("k", "v")));
    EXPECT_TRUE(finished(helper.put("l", "w")));
    EXPECT_EQ(warnings.count(), 1);
    // The latest unparsable file is the one kept.
    EXPECT_EQ(readFile(aside()), bytes);
    EXPECT_EQ(vorna::Json::parse(readFile(file()).toStdString()),
              vorna::Json({{"k", "v"}, {"l", "w"}}));
  }
}

TEST_F(PreferencesFileTest, ValuesOfOtherTypesSurviveAWrite) {
  writeFile(file(), R"({"list": [1, 2], "map": {"x": null}, "none": null, "a": "1"})");
  {
    // The file is read right after this scope without a drain, so the pending changes have to be
    // written when the store is destroyed.
    vorna::PreferencesStore store(path());
    store.set("b", std::string("2"));
    store.remove("none");
  }
  EXPECT_EQ(vorna::Json::parse(readFile(file()).toStdString()),
            vorna::Json::parse(R"({"list": [1, 2], "map": {"x": null}, "a": "1", "b": "2"})"));
  EXPECT_FALSE(QFile::exists(aside()));
}

// The store opens a file it may not read and changes a value. As root the
// store runs in a child under the "nobody" account, in a folder it may write.
TEST_F(PreferencesFileTest, AFileThatCannotBeReadIsNeverWritten) {
  const QByteArray original = R"({"kept": "yes"})";
  writeFile(file(), original);
  ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::Permissions()));
  const QString folder = QFileInfo(file()).absolutePath();
  // Replacing a file by rename needs write access to the folder and not to the file, so an open
  // folder means the store itself has to hold back. The outer folder is opened too, so that the
  // other account can reach the file.
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
  ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid() the process no longer has the right to do
    // it. _Exit() skips destructors, so the child does not delete the temporary folder the parent
    // still uses.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(10);
    if (QFile(file()).open(QIODevice::ReadOnly)) std::_Exit(11);  // still readable
    WarningCounter warnings;
    vorna::PreferencesStore store(path());
    store.set("k", std::string("v"));
    const bool wrote = store.flush();
    const bool kept = store.get("k") == PreferenceValue(std::string("v"));
    store.set("l", std::string("w"));
    store.flush();
    // The code tells which check failed: 12 if flush() claimed a write, 13 if the new value was
    // lost from memory, 14 if the two changes did not give exactly one warning.
    std::_Exit(wrote ? 12 : !kept ? 13 : warnings.count() != 1 ? 14 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(readFile(file()), original);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"preferences.json"});
}

}  // namespace
