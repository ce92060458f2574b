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
#include <cstdlib>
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

// The first y in [from, to) on column x whose colour is near `colour`.
int rowOf(const QImage& picture, int x, int from, int to, QRgb colour) {
  for (int y = from; y < to; ++y)
    if (near(picture.pixelColor(x, y), colour, 6)) return y;
  return -1;
}

// Checks a screenshot of the audio window: white, the slider's track from
// x = 172 with the played part at its left end and the thumb, the play
// button's light-grey box with the dark pause icon, the speed button's box
// at the right end of the transport row, and below the playlist heading at
// least three 48 px rows, the current one with blue title pixels and the
// playing indicator.
void expectAudioPicture(const std::string& path) {
  QImage picture(QString::fromStdString(path));
  ASSERT_FALSE(picture.isNull()) << "no picture in " << path;
  picture = picture.convertToFormat(QImage::Format_RGB32);
  const int w = picture.width();
  const int h = picture.height();
  // The size the demo asks for.
  ASSERT_EQ(picture.size(), QSize(760, 520));
  for (QPoint corner : {QPoint(3, 40), QPoint(w - 3, h - 3), QPoint(3, h - 3)})
    EXPECT_EQ(picture.pixelColor(corner), QColor(Qt::white)) << "not white at " << corner.x();

  // The track: pale grey across the bar, starting at 172.
  const int track = rowOf(picture, w - 60, 90, 150, 0xe5e6e8);
  ASSERT_GE(track, 0) << "no slider track";
  EXPECT_FALSE(near(picture.pixelColor(168, track), 0xe5e6e8, 6)) << "the track starts before 172";
  // Left of the thumb (white) the played part, right of it the track.
  int thumb = -1;
  for (int x = 172; x < w - 16 && thumb < 0; ++x)
    if (picture.pixelColor(x, track) == QColor(Qt::white)) thumb = x;
  ASSERT_GE(thumb, 172) << "no thumb on the track";
  for (int x = 176; x < thumb - 6; ++x)  // inside the rounded ends
    EXPECT_TRUE(near(picture.pixelColor(x, track), 0xdce8ff, 8)) << "not the played part at " << x;
  EXPECT_TRUE(near(picture.pixelColor(thumb + 24, track), 0xe5e6e8, 6))
      << "no track after the thumb";

  // The transport row: the play button's box with two dark bars.
  const int row = rowOf(picture, 210, track + 20, track + 90, 0xf2f3f5);
  ASSERT_GE(row, 0) << "no play button box";
  int dark = 0;
  for (int y = row; y < row + 36; ++y)
    for (int x = 206; x < 242; ++x)
      if (picture.pixelColor(x, y).lightness() < 60) ++dark;
  EXPECT_GT(dark, 40) << "no dark pause icon in the play button";
  int speedBox = 0;
  for (int x = w - 60; x < w - 16; ++x)
    if (near(picture.pixelColor(x, row + 14), 0xf2f3f5, 6)) ++speedBox;
  EXPECT_GT(speedBox, 10) << "no speed button at the right end";

  // The playlist: rows of 48 px whose music icons are blue, one title blue.
  int rows = 0;
  int blueTitles = 0;
  for (int y = 270; y + 10 < h; y += 48) {
    bool icon = false;
    for (int x = 16; x < 48; ++x)
      if (near(picture.pixelColor(x, y), 0x0d53ff, 40)) icon = true;
    if (!icon) continue;
    ++rows;
    int blue = 0;
    for (int x = 56; x < 160; ++x)
      for (int dy = -6; dy <= 6; ++dy)
        if (near(picture.pixelColor(x, y + dy), 0x0d53ff, 60)) ++blue;
    if (blue > 10) ++blueTitles;
  }
  EXPECT_GE(rows, 3) << "fewer than three playlist rows";
  EXPECT_EQ(blueTitles, 1) << "not exactly one current row";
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

TEST_F(DemoTest, AudioModeShowsTheAudioWindowWithItsPlaylist) {
  const std::string shot = (folder() / "audio.png").string();
  const std::string cloudLog = (folder() / "fake_cloud.log").string();
  const DemoRun run = runDemo(
      folder(),
      {"--no-setup", "--build-dir", BUILD_DIR, "--audio", "--headless", "--screenshot", shot},
      {"DEMO_CLOUD_LOG=" + cloudLog});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("\"arg1\":\"audioplayer\""));
  EXPECT_THAT(run.output, HasSubstr("\"arg1\":\"audio_playlist\",\"data\":{\"c\":\"function\","
                                    "\"d\":\"playlist\",\"num\":6}"));
  EXPECT_THAT(run.output, HasSubstr("\"eventId\":\"12002\",\"arg1\":\"audio_play\""));
  EXPECT_THAT(run.output, testing::Not(HasSubstr("\"event\":\"player.")));
  expectAudioPicture(shot);
  std::ifstream log(cloudLog);
  std::string line;
  bool audioplay = false, before = false, after = false, ranged = false;
  while (std::getline(log, line)) {
    if (line.find("/1/clouddrive/file/audioplay") != std::string::npos) audioplay = true;
    if (line.find("advanced_preview") != std::string::npos) {
      if (line.find("before") != std::string::npos) before = true;
      if (line.find("after") != std::string::npos) after = true;
    }
    if (line.find("/media/demo_tone.m4a") != std::string::npos &&
        (line.find("\"Range\"") != std::string::npos ||
         line.find("\"range\"") != std::string::npos))
      ranged = true;
  }
  EXPECT_TRUE(audioplay) << "no audioplay request in the service log";
  EXPECT_TRUE(before && after) << "not both playlist halves in the service log";
  EXPECT_TRUE(ranged) << "no ranged request for the tone in the service log";
  expectNothingLeft();
}

// The clip's grey square crosses the bars: it is elsewhere 4 s later.
TEST(DemoClip, ItsSquareMoves) {
  QTemporaryDir dir;
  const auto frameAt = [&](int second) {
    const std::string file = dir.filePath(QString("frame%1.png").arg(second)).toStdString();
    const std::string command = "ffmpeg -v error -y -ss " + std::to_string(second) + " -i " +
                                std::string(DEMO_CLIP) + " -frames:v 1 " + file;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
  };
  // Where the square is: the x of the first grey pixel on its middle row.
  const auto squareAt = [](const QImage& frame) {
    for (int x = 0; x < frame.width(); ++x)
      if (near(frame.pixelColor(x, 180), 0x808080, 24)) return x;
    return -1;
  };
  const int first = squareAt(frameAt(1));
  const int later = squareAt(frameAt(5));
  ASSERT_GE(first, 0) << "no grey square at 1 s";
  ASSERT_GE(later, 0) << "no grey square at 5 s";
  EXPECT_GT(later - first, 200);
}

TEST_F(DemoTest, BadInputEndsWithAMessageAndStopsEverything) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string unwritable = (folder() / "missing" / "shot.png").string();
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--no-setup", "--build-dir", BUILD_DIR, "--audio", "--local", "--headless"},
       "--audio and --local"},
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
