// Runs the desktop host program on the echo UI module and reads what it
// prints.

#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using testing::HasSubstr;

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

  std::filesystem::path m_dir;
};

TEST_F(DesktopHostRun, RunsTheModulePrintsBothWaysAndExitsWhenTheWindowCloses) {
  const std::string profile =
      write("profile.json", R"({"answers": {"sys.cookies": {"str": "k=v"}}})");
  const std::string script =
      write("script.txt",
            "# the module echoes, answers requests and closes on demand\n"
            "ping hello\n"
            "echoAs base_req {\"id\":\"7\",\"event\":\"sys.cookies\",\"data\":{}}\n"
            "echoAs base_req not json\n"
            "base_req {\"id\":\"h1\",\"event\":\"window.close\",\"data\":{}}\n"
            "wait 20\n"
            "closeWindow\n");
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

TEST_F(DesktopHostRun, WithoutADisplayItSaysHowToRunHeadless) {
  const HostRun run = runHost("--project " ECHO_PROJECT, {},
                              "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", true);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("set QT_QPA_PLATFORM=offscreen")) << run.output;
}

}  // namespace
