// The keyboard manager's shortcuts, as key events on the bus on the manual
// clock, through the real video manager to its stubbed player and the
// window service.

#include "vorna_video_paly/store/effects/controller/key_controller.h"

#include <fmt/format.h>

#include "video_screen_fixture.h"
#include "vorna_video_paly/store/effects/controller/keyboard_keys.h"
#include "vorna_video_paly/utils/event_bus.h"

namespace {

using namespace std::chrono_literals;
using screen_test::Json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using vorna::KeyEventType;
namespace keys = vorna::keyboard_keys;

// Times are absolute within a row; the run loop turns them into clock advances by subtracting the
// time of the step before.
struct Step {
  int atMs;  // since the row began
  std::string_view key;
  KeyEventType type;
  bool repeat = false;
};

// `count` auto-repeat downs every `everyMs`, after the first down at 0, and the
// release `everyMs` after the last one.
std::vector<Step> held(std::string_view key, int count, int everyMs) {
  // With 13 repeats every 33 ms the repeats come at 33, 66 and so on up to 429, and the release at
  // 462. The closing key-up matters: it is what lets the controller forget the hold.
  std::vector<Step> steps{{0, key, KeyEventType::down}};
  for (int i = 1; i <= count; ++i) steps.push_back({i * everyMs, key, KeyEventType::down, true});
  steps.push_back({(count + 1) * everyMs, key, KeyEventType::up});
  return steps;
}
// A tapped arrow is expected to seek at 80, the time of this release, because a tap acts on key-up
// while a hold acts on the repeats.
std::vector<Step> tap(std::string_view key) {
  return {{0, key, KeyEventType::down}, {80, key, KeyEventType::up}};
}

// Rows use designated initializers, which must keep the order of the fields here. An expectation
// that a row leaves out is still checked: empty calls, seekAtMs and stats mean that none may
// happen, and an unset toast means that none may be showing. Only toastType goes unchecked when it
// is unset.
struct Row {
  const char* name{};
  std::vector<Step> steps{};
  // What the player does before the keys.
  bool playing = true;
  // Milliseconds, while the expected calls name whole seconds: 10'700 counts as second 10, and 5
  // more give seekTo(15).
  std::int64_t positionMs = 0;
  // When set, it caps a forward seek: from 8'500 of 10'000 the target would be 13, but the call is
  // seekTo(10).
  std::optional<std::int64_t> durationMs{};
  // A fraction, while the expected calls are in percent: 0.5 less one step of 5 is setVolume(45).
  // Unset stands for a player without a volume, for which the Up key does nothing.
  std::optional<double> volume{};
  vorna::WindowStyle style = vorna::WindowStyle::normal;
  bool fullScreen = false;
  // Unset makes the run load an empty configuration, and the controller must then report 166.
  std::optional<int> repeatInterval{};  // remote configuration
  // Expected.
  std::vector<std::string> calls{};
  // Each entry is the time of the step whose event made the seek, so it has as many entries as
  // there are seekTo calls.
  std::vector<int> seekAtMs{};       // when each seek happened
  // The part after the slash is there only for seeks: 0 for a tap, 1 for a hold.
  std::vector<std::string> stats{};  // "shortcut_type/fast_seek"
  std::optional<QString> toast{};
  std::optional<vorna::ToastType> toastType{};
};

// The seeks the video manager's observers hear of.
struct SeekListener : vorna::VideoManagerEventObserver {
  // The text has the same form as the journal's, so that the row's own seekTo calls serve as the
  // expectation here too. A seek from the keyboard must name no origin.
  void onWillSeekPos(int position, std::optional<vorna::SeekFrom> from) override {
    heard.push_back(fmt::format("seekTo({})", position));
    EXPECT_FALSE(from);
  }
  std::vector<std::string> heard;
};

class KeyboardManagerTest : public screen_test::RealManagerScreenFixture {
 protected:
  // The number sits inside two nested arrays, and the row with 500 passes only if the controller
  // finds it there under this key.
  void setRepeatInterval(int ms) {
    vorna::JsonMap config;
    config["video_player_fask_seek_repeat_interval"] =
        Json::array({Json{{"items", Json::array({Json{{"value", ms}}})}}});
    vorna::CMSServiceShared().setConfigData(config);
  }
  // Besides collecting the texts, this checks the two fixed fields of every record, so a wrong one
  // fails in whichever row reads it.
  std::vector<std::string> stats() const {
    std::vector<std::string> found;
    for (const Json& data : statistics("shortcut")) {
      EXPECT_EQ(data.value("c", ""), "function");
      EXPECT_EQ(data.value("d", ""), "shortcut");
      std::string text = data.value("shortcut_type", "");
      // The suffix is added only when the field exists, so a volume or play record that carried
      // the flag by mistake would no longer match its row.
      if (data.contains("fast_seek")) text += "/" + data["fast_seek"].get<std::string>();
      found.push_back(text);
    }
    return found;
  }
};

// The held rows show the throttle. With 166 ms the first repeat seeks at 33; the one at 198 is
// only 165 ms later and is dropped, so the next seek is at 231, and then at 429, as 396 is again
// 165 ms on. With 500 ms the seeks fall at 33, 561 and 1089, because 528 and 1056 come 495 ms
// after the seek before. The target stays the same as the stubbed position does not move.
TEST_F(KeyboardManagerTest, ShortcutsFollowTheirRules) {
  // Targets are clamped at both ends: Left at 3 s goes to 0 and not to -2, volume 3 goes down to
  // 0, and volume 98 goes up to 100.
  const Row rows[] = {
      {.name = "Right tapped at 10.7 s",
       .steps = tap(keys::kArrowRight),
       .positionMs = 10'700,
       .calls = {"seekTo(15)"},
       .seekAtMs = {80},
       .stats = {"forward/0"},
       .toast = "5秒快进 00:15",
       .toastType = vorna::ToastType::speed},
      {.name = "Right tapped at 8.5 s of 10 s",
       .steps = tap(keys::kArrowRight),
       .positionMs = 8'500,
       .durationMs = 10'000,
       .calls = {"seekTo(10)"},
       .seekAtMs = {80},
       .stats = {"forward/0"},
       .toast = "5秒快进 00:10",
       .toastType = vorna::ToastType::speed},
      {.name = "Right held with 33 ms repeats",
       .steps = held(keys::kArrowRight, 13, 33),
       .positionMs = 10'700,
       .calls = {"seekTo(15)", "seekTo(15)", "seekTo(15)"},
       .seekAtMs = {33, 231, 429},
       .stats = {"forward/1", "forward/1", "forward/1"},
       .toast = "5秒快进 00:15",
       .toastType = vorna::ToastType::speed},
      {.name = "Left at 3 s",
       .steps = tap(keys::kArrowLeft),
       .positionMs = 3'000,
       .calls = {"seekTo(0)"},
       .seekAtMs = {80},
       .stats = {"back/0"},
       .toast = "5秒快退 00:00",
       .toastType = vorna::ToastType::back},
      {.name = "Left held at 1:05",
       .steps = held(keys::kArrowLeft, 2, 200),
       .positionMs = 65'000,
       .calls = {"seekTo(60)", "seekTo(60)"},
       .seekAtMs = {200, 400},
       .stats = {"back/1", "back/1"},
       .toast = "5秒快退 01:00"},
      {.name = "arrows while paused",
       .steps =
           [] {
             std::vector<Step> steps;
             // All four arrows share one row. It sets a position and a volume, so the paused state
             // is the one reason left for the empty expectations.
             for (auto key :
                  {keys::kArrowRight, keys::kArrowLeft, keys::kArrowUp, keys::kArrowDown})
               for (const Step& step : tap(key)) steps.push_back(step);
             return steps;
           }(),
       .playing = false,
       .positionMs = 10'000,
       .volume = 0.5},
      {.name = "Down at 3",
       .steps = tap(keys::kArrowDown),
       .volume = 0.03,
       .calls = {"setVolume(0)"},
       .stats = {"volume"},
       .toast = "已静音",
       .toastType = vorna::ToastType::volume},
      {.name = "Up at 98",
       .steps = tap(keys::kArrowUp),
       .volume = 0.98,
       .calls = {"setVolume(100)"},
       .stats = {"volume"},
       .toast = "100%",
       .toastType = vorna::ToastType::volume},
      {.name = "Down at 50",
       .steps = tap(keys::kArrowDown),
       .volume = 0.5,
       .calls = {"setVolume(45)"},
       .stats = {"volume"},
       .toast = "45%"},
      {.name = "Up without a player value", .steps = tap(keys::kArrowUp)},
      {.name = "Enter in picture-in-picture",
       .steps = tap(keys::kEnter),
       .style = vorna::WindowStyle::pip},
      {.name = "Escape when not in full screen", .steps = tap(keys::kEscape)},
      {.name = "Enter in the panel style",
       .steps = tap(keys::kEnter),
       .style = vorna::WindowStyle::panel,
       .calls = {"toggleFullScreen"},
       .stats = {"enter_fullscreen"}},
      {.name = "Enter in full screen",
       .steps = tap(keys::kEnter),
       .fullScreen = true,
       .calls = {"toggleFullScreen"},
       .stats = {"enter_page"}},
      {.name = "Escape in full screen",
       .steps = tap(keys::kEscape),
       .fullScreen = true,
       .calls = {"toggleFullScreen"}},
      {.name = "Space while playing",
       .steps = tap(keys::kSpace),
       .calls = {"smartPlay"},
       .stats = {"pause"}},
      {.name = "Space while paused",
       .steps = tap(keys::kSpace),
       .playing = false,
       .calls = {"smartPlay"},
       .stats = {"play"}},
      {.name = "remote interval 500",
       .steps = held(keys::kArrowRight, 33, 33),
       .positionMs = 10'000,
       .repeatInterval = 500,
       .calls = {"seekTo(15)", "seekTo(15)", "seekTo(15)"},
       .seekAtMs = {33, 561, 1089},
       .stats = {"forward/1", "forward/1", "forward/1"},
       .toast = "5秒快进 00:15"},
  };
  showApp();
  vorna::Toast::setContext(app->navigator());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The journal, the host's messages and the toast outlive a row; without these resets one row's
    // results would be counted in the next.
    journal.entries.clear();
    host.received.clear();
    vorna::Toast::clear();
    player().playing = row.playing;
    player().position = row.positionMs;
    player().length = row.durationMs;
    player().scriptedVolume = row.volume;
    // The play state is set in the store as well as in the stub: the last test of this file
    // changes only the store's flag, and the handling of the keys follows it.
    vorna::UpdateVideoStateAction playing;
    playing.isPlaying = row.playing;
    store().dispatch(playing);
    store().dispatch(vorna::UpdateFullScreenAction(row.fullScreen));
    setWindow({.windowStyle = row.style});
    if (row.repeatInterval) {
      setRepeatInterval(*row.repeatInterval);
    } else {
      // Clears an interval left by an earlier row, so that the default applies whatever the order
      // of the rows.
      vorna::CMSServiceShared().setConfigData(vorna::JsonMap{});
    }
    auto keyboard = std::make_shared<vorna::KeyController>();
    keyboard->initialize();
    SeekListener listener;
    // The manager is given the address of a local, so the observer has to be removed before this
    // pass of the loop ends.
    vorna::videoManager().addObserver(&listener);

    std::vector<int> seekAt;
    int now = 0;
    for (const Step& step : row.steps) {
      advance(std::chrono::milliseconds(step.atMs - now));
      now = step.atMs;
      // Only entries added while the event is emitted get this step's time. A seek made later,
      // while the clock advances, would reach the journal but not seekAt, and the row would fail.
      const std::size_t before = journal.entries.size();
      vorna::VideoKeyEvent event;
      event.type = step.type;
      event.repeat = step.repeat;
      emit(std::string(step.key), event);
      for (std::size_t i = before; i < journal.entries.size(); ++i) {
        if (journal.entries[i].starts_with("seekTo")) seekAt.push_back(step.atMs);
      }
    }
    // Runs before the expectations, so that calls made during it are still compared.
    app_test::FakeDesktopHost::spin();
    pump();
    EXPECT_THAT(journal.entries, ElementsAreArray(row.calls));
    EXPECT_THAT(seekAt, ElementsAreArray(row.seekAtMs));
    // Each seek is told to the parts that follow seeks.
    std::vector<std::string> seeks;
    std::copy_if(row.calls.begin(), row.calls.end(), std::back_inserter(seeks),
                 [](const std::string& call) { return call.starts_with("seekTo"); });
    EXPECT_THAT(listener.heard, ElementsAreArray(seeks));
    vorna::videoManager().removeObserver(&listener);
    EXPECT_THAT(stats(), ElementsAreArray(row.stats));
    if (row.toast) {
      EXPECT_NE(vorna::Toast::entry(), nullptr);
      EXPECT_EQ(vorna::Toast::message(), *row.toast);
      if (row.toastType) {
        EXPECT_EQ(vorna::Toast::type(), row.toastType);
      }
    } else {
      EXPECT_EQ(vorna::Toast::entry(), nullptr) << vorna::Toast::message().toStdString();
    }
    // -1 means that no held seek is remembered. Each row ends with a release or never held an
    // arrow, so both marks must be back at -1.
    EXPECT_EQ(keyboard->lastForwardSeek(), -1);
    EXPECT_EQ(keyboard->lastBackwardSeek(), -1);
    EXPECT_EQ(keyboard->repeatInterval(), row.repeatInterval.value_or(166));
  }
}

TEST_F(KeyboardManagerTest, ClaimsItsSevenKeysOnly) {
  vorna::KeyController keyboard;
  // The one place the tests spell the key set out: the other tests take the
  // controller's own table.
  const std::string_view seven[] = {keys::kArrowUp, keys::kArrowDown, keys::kArrowLeft,
                                    keys::kArrowRight, keys::kSpace, keys::kEscape, keys::kEnter};
  // The order of the table is free, but a missing or an extra key fails.
  EXPECT_THAT(vorna::KeyController::keyIds(), testing::UnorderedElementsAreArray(seven));
  for (auto id : seven) {
    EXPECT_TRUE(keyboard.interceptHanlde(std::string(id))) << id;
  }
  EXPECT_FALSE(keyboard.interceptHanlde("65"));
  EXPECT_FALSE(keyboard.interceptHanlde(""));
}

TEST_F(KeyboardManagerTest, AKeyUpWhilePausedLeavesTheHeldSeekForTheNextRelease) {
  showApp();
  vorna::Toast::setContext(app->navigator());
  auto keyboard = std::make_shared<vorna::KeyController>();
  keyboard->initialize();
  keyboard->initialize();  // a second call registers nothing more
  // The held seek goes from second 20 to 25, the one call expected at the end.
  player().position = 20'000;
  vorna::VideoKeyEvent repeat;
  // The type keeps its default, which the controller takes as a key-down, since this event seeks
  // at once.
  repeat.repeat = true;
  emit(std::string(keys::kArrowRight), repeat);
  EXPECT_NE(keyboard->lastForwardSeek(), -1);
  vorna::UpdateVideoStateAction paused;
  paused.isPlaying = false;
  store().dispatch(paused);
  vorna::VideoKeyEvent up;
  up.type = KeyEventType::up;
  emit(std::string(keys::kArrowRight), up);
  // The release was ignored while paused, so the mark of the held seek is still set.
  EXPECT_NE(keyboard->lastForwardSeek(), -1);
  vorna::UpdateVideoStateAction playing;
  playing.isPlaying = true;
  store().dispatch(playing);
  // Now the release is handled: it clears the mark, and because a held seek came before it, it
  // does not seek as a tap would.
  emit(std::string(keys::kArrowRight), up);
  EXPECT_EQ(keyboard->lastForwardSeek(), -1);
  // One seek in all: the held one; neither release added its own.
  EXPECT_THAT(journal.entries, ElementsAre("seekTo(25)"));
}

}  // namespace
