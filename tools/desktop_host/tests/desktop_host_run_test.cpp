// Runs the desktop host program on the echo UI module and reads what it
// prints.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using testing::HasSubstr;
using testing::Not;

struct HostRun {
  int exitCode = -1;
  std::string output;
};

// `environment` goes before the program ("env -u DISPLAY ..."); with
// `withErrors` standard error is read as well.
HostRun runHost(const std::string& arguments, const std::string& input = {},
                const std::string& environment = {}, bool withErrors = false) {
  const std::string command = environment + " " + std::string(DESKTOP_HOST) + " " + arguments +
                              (withErrors ? " 2>&1" : " 2>/dev/null") +
                              (input.empty() ? " </dev/null" : " <" + input);
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DesktopHostRun : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("desktop_host_test_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string write(const char* name, const std::string& text) {
    const auto path = m_dir / name;
    std::ofstream(path) << text;
    return path.string();
  }

  // Every service host of the module at one local address.
  std::string writeHosts(const std::string& base) {
    return write("hosts.json", "{\"daily\": {\"apiHost\": \"" + base + "\", \"noteApiHost\": \"" +
                                   base + "\", \"vornaUrl\": \"" + base +
                                   "\", \"noteWebUrl\": \"" + base + "/note\"}}");
  }

  // A script's steps, and the exit code and a part of the output they give.
  struct ScriptCase {
    std::string steps;
    int exitCode;
    const char* output;
  };
  // Runs each case's steps between `before` and `after` on the echo module.
  template <std::size_t N>
  void expectRuns(const ScriptCase (&cases)[N], const std::string& before,
                  const std::string& after) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.steps);
      const std::string script = write("script.txt", before + c.steps + after);
      const auto started = std::chrono::steady_clock::now();
      const HostRun run = runHost("--project " ECHO_PROJECT " --script " + script);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
      EXPECT_THAT(run.output, HasSubstr(c.output)) << run.output;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
  }

  std::filesystem::path m_dir;
};

TEST_F(DesktopHostRun, RunsTheModulePrintsBothWaysAndExitsWhenTheWindowCloses) {
  const std::string profile =
      write("profile.json", R"({"answers": {"sys.cookies": {"str": "k=v"}}})");
  const std::string script =
      write("script.txt",
            "# the module echoes, answers requests and closes on demand\n"
            "send ping hello\n"
            "send echoAs base_req {\"id\":\"7\",\"event\":\"sys.cookies\",\"data\":{}}\n"
            "waitFor sys.cookies\n"
            "waitFor never.sent 50\n"
            "send echoAs base_req not json\n"
            "base_req {\"id\":\"h1\",\"event\":\"window.close\",\"data\":{}}\n"
            "wait 20\n"
            "send closeWindow\n");
  const HostRun run =
      runHost("--project " ECHO_PROJECT " --arg env=test --arg \"uid=4 2\" --profile " + profile +
              " --script " + script);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("<- started [\"env=test\",\"uid=4 2\"]\n"));
  EXPECT_THAT(run.output, HasSubstr("-> ping hello\n"));
  EXPECT_THAT(run.output, HasSubstr("<- ping hello\n"));
  // The module's request is answered from the profile, right after it arrives.
  EXPECT_THAT(run.output,
              HasSubstr("<- base_req {\"id\":\"7\",\"event\":\"sys.cookies\",\"data\":{}}\n"
                        "-> base_res {\"id\":\"7\",\"data\":{\"str\":\"k=v\"}}\n"));
  // The script went on only once the module's request had arrived, and after
  // a wait for a request that never came.
  const auto cookies = run.output.find("<- base_req {\"id\":\"7\"");
  const auto gaveUp = run.output.find("!! waitFor never.sent: not sent within 50 ms\n");
  const auto next = run.output.find("-> echoAs base_req not json\n");
  ASSERT_NE(gaveUp, std::string::npos) << run.output;
  EXPECT_LT(cookies, gaveUp);
  EXPECT_LT(gaveUp, next);
  // A malformed request is printed and the host goes on.
  EXPECT_THAT(run.output, HasSubstr("!! malformed base_req: not a JSON object\n"));
  EXPECT_THAT(run.output, HasSubstr("<- base_res {\"data\":null,\"id\":\"h1\"}\n"));
  EXPECT_THAT(run.output, HasSubstr("window closed, exit 0\n"));
}

// The player module itself: its window shows, and a close from the desktop
// application closes it for good.
TEST_F(DesktopHostRun, ThePlayerModuleShowsItsWindowAndClosesForGood) {
  const std::string script =
      write("script.txt",
            "wait 300\n"
            "base_req {\"id\":\"c1\",\"event\":\"window.close\",\"data\":{}}\n"
            "wait 3000\n");
  const HostRun run = runHost("--project " APP_PROJECT
                              " --arg action=video --arg width=800 --arg height=450 --script " +
                              script);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("ON_TULO_WINDOW_VIDEO_SHOW"));
  EXPECT_THAT(run.output, HasSubstr("ON_TULO_WINDOW_VIDEO_CLOSE"));
  EXPECT_LT(run.output.find("ON_TULO_WINDOW_VIDEO_SHOW"),
            run.output.find("ON_TULO_WINDOW_VIDEO_CLOSE"));
  EXPECT_THAT(run.output, HasSubstr("window closed, exit 0\n"));
}

// The player module's reports reach the reporting library: its init call
// first (the key redacted), then the home page's view. The key appears
// nowhere.
TEST_F(DesktopHostRun, ThePlayerModuleReportsThroughTheReportingLibraryWithoutItsKey) {
  const std::string key = "0f1e2d3c4b5a6978";
  const std::string records = (m_dir / "records.log").string();
  const std::string script =
      write("script.txt",
            "wait 300\n"
            "base_req {\"id\":\"c1\",\"event\":\"window.close\",\"data\":{}}\n"
            "wait 3000\n");
  const HostRun run = runHost("--project " APP_PROJECT " --arg action=video --script " + script, {},
                              "PEXA_REPORTING_LOG=" + records +
                                  " PEXA_TRELK_APP_ID=app-9 PEXA_TRELK_APP_SECRET=" + key +
                                  " PEXA_TRELK_BUSINESS_ID=biz-9",
                              true);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr(key)));
  std::ifstream file(records);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_GE(lines.size(), 2u) << run.output;
  EXPECT_EQ(lines[0]["call"], "DunlaReporterInit3");
  EXPECT_EQ(lines[0]["appId"], "app-9");
  EXPECT_EQ(lines[0]["appSecret"], "<redacted>");
  EXPECT_EQ(lines[1]["call"], "DunlaReporterSend");
  EXPECT_EQ(lines[1]["logType"], "tulpv");
  const auto& items = lines[1]["items"];
  std::map<std::string, std::string> data;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) data[items[i]] = items[i + 1];
  EXPECT_EQ(data["w_url"], "/");
  EXPECT_EQ(data["w_bid"], "biz-9");
  for (const auto& line : lines) EXPECT_THAT(line.dump(), Not(HasSubstr(key)));
}

// Counting and ordering checks over what the module sends since the step
// that acted: met, they let the run go on; failed, they end it with 3 and
// name the line and the reason (an excess at once, not at the end).
TEST_F(DesktopHostRun, CountAndOrderChecksEndTheRunWithTheirLineWhenNotMet) {
  const std::string sendA = "send echoAs base_req {\"id\":\"1\",\"event\":\"a\",\"data\":{}}\n";
  const std::string sendB =
      "send echoAs base_broadcast {\"id\":\"2\",\"event\":\"b\",\"data\":{}}\n";
  const ScriptCase cases[] = {
      {sendA + "expectCount a 1 50\n" + sendB + "expectCount b 1..2 50\nexpectCount a 0 50\n", 0,
       "counted 1\n"},
      {sendA + "expectCount a 2..3 100\n", 3,
       "!! FAILED line 2 \"expectCount a 2..3 100\": sent 1 time within 100 ms, fewer than 2\n"},
      {sendA + "expectCount a 0 20000\n", 3,
       "!! FAILED line 2 \"expectCount a 0 20000\": sent 1 time, more than 0\n"},
      {sendA + "expectOrder a b 100\n", 3,
       "!! FAILED line 2 \"expectOrder a b 100\": b not sent after a within 100 ms\n"},
      {sendB + "expectOrder a b 100\n", 3,
       "!! FAILED line 2 \"expectOrder a b 100\": a not sent within 100 ms\n"},
      // One the module sent before the step that acted, still on its way
      // then, counts not: it came after the step, and its time (its id
      // bears none, so its arrival's) does not tell it apart.
      {sendA + "wait 0\nsend ping x\nexpectNot a 200\nexpectCount a 0 0\n", 0,
       "window closed, exit 0\n"},
      // A check still waiting when the window closes fails, also after an
      // expectNot.
      {"expectNot a 10\nsend closeWindow\nexpectOrder a b 20000\n", 3,
       "!! FAILED line 3 \"expectOrder a b 20000\": the window closed first (a not sent"},
  };
  expectRuns(cases, "", "send closeWindow\n");
}

// The module sends "a" and "b" and closes its window at once, before a
// polled check can look: the checks left are decided on what came before
// the close; a step that needs the window fails the run.
TEST_F(DesktopHostRun, ChecksLeftWhenTheWindowClosesAreDecidedOnWhatCameBeforeIt) {
  const std::string sendAAndBAndClose =
      "send echoAs base_req {\"id\":\"1\",\"event\":\"a\",\"data\":{}}\n"
      "send echoAs base_broadcast {\"id\":\"2\",\"event\":\"b\",\"data\":{}}\n"
      "send closeWindow\n";
  const ScriptCase cases[] = {
      {"expectOrder a b 5000\nexpectCount a 1 5000\nwait 100\nexpectNot c 5000\n", 0,
       "window closed, exit 0\n"},
      {"expectCount a 1 5000\nexpectOrder b a 5000\n", 3,
       "!! FAILED line 5 \"expectOrder b a 5000\": the window closed first (a not sent after b "
       "within 5000 ms)\n"},
      {"expectCount b 1 5000\nexpect c 5000\n", 3,
       "!! FAILED line 5 \"expect c 5000\": the window closed first (not sent)\n"},
      {"expectCount a 1 5000\nexpectVisible HeaderClose\n", 3,
       "!! FAILED line 5 \"expectVisible HeaderClose\": the window closed first\n"},
  };
  expectRuns(cases, sendAAndBAndClose, "");
}

TEST_F(DesktopHostRun, TakesHostMessagesFromStandardInput) {
  const std::string input = write("input.txt", "ping from stdin\ncloseWindow\n");
  const HostRun run = runHost("--project " ECHO_PROJECT, input);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("<- started []\n"));
  EXPECT_THAT(run.output, HasSubstr("-> ping from stdin\n"));
  EXPECT_THAT(run.output, HasSubstr("<- ping from stdin\n"));
  EXPECT_THAT(run.output, HasSubstr("window closed, exit 0\n"));
}

TEST_F(DesktopHostRun, FailsWithoutAProjectOrAUiModule) {
  EXPECT_EQ(runHost("").exitCode, 2);
  EXPECT_EQ(runHost("--project " + m_dir.string()).exitCode, 1);
}

TEST_F(DesktopHostRun, AMalformedScreenshotTriggerEndsWithAMessage) {
  for (const char* options :
       {"--screenshot-on \"\"", "--screenshot-on player.onStart:", "--screenshot-on :x",
        "--screenshot-after soon", "--screenshot-after -5", "--screenshot-after \"\""}) {
    SCOPED_TRACE(options);
    const HostRun run = runHost("--project " ECHO_PROJECT " " + std::string(options), {}, {}, true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.output, HasSubstr("--screenshot-on needs EVENT or EVENT:ARG1"));
  }
}

TEST_F(DesktopHostRun, WithoutADisplayItSaysHowToRunHeadless) {
  const HostRun run = runHost("--project " ECHO_PROJECT, {},
                              "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", true);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("set QT_QPA_PLATFORM=offscreen")) << run.output;
}

// fake_cloud on its default fixtures, as a child process of the test; it
// stops with the object.
class CloudProcess {
 public:
  explicit CloudProcess(const std::filesystem::path& folder) {
    const std::string out = (folder / "fake_cloud.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{FAKE_CLOUD, "--fixtures", FAKE_CLOUD_FIXTURES};
    std::vector<char*> cargs;
    for (auto& arg : argv) cargs.push_back(arg.data());
    cargs.push_back(nullptr);
    if (posix_spawn(&m_pid, FAKE_CLOUD, &actions, nullptr, cargs.data(), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // It prints "port <n>" once it listens.
    for (int i = 0; i < 200 && m_pid && port.empty(); ++i) {
      std::ifstream file(out);
      std::string word;
      if (file >> word >> port && word == "port") break;
      port.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~CloudProcess() {
    if (!m_pid) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  std::string port;

 private:
  pid_t m_pid = 0;
};

// The JSON data of every line "<- base_req {...}" whose event is `event`.
std::vector<nlohmann::json> requests(const std::string& output, const std::string& event) {
  std::vector<nlohmann::json> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("<- base_req ")) continue;
    const auto message = nlohmann::json::parse(line.substr(12), nullptr, false);
    if (message.is_object() && message.value("event", "") == event)
      found.push_back(message["data"]);
  }
  return found;
}

// The real player module on fake_cloud's audio file (3 s long), in the hidden
// "simple" mode: the host follows the audio through the forwarded player
// events; and in "normal" mode, which forwards none.
TEST_F(DesktopHostRun, AnAudioWindowPlaysFromTheServiceAndForwardsItsEventsInSimpleMode) {
  CloudProcess cloud(m_dir);
  ASSERT_FALSE(cloud.port.empty()) << "fake_cloud printed no port";
  const std::string base = "http://127.0.0.1:" + cloud.port;
  const std::string hosts = writeHosts(base);
  const std::string profile =
      write("profile.json",
            R"({"answers": {"sys.cookies": {"str": "s=1"}, "sys.getAppPath": {"path": ")" +
                m_dir.string() +
                R"("}, "account.getUserInfo": {"isLogin": true, "uid": "u1", "userInfo": {}}}})");
  // The first track has played through: the player's completion in simple
  // mode, the audio stop statistic in normal mode (which forwards no player
  // event); then the speed change, whose click is counted, and the close.
  const auto script = [&](const char* ended) {
    return write("script.txt",
                 std::string("waitFor ") + ended +
                     "\n"
                     "base_req {\"id\":\"s1\",\"event\":\"window.audioSetSpeed\",\"data\":{"
                     "\"speed\":\"1.26\"}}\n"
                     "waitFor fact.click:audio_speed\n"
                     "base_req {\"id\":\"c1\",\"event\":\"window.close\",\"data\":{}}\n");
  };
  const std::string environment = "env PEXA_APP_HOSTS_FILE=" + hosts +
                                  " VEXO_VIDEO_PLAYER_AUDIO=null QT_QPA_PLATFORM=offscreen";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto launch = [&](const char* mode, const char* ended) {
    return runHost("--project " APP_PROJECT " --arg env=daily --arg action=audio --arg audioMode=" +
                       std::string(mode) + " --arg fid=fid-audio-2 --arg t0=" +
                       std::to_string(now) + " --profile " + profile + " --script " + script(ended),
                   {}, environment);
  };

  const HostRun simple = launch("simple", "player.onComplete");
  EXPECT_EQ(simple.exitCode, 0) << simple.output;
  const auto prepared = requests(simple.output, "player.onPrepared");
  ASSERT_EQ(prepared.size(), 1u) << simple.output;
  EXPECT_EQ(prepared[0]["type"], "audio");
  EXPECT_EQ(prepared[0]["fid"], "fid-audio-2");
  // One track: it is the first and the last, and the host gets the flags as
  // they stand.
  EXPECT_EQ(prepared[0]["hasNext"], true);
  EXPECT_EQ(prepared[0]["hasPrev"], true);
  const auto progress = requests(simple.output, "player.onProgressUpdate");
  ASSERT_FALSE(progress.empty()) << simple.output;
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i]["position"].get<double>() - progress[i - 1]["position"].get<double>(),
              500);
  }
  EXPECT_THAT(simple.output, Not(HasSubstr("!! waitFor")));
  EXPECT_EQ(requests(simple.output, "player.onComplete").size(), 1u) << simple.output;
  const auto completeAt = simple.output.find("\"event\":\"player.onComplete\"");
  ASSERT_NE(completeAt, std::string::npos);
  // No switch after the last track: no further audio start.
  EXPECT_EQ(simple.output.find("\"arg1\":\"audio_play\"", completeAt), std::string::npos);
  bool speed = false;
  for (const auto& click : requests(simple.output, "fact.click")) {
    if (click.value("arg1", "") == "audio_speed") speed = click["data"]["speed_new"] == 1.3;
  }
  EXPECT_TRUE(speed) << simple.output;
  EXPECT_THAT(simple.output, HasSubstr("window closed, exit 0\n"));

  const HostRun normal = launch("normal", "fact.others:audio_stop");
  EXPECT_EQ(normal.exitCode, 0) << normal.output;
  EXPECT_THAT(normal.output, Not(HasSubstr("!! waitFor")));
  EXPECT_THAT(normal.output, HasSubstr("\"arg1\":\"audioplayer\""));
  EXPECT_THAT(normal.output, Not(HasSubstr("\"event\":\"player.")));
  EXPECT_THAT(normal.output, HasSubstr("window closed, exit 0\n"));
}

// The UI module keeps its preferences in the configuration folder that the
// profile names, never in the account's: a run leaves nothing for the next.
TEST_F(DesktopHostRun, StoredPreferencesStayInTheRunsOwnConfigurationFolder) {
  CloudProcess cloud(m_dir);
  ASSERT_FALSE(cloud.port.empty()) << "fake_cloud printed no port";
  const std::string base = "http://127.0.0.1:" + cloud.port;
  const std::string hosts = writeHosts(base);
  const auto account = m_dir / "account";
  const auto stored = [](const std::filesystem::path& folder) {
    return std::filesystem::exists(folder / "pexa-cloud-drive" / "preferences.json");
  };
  const std::string script = write("script.txt",
                                   "waitFor player.onStart 20000\n"
                                   "base_req {\"id\":\"c1\",\"event\":\"window.close\",\"data\":{}}\n");
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    const auto own = m_dir / run;
    const std::string profile = write(
        "profile.json", R"({"configFolder": ")" + own.string() +
                            R"(", "answers": {"sys.cookies": {"str": "s=1"}, "sys.getAppPath": {"path": ")" +
                            m_dir.string() +
                            R"("}, "account.getUserInfo": {"isLogin": true, "uid": "u1", "userInfo": {}}}})");
    const HostRun host =
        runHost("--project " APP_PROJECT " --arg env=daily --arg action=video --arg fid=fid-1 "
                "--arg t0=1 --profile " + profile + " --script " + script,
                {},
                "env XDG_CONFIG_HOME=" + account.string() + " PEXA_APP_HOSTS_FILE=" + hosts +
                    " VEXO_VIDEO_PLAYER_AUDIO=null QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(host.exitCode, 0) << host.output;
    EXPECT_THAT(host.output, Not(HasSubstr("!! waitFor"))) << host.output;
    EXPECT_TRUE(stored(own)) << "nothing stored in the run's own folder";
    EXPECT_FALSE(stored(account)) << "stored in the account's folder";
  }
}

}  // namespace
