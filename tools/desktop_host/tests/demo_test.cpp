// scripts/demo end to end, headless: the bundled clip plays in the real
// player window (from fake_cloud and as a local file), the run prints the
// bridge traffic, and its screenshot shows the clip's colour bars under the
// toolbar with the pause icon. Bad input ends with a message, a non-zero
// status and no process left behind.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using testing::HasSubstr;

struct DemoRun {
  int status = -1;
  std::string output;
};

// Runs scripts/demo under `timeout` (which stops its whole process group),
// with TMPDIR in `folder` so that every path the run makes names it.
DemoRun runDemo(const std::filesystem::path& folder, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
  const std::string log = (folder / "demo_output.txt").string();
  std::vector<std::string> argv{"timeout", "-k", "5", "55", DEMO_SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment{"TMPDIR=" + folder.string()};
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view item(*entry);
    if (!item.starts_with("TMPDIR=") && !item.starts_with("DISPLAY=") &&
        !item.starts_with("WAYLAND_DISPLAY="))
      environment.emplace_back(item);
  }
  environment.insert(environment.end(), env.begin(), env.end());

  std::vector<char*> cargs, cenv;
  for (auto& arg : argv) cargs.push_back(arg.data());
  cargs.push_back(nullptr);
  for (auto& item : environment) cenv.push_back(item.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  DemoRun run;
  const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  run.output = text.str();
  return run;
}

// The command lines of live processes that name `marker`.
std::vector<std::string> processesNaming(const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string line;
    try {
      std::ifstream file(entry.path() / "cmdline");
      line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // the process ended meanwhile
    }
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The clip's bars at full intensity (black left out: the letterbox is black
// too).
constexpr std::array<QRgb, 7> kBars{0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                    0xff00ff, 0xff0000, 0x0000ff};

bool near(QColor a, QRgb b, int tolerance) {
  const QColor c = QColor::fromRgb(b);
  return std::abs(a.red() - c.red()) <= tolerance && std::abs(a.green() - c.green()) <= tolerance &&
         std::abs(a.blue() - c.blue()) <= tolerance;
}

// How many of the bar colours lie along row `y`.
int barColoursOnRow(const QImage& picture, int y) {
  int found = 0;
  for (QRgb bar : kBars) {
    for (int x = 0; x < picture.width(); x += 2) {
      if (near(picture.pixelColor(x, y), bar, 60)) {
        ++found;
        break;
      }
    }
  }
  return found;
}

// The left edge of the toolbar's dark strip on row `y`: the first of 40
// dark pixels in a row.
int stripLeft(const QImage& picture, int y) {
  int run = 0;
  for (int x = 0; x < picture.width(); ++x) {
    run = picture.pixelColor(x, y).lightness() < 70 ? run + 1 : 0;
    if (run == 40) return x - 39;
  }
  return -1;
}

// Checks a screenshot of the 1200 × 678 player window: bars in the video
// area, the toolbar's dark strip (at least 600 wide, 72 high, 10 above the
// bottom edge) across the bottom of the video area, and the white pause
// icon at the play button.
void expectPlayerPicture(const std::string& path) {
  QImage picture(QString::fromStdString(path));
  ASSERT_FALSE(picture.isNull()) << "no picture in " << path;
  picture = picture.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(picture.size(), QSize(1200, 678));
  EXPECT_GE(barColoursOnRow(picture, 200), 4) << "the video area shows no colour bars";
  EXPECT_GE(barColoursOnRow(picture, 500), 4);

  const int top = 678 - 10 - 72;
  // A row of the strip below the controls and above its rounded corners.
  const int left = stripLeft(picture, top + 62);
  ASSERT_GE(left, 0) << "no dark strip at the bottom";
  const QRect strip(left, top, 600, 72);
  int dark = 0, samples = 0;
  for (int x = strip.left() + 60; x < strip.right() - 60; x += 8) {
    ++samples;
    if (picture.pixelColor(x, strip.bottom() - 4).lightness() < 70) ++dark;
  }
  EXPECT_GE(dark, samples * 9 / 10) << "no dark strip across the bottom of the video area";
  // Above the strip the video shows.
  EXPECT_GE(barColoursOnRow(picture, top - 30), 4);

  // The play button: 10 in from the strip, 4 more margin, 24 + 3 down.
  const QRect play(strip.left() + 14, strip.top() + 27, 32, 32);
  const auto whiteIn = [&](int from, int to) {
    int white = 0;
    for (int y = play.top(); y <= play.bottom(); ++y)
      for (int x = play.left() + from; x <= play.left() + to; ++x)
        if (picture.pixelColor(x, y).lightness() > 230) ++white;
    return white;
  };
  EXPECT_GT(whiteIn(9, 13), 40) << "no pause icon: left bar";
  EXPECT_GT(whiteIn(18, 22), 40) << "no pause icon: right bar";
  EXPECT_EQ(whiteIn(15, 16), 0) << "the icon at the play button is not the pause icon";
}

class DemoTest : public testing::Test {
 protected:
  std::filesystem::path folder() const { return m_dir.path().toStdString(); }
  void expectNothingLeft() { EXPECT_THAT(processesNaming(folder().string()), testing::IsEmpty()); }
  QTemporaryDir m_dir;
};

TEST_F(DemoTest, CloudModePlaysTheClipFromFakeCloud) {
  const std::string shot = (folder() / "cloud.png").string();
  const std::string cloudLog = (folder() / "fake_cloud.log").string();
  const DemoRun run = runDemo(
      folder(), {"--no-setup", "--build-dir", BUILD_DIR, "--headless", "--screenshot", shot},
      {"DEMO_CLOUD_LOG=" + cloudLog});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("player.onPrepared"));
  EXPECT_THAT(run.output, HasSubstr("player.onStart"));
  expectPlayerPicture(shot);
  std::ifstream log(cloudLog);
  std::string line;
  bool play = false, ranged = false;
  while (std::getline(log, line)) {
    if (line.find("/1/clouddrive/file/v2/play") != std::string::npos) play = true;
    if (line.find("/media/demo_clip.mp4") != std::string::npos &&
        (line.find("\"Range\"") != std::string::npos ||
         line.find("\"range\"") != std::string::npos))
      ranged = true;
  }
  EXPECT_TRUE(play) << "no play request in the service log";
  EXPECT_TRUE(ranged) << "no ranged request for the clip in the service log";
  expectNothingLeft();
}

TEST_F(DemoTest, LocalModePlaysTheClipFile) {
  const std::string shot = (folder() / "local.png").string();
  const DemoRun run = runDemo(folder(), {"--no-setup", "--build-dir", BUILD_DIR, "--local",
                                         "--headless", "--screenshot", shot});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("player.onStart"));
  EXPECT_THAT(run.output, testing::Not(HasSubstr("fake_cloud on")));
  expectPlayerPicture(shot);
  expectNothingLeft();
}

TEST_F(DemoTest, BadInputEndsWithAMessageAndStopsEverything) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string unwritable = (folder() / "missing" / "shot.png").string();
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--no-setup", "--build-dir", (folder() / "nothing").string(), "--headless"},
       "no build folder"},
      {{"--no-setup", "--build-dir", folder().string(), "--headless"}, "lacks bin/desktop_host"},
      {{"--no-setup", "--build-dir", BUILD_DIR, "--headless", "--screenshot", unwritable},
       "cannot write the screenshot"},
      {{"--no-setup", "--build-dir", BUILD_DIR, "--headless", "--screenshot", folder().string()},
       "cannot write the screenshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.message);
    const DemoRun run = runDemo(folder(), c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr(c.message));
    expectNothingLeft();
  }
}

}  // namespace
