/*
 * Checks how an environment name selects a set of service URLs and when a hosts file may replace
 * them. Config is process-wide state: the hosts file named by an environment variable is read at
 * the first setEnv after a reset, and later calls reuse what was read. A test therefore writes its
 * file before it selects an environment, and resets Config if it has selected one already.
 * Expected values are taken from the compiled sets, so the tests do not repeat those URLs.
 */
#include "vorna_video_paly/config/config.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

using vorna::Config;

// A clean environment: production, compiled URLs, no hosts file, or the one
// given, read at the first setEnv.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv(Config::kHostsFileVariable.data());
    Config::resetForTesting();
  }
  // The variable and Config outlive the fixture, so the same cleaning afterwards keeps one test's
  // hosts file from the next.
  void TearDown() override { SetUp(); }

  void useHostsFile(const std::string& json) {
    ASSERT_TRUE(m_dir.isValid());
    QString path = m_dir.filePath("hosts.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json.data(), qint64(json.size()));
    // Closing flushes the text to disk before Config opens the file.
    file.close();
    // The last argument replaces an earlier value, and setenv copies the string, so the temporary
    // byte array may go.
    setenv(Config::kHostsFileVariable.data(), path.toLocal8Bit().constData(), 1);
  }

  // Returns a copy, so sets picked one after another can be compared although the current
  // environment has moved on.
  static vorna::Env envFor(std::optional<std::string_view> name) {
    Config::setEnv(name);
    return Config::env();
  }

 private:
  QTemporaryDir m_dir;
};

// "dev" is a second name for daily. Any other name tried here, including "Dev", "PROD", the empty
// one and none, gives production.
TEST_F(ConfigTest, NamesSelectTheirSetCaseSensitivelyWithProductionFallback) {
  const vorna::Env prod = Config::env();  // no setEnv yet
  const vorna::Env daily = envFor("daily");
  const vorna::Env pre = envFor("pre");
  EXPECT_NE(prod, daily);
  EXPECT_NE(prod, pre);
  EXPECT_NE(pre, daily);
  EXPECT_EQ(envFor("dev"), daily);
  for (std::optional<std::string_view> name :
       {std::optional<std::string_view>("prod"), std::optional<std::string_view>(""),
        std::optional<std::string_view>("test"), std::optional<std::string_view>("Dev"),
        std::optional<std::string_view>("PROD"), std::optional<std::string_view>()}) {
    SCOPED_TRACE(std::string(name.value_or("<none>")));
    EXPECT_EQ(envFor(name), prod);
  }
}

TEST_F(ConfigTest, CompiledSetsKeepTheirForms) {
  for (const char* name : {"prod", "pre"}) {
    SCOPED_TRACE(name);
    vorna::Env env = envFor(name);
    EXPECT_TRUE(env.apiHost.starts_with("https://"));
    EXPECT_TRUE(env.vornaUrl.ends_with("/"));
    EXPECT_TRUE(env.noteWebUrl.ends_with("/blm/aivideo-note-830/pc"));
  }
  vorna::Env daily = envFor("daily");
  EXPECT_TRUE(daily.apiHost.starts_with("http://"));
  EXPECT_FALSE(daily.vornaUrl.ends_with("/"));
  // The accessors follow the set chosen last, which is daily here.
  EXPECT_EQ(Config::apiHost(), daily.apiHost);
  EXPECT_EQ(Config::noteWebUrl(), daily.noteWebUrl);
}

TEST_F(ConfigTest, HostsFilePointsDailyAtTheLocalService) {
  useHostsFile(R"({"daily": {"apiHost": "http://127.0.0.1:18080",
                             "noteApiHost": "http://localhost:18081",
                             "vornaUrl": "http://[::1]:18082",
                             "noteWebUrl": "http://127.0.0.1:18083/blm/aivideo-note-830/pc"}})");
  // The entry is called "daily" in the file, yet selecting "dev" uses it. Plain http is accepted
  // for the loopback hosts shown.
  Config::setEnv("dev");
  EXPECT_EQ(Config::apiHost(), "http://127.0.0.1:18080");
  EXPECT_EQ(Config::noteApiHost(), "http://localhost:18081");
  EXPECT_EQ(Config::vornaUrl(), "http://[::1]:18082");
  EXPECT_EQ(Config::noteWebUrl(), "http://127.0.0.1:18083/blm/aivideo-note-830/pc");
}

TEST_F(ConfigTest, HostsFileEntriesThatBreakTheFormKeepTheDefault) {
  const vorna::Env compiledDaily = envFor("daily");
  const vorna::Env compiledProd = envFor("prod");
  // Picking the compiled sets has used up the single read, so without this reset the file written
  // below would be ignored.
  Config::resetForTesting();
  // The slash rule differs by set: daily's vornaUrl is refused with a trailing slash, prod's
  // without one. A number for noteWebUrl is refused as well, while pre may list a single key.
  useHostsFile(R"({
    "daily": {"apiHost": "http://10.0.0.5:18080", "noteApiHost": "https://127.0.0.1:1",
              "vornaUrl": "http://127.0.0.1:18082/", "noteWebUrl": "http://127.0.0.1/other"},
    "prod": {"apiHost": "http://127.0.0.1:18080", "noteApiHost": "https://note.example.test/x",
             "vornaUrl": "https://drive.example.test", "noteWebUrl": 5},
    "pre": {"apiHost": "https://pre-api.example.test"}})");
  EXPECT_EQ(envFor("daily"), compiledDaily);
  EXPECT_EQ(envFor("prod"), compiledProd);
  EXPECT_EQ(envFor("pre").apiHost, "https://pre-api.example.test");
}

TEST_F(ConfigTest, HostsFileIsReadOnceAtTheFirstSetEnv) {
  useHostsFile(R"({"pre": {"apiHost": "https://first.example.test"}})");
  Config::setEnv("pre");
  // Overwrites the same path, so a second read would show up as the second host.
  useHostsFile(R"({"pre": {"apiHost": "https://second.example.test"}})");
  Config::setEnv("pre");
  EXPECT_EQ(Config::apiHost(), "https://first.example.test");
}

TEST_F(ConfigTest, UnreadableOrMalformedHostsFileKeepsTheDefaults) {
  const vorna::Env compiledPre = envFor("pre");
  // The second text is valid JSON but no object, and must be ignored like the first.
  for (const char* text : {"not json", "[1, 2]"}) {
    SCOPED_TRACE(text);
    Config::resetForTesting();
    useHostsFile(text);
    EXPECT_EQ(envFor("pre"), compiledPre);
  }
  Config::resetForTesting();
  setenv(Config::kHostsFileVariable.data(), "/nonexistent/hosts.json", 1);
  EXPECT_EQ(envFor("pre"), compiledPre);
}

}  // namespace
