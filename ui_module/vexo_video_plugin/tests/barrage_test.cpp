/*
 * Tests the danmaku wall, its stored settings and the player-facing controller. Time comes from a
 * manual clock and random numbers from a scripted queue, so positions, tracks and release times
 * can be worked out by hand. The settings live in one shared manager, so the fixtures that touch
 * them reset it around their tests.
 */
#include "vexo_video_plugin/component/barrage/danmu/barrage.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "barrage_prefs.h"
#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/manual_clock.h"
#include "vexo_video_plugin/component/barrage/barrage_config.h"
#include "vexo_video_plugin/component/barrage/barrage_controller.h"
#include "vexo_video_plugin/component/barrage/barrage_keys.h"

namespace vexo {
namespace {

using vexo_test::MapPreferences;

using namespace std::chrono_literals;

// Answers the given draws in order, recording each bound; 0 once used up.
struct FixedRandom {
  // Shared pointers, because the function from source copies them: a test can refill the draws or
  // clear the bounds after the wall was built.
  std::shared_ptr<std::deque<int>> draws = std::make_shared<std::deque<int>>();
  std::shared_ptr<std::vector<int>> bounds = std::make_shared<std::vector<int>>();
  RandomInt source() const {
    return [draws = draws, bounds = bounds](int bound) {
      bounds->push_back(bound);
      if (draws->empty()) return 0;
      const int v = draws->front();
      draws->pop_front();
      return v;
    };
  }
};

Bullet item(std::string text, std::int64_t at, BarrageLevel level = BarrageLevel::normal) {
  return Bullet{std::move(text), at, level};
}

// Every wall made here works with the fixture's single controller, so tests drive the controller
// and inspect the wall. Items all measure 40 wide, which fixes the release distances used below.
class BarrageEngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<BarrageWall> wall(std::optional<double> height, int safeBottom = 0) {
    BarrageWall::Options options;
    options.controller = controller_;
    options.height = height;
    options.safeBottomHeight = safeBottom;
    options.random = random_.source();
    options.measure = [](const Bullet&) { return 40.0; };
    return std::make_unique<BarrageWall>(std::move(options));
  }

  // Declared before the scope that installs it, so it is destroyed after that scope ends.
  tulo::ManualClock clock_;
  tulo::ScopedClock scoped_{clock_};
  FixedRandom random_;
  std::shared_ptr<BarrageWallController> controller_ = std::make_shared<BarrageWallController>();
};

TEST_F(BarrageEngineTest, ItemsAreKeptByWholeMinute) {
  HashList list;
  // The minute is the time divided by 60,000 and rounded down: 59,999 is still minute 0, 60,000 is
  // minute 1 and 125,000 is minute 2. The item at 30,000 comes last here to show that sorting does
  // not depend on input order.
  list.appendByMinutes(
      {item("a", 0), item("b", 59'999), item("c", 60'000), item("d", 125'000), item("e", 30'000)});
  ASSERT_TRUE(list.hasData());
  EXPECT_EQ(list.map().size(), 3u);
  std::vector<std::string> first;
  for (const auto& b : *list.find(0)) first.push_back(b.text);
  EXPECT_EQ(first, (std::vector<std::string>{"a", "e", "b"})) << "by show time within the minute";
  EXPECT_EQ(list.find(1)->size(), 1u);
  EXPECT_EQ(list.find(2)->begin()->text, "d");
  // A minute without items gives null, not an empty set.
  EXPECT_EQ(list.find(3), nullptr);
}

TEST_F(BarrageEngineTest, AppendWhilePausedOrResetOnlyStores) {
  controller_->pause();
  controller_->append({item("a", 1000)}, 1000);
  EXPECT_EQ(controller_->value().size, 1);
  EXPECT_TRUE(controller_->value().waitingList.empty());
  // The timeline passed with the append is ignored too, not just the item.
  EXPECT_EQ(controller_->timeLine, 0);
  controller_->reset();
  EXPECT_EQ(controller_->value().size, 1) << "reset keeps the count";
  controller_->append({item("b", 1000)}, 1000);
  EXPECT_EQ(controller_->value().size, 2);
  EXPECT_EQ(controller_->value().processedSize, 0);
  EXPECT_EQ(controller_->timeLine, 0);
}

TEST_F(BarrageEngineTest, AppendWhilePlayingFiresAndMovesAnEarlierTimelineBack) {
  controller_->play(5000);
  // The item at 6000 lies after the timeline, so it is stored but not handed out.
  controller_->append({item("late", 6000)}, 4000);
  // 4000 is before what was handed out: showedTimeBefore goes to 3900 first.
  EXPECT_EQ(controller_->timeLine, 4000);
  EXPECT_EQ(controller_->value().showedTimeBefore, 3900);
  // 3950 falls after 3900 and not beyond 4000, so this append hands it out. Had showedTimeBefore
  // stayed at a later time, the item would count as past.
  controller_->append({item("due", 3950)}, 4000);
  ASSERT_EQ(controller_->value().waitingList.size(), 1u);
  EXPECT_EQ(controller_->value().waitingList[0].text, "due");
  EXPECT_EQ(controller_->value().showedTimeBefore, 4000);
  EXPECT_EQ(controller_->value().processedSize, 1);
  // Without a timeline the current one is used.
  controller_->append({item("now", 4000)});
  EXPECT_TRUE(controller_->value().waitingList.empty()) << "4000 was handed out already";
}

TEST_F(BarrageEngineTest, UpdateTimeLineFiresOnlyWhenAsked) {
  controller_->pause();
  // Appended while paused, so the item is stored without being handed out and the later checks
  // start from zero processed items.
  controller_->append({item("a", 2000)});
  controller_->play();
  controller_->updateTimeLine(2500, false);
  EXPECT_EQ(controller_->timeLine, 2500);
  EXPECT_EQ(controller_->value().processedSize, 0);
  controller_->updateTimeLine(1000, true);
  EXPECT_EQ(controller_->value().showedTimeBefore, 1000);
  controller_->updateTimeLine(2500, true);
  EXPECT_EQ(controller_->value().showedTimeBefore, 2500) << "handed out up to the new position";
  // The item at 2000 lies between the two positions yet stays unprocessed: moving the position
  // jumps over items and does not play through them.
  EXPECT_EQ(controller_->value().processedSize, 0);
}

TEST_F(BarrageEngineTest, TenTracksGiveElevenIndicesAMaskOf2047AndBoundedProbes) {
  auto w = wall(250.0);  // 10 tracks of 25
  // The height given in the options decides, not the 678 of the layout: 250 / 25 gives 10 tracks.
  // One extra index makes eleven, 0 to 10, hence eleven offsets and a mask of 2^11 - 1 = 2047.
  w->layout(800, 678);
  random_.draws->assign(11, 0);  // offsets
  controller_->play();
  controller_->append({item("a", 10)}, 10);
  ASSERT_EQ(w->totalChannels(), 10);
  EXPECT_EQ(w->channelMask(), 2047u);
  EXPECT_EQ(w->trackOffsets().size(), 11u);
  // The bounds are recorded in order of drawing: positions 0 to 10 belong to the offsets, 11 to
  // the start index and 12 to the item.
  EXPECT_EQ(random_.bounds->at(0), 3000) << "offsets in 0…2999";
  EXPECT_EQ(random_.bounds->at(11), 9) << "the start is drawn from 0…8";
  EXPECT_EQ(random_.bounds->at(12), 20) << "then the item's 0…19 draw";
  // Index 0 is taken, which sets the lowest bit.
  EXPECT_EQ(w->usedChannel(), 1u);

  // Starting at 0, ten probes reach indices 0…9 only: index 10 stays free.
  random_.draws->assign(9, 0);
  // Every start is 0, so each call steps over the indices already taken and finds the next one up.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(w->nextChannel(), i);
  random_.draws->assign({0});
  EXPECT_FALSE(w->nextChannel()) << "ten probes, then no track";
  // Bits 0 to 9 are set: 2^10 - 1 = 1023.
  EXPECT_EQ(w->usedChannel(), 1023u);
  random_.draws->assign({8});
  EXPECT_EQ(w->nextChannel(), 10) << "8, 9, then 10";
  EXPECT_EQ(w->usedChannel(), 2047u);
  // Cleared so that the check below sees only draws made by the next call.
  random_.bounds->clear();
  EXPECT_FALSE(w->nextChannel());
  EXPECT_TRUE(random_.bounds->empty()) << "a full mask draws nothing";
}

TEST_F(BarrageEngineTest, AFullWallKeepsHighItemsForTheNextFiringAndDropsOthers) {
  auto w = wall(250.0);  // indices 0…10
  w->layout(800, 678);
  // Offsets, then a start and a look per item: starts 0…8, then 8 twice.
  random_.draws->assign(11, 0);
  std::vector<Bullet> fill;
  for (int i = 0; i < 11; ++i) {
    // Starts may not exceed 8, so the last three items all start there: the first takes 8, the
    // second moves on to 9 and the third to 10. Together the eleven items fill every index.
    random_.draws->push_back(std::min(i, 8));
    random_.draws->push_back(0);
    fill.push_back(item("f" + std::to_string(i), 1 + i));
  }
  controller_->play();
  controller_->append(fill, 20);
  // A precondition for the rest: with a single free index the next item would be placed and not
  // held back.
  ASSERT_EQ(w->usedChannel(), 2047u);
  // Both items are due at 40 and find no track. Only the high one is kept, in highLevelBullets.
  controller_->append({item("high", 30, BarrageLevel::high), item("low", 31)}, 40);
  ASSERT_EQ(controller_->highLevelBullets.size(), 1u);
  EXPECT_EQ(controller_->highLevelBullets[0].text, "high");
  EXPECT_EQ(w->itemAnimations().size(), 11u) << "the ordinary item was dropped";

  // Every item moves far enough to free its track; the next firing places
  // the due item and then the waiting one.
  clock_.advance(6000ms);
  controller_->append({item("next", 50)}, 60);
  const auto& waiting = controller_->value().waitingList;
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].text, "next");
  EXPECT_EQ(waiting[1].text, "high");
  EXPECT_TRUE(controller_->highLevelBullets.empty());
  // The 11 items already on the wall plus the two placed now.
  EXPECT_EQ(w->itemAnimations().size(), 13u);
}

TEST_F(BarrageEngineTest, ATrackIsReleasedOnlyOnceItsItemMovedPastItsWidthAndMore) {
  auto w = wall(25.0);  // 1 track: indices 0 and 1
  w->layout(100, 678);  // crossing distance 200 in (14000 − offset) ms
  controller_->play();
  controller_->append({item("a", 10)}, 10);
  // One item on the wall, so the first key is its track whichever index was drawn.
  ASSERT_EQ(w->trackPositions().size(), 1u);
  const int track = w->trackPositions().begin()->first;
  // 14000 ms for 200 px at factor 1.25: 48 px need about 2688 ms.
  clock_.advance(2000ms);
  // At the rate above, 2000 ms give 200 * 2000 * 1.25 / 14,000, about 35.7, which is under 48 (40
  // * 1.2). The track must stay taken, or a following item could run into this one.
  EXPECT_LE(w->trackPositions().at(track).travelled, 48.0);
  w->releaseChannels();
  EXPECT_FALSE(w->trackPositions().at(track).released);
  clock_.advance(1000ms);
  // 3000 ms in all give about 53.6, past the limit, so the next call frees the track.
  EXPECT_GT(w->trackPositions().at(track).travelled, 48.0);
  w->releaseChannels();
  EXPECT_TRUE(w->trackPositions().at(track).released);
  EXPECT_EQ(w->usedChannel(), 0u);
}

TEST_F(BarrageEngineTest, AHeightChangeRecomputesTracksAndKeepsTheOffsets) {
  // No height in the options, so the layout's height sets the tracks: 100 / 25 = 4.
  auto w = wall(std::nullopt);
  w->layout(800, 100);
  // Four tracks need five offsets. The values all differ, so the final comparison would notice if
  // one were redrawn or moved.
  random_.draws->assign({7, 8, 9, 10, 11});
  controller_->play();
  controller_->append({item("a", 10)}, 10);
  ASSERT_EQ(w->totalChannels(), 4);
  const auto offsets = w->trackOffsets();
  w->layout(800, 200);
  EXPECT_EQ(w->totalChannels(), 4) << "recomputed at the next placement only";
  controller_->append({item("b", 20)}, 20);
  EXPECT_EQ(w->totalChannels(), 8);
  // Eight tracks bring nine new offsets, added behind the first five, for 14 in total. The old
  // ones keep their places.
  ASSERT_EQ(w->trackOffsets().size(), offsets.size() + 9);
  EXPECT_TRUE(std::equal(offsets.begin(), offsets.end(), w->trackOffsets().begin()));
}

TEST_F(BarrageEngineTest, ResetStopsMovesFreesAndClearsAfterTheFrame) {
  auto w = wall(100.0);
  w->layout(800, 678);
  controller_->play();
  controller_->append({item("a", 10), item("b", 12)}, 20);
  ASSERT_EQ(w->itemAnimations().size(), 2u);
  clock_.advance(100ms);
  controller_->reset();
  // Tracks are freed at once, while the stopped items stay listed until the clock moves.
  EXPECT_EQ(w->usedChannel(), 0u);
  EXPECT_EQ(controller_->timeLine, 0);
  EXPECT_EQ(controller_->value().size, 2);
  EXPECT_FALSE(controller_->tickActive());
  for (const auto& a : w->itemAnimations()) EXPECT_FALSE(a.running);
  EXPECT_EQ(w->itemAnimations().size(), 2u) << "cleared after the frame";
  // One millisecond is enough to run the clearing left for after the frame.
  clock_.advance(1ms);
  EXPECT_TRUE(w->itemAnimations().empty());
}

TEST_F(BarrageEngineTest, ADisabledWallIgnoresNewValues) {
  auto w = wall(100.0);
  w->layout(800, 678);
  controller_->disable();
  controller_->play();
  controller_->append({item("a", 10)}, 10);
  EXPECT_TRUE(w->itemAnimations().empty());
  // No value at all, unlike a count of 0: the tracks are worked out at a placement, and none took
  // place.
  EXPECT_FALSE(w->totalChannels());
  controller_->enable();
  // Sends a new value to the wall, now enabled again, but with nothing waiting to be placed.
  controller_->updateSpeed(2.0);
  EXPECT_TRUE(w->itemAnimations().empty()) << "a value without waiting items does nothing";
}

TEST_F(BarrageEngineTest, ANegativeSafeHeightGivesNoTrack) {
  // 40 - 84 is below zero, and the track count is expected to stop at 0 and not go negative.
  auto w = wall(40.0, 84);
  w->layout(800, 678);
  controller_->play();
  controller_->append({item("high", 10, BarrageLevel::high), item("low", 11)}, 20);
  EXPECT_EQ(w->totalChannels(), 0);
  EXPECT_TRUE(w->itemAnimations().empty());
  // No track at all is treated like a full wall: the high item waits and the ordinary one is
  // dropped.
  ASSERT_EQ(controller_->highLevelBullets.size(), 1u);
}

class BarrageSettingsTest : public ::testing::Test {
 protected:
  void load(std::shared_ptr<MapPreferences> prefs) {
    setBarragePreferences(prefs);
    // Reloading inside the zone sends a failure to errors_ as text, so tests can count it.
    zone_.run([] { BarrageConfigManager::getInstance().reload(); });
  }
  void TearDown() override {
    // The manager is shared by the whole process; without this reset the next test would see these
    // preferences.
    setBarragePreferences(nullptr);
    BarrageConfigManager::getInstance().reload();
  }
  // Declared before the zone, whose handler writes to it, so it is destroyed after the zone.
  std::vector<std::string> errors_;
  tulo::ErrorZone zone_{
      [this](std::exception_ptr e) { errors_.push_back(tulo::describeException(e)); }};
};

TEST_F(BarrageSettingsTest, EmptyPreferencesGiveTheDefaultsAndTheDanmakuIsOn) {
  load(std::make_shared<MapPreferences>());
  const auto& m = BarrageConfigManager::getInstance();
  EXPECT_EQ(m.remember, true);
  EXPECT_EQ(m.barrageSwitch, true);
  EXPECT_EQ(m.showConfig, BarrageShowConfig::makeDefault());
  // The player's own switch is false, yet the danmaku is on: while remembering, the stored switch
  // decides.
  EXPECT_TRUE(BarrageController(BarrageConfig{false, 25}).isBarrageEnable());
}

TEST_F(BarrageSettingsTest, NotRememberingFollowsThePlayersSwitch) {
  auto prefs = std::make_shared<MapPreferences>();
  prefs->bools[barrage_keys::kRemember] = false;
  load(prefs);
  EXPECT_FALSE(BarrageController(BarrageConfig{false, 25}).isBarrageEnable());
  // A switch that was not given counts as off.
  EXPECT_FALSE(BarrageController(BarrageConfig{std::nullopt, 25}).isBarrageEnable());
  EXPECT_TRUE(BarrageController(BarrageConfig{true, 25}).isBarrageEnable());
}

TEST_F(BarrageSettingsTest, AStoredConfigurationIsReadAndACorruptOneReachesTheGuardOnce) {
  auto prefs = std::make_shared<MapPreferences>();
  // Whole numbers are used on purpose: they must be read as the real values 1.0, 20.0 and 2.0.
  prefs->strings[barrage_keys::kConfig] =
      R"({"alpha": 1, "fontSize": 20, "areaRatio": 1, "speed": 2})";
  load(prefs);
  EXPECT_EQ(BarrageConfigManager::getInstance().showConfig,
            (BarrageShowConfig{1.0, 20.0, 1.0, 2.0}));
  EXPECT_TRUE(errors_.empty());

  // Three different failures: valid JSON of the wrong shape, a field of the wrong type, and text
  // that does not parse.
  for (const char* corrupt : {"[1, 2]", "{\"alpha\": \"high\"}", "not json"}) {
    SCOPED_TRACE(corrupt);
    // Emptied on each round, so the count of one applies to that text alone.
    errors_.clear();
    prefs->strings[barrage_keys::kConfig] = corrupt;
    // Differs from the default of true, so the check below can tell a switch that was read from
    // one that was never reached.
    prefs->bools[barrage_keys::kSwitch] = false;
    load(prefs);
    EXPECT_EQ(errors_.size(), 1u);
    // The configuration is left empty; it neither falls back to the defaults nor keeps the one
    // loaded before.
    EXPECT_FALSE(BarrageConfigManager::getInstance().showConfig);
    EXPECT_EQ(BarrageConfigManager::getInstance().barrageSwitch, false)
        << "read before the failure";
  }
}

TEST(BarrageShowConfigTest, JsonTextEqualityAndHash) {
  const auto d = BarrageShowConfig::makeDefault();
  // Comparing the text also fixes the order of the keys and the fraction in 16.0.
  EXPECT_EQ(d.toJson().dump(), R"({"alpha":0.85,"fontSize":16.0,"areaRatio":0.4,"speed":1.0})");
  EXPECT_EQ(d.toString(),
            "BarrageShowConfig{alpha: 0.85, fontSize: 16.0, areaRatio: 0.4, speed: 1.0}");
  // Fields that are not in the JSON stay empty and do not take default values.
  EXPECT_EQ(BarrageShowConfig::fromJson(nlohmann::json::parse(R"({"alpha": 1})")),
            (BarrageShowConfig{1.0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(d.hash(), BarrageShowConfig::makeDefault().hash());
  EXPECT_NE(d, (BarrageShowConfig{0.5, 16.0, 0.4, 1.0}));
}

// Clears the shared configuration before each test, so a controller starts without stored settings
// unless the test loads some.
class BarrageControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setBarragePreferences(nullptr);
    BarrageConfigManager::getInstance().reload();
  }
  tulo::ManualClock clock_;
  tulo::ScopedClock scoped_{clock_};
};

TEST_F(BarrageControllerTest, TheLastAttachedViewIsAnnounced) {
  BarrageController c(BarrageConfig{false, 25});
  std::vector<std::pair<std::string, std::int64_t>> seenByA;
  // Attached before the subscription, so this announcement is not among the recorded ones.
  c.attachController(1);
  auto sub = c.on(
      [&](const BarrageEvent& e) { seenByA.emplace_back(e.barrageEventId, *e.attachHashCode); });
  c.attachController(2);
  c.detachController(2);
  // The second entry comes from detaching 2: view 1 is then the last one attached and is announced
  // again under the same event name.
  EXPECT_EQ(seenByA, (std::vector<std::pair<std::string, std::int64_t>>{{"attachController", 2},
                                                                        {"attachController", 1}}));
  seenByA.clear();
  c.detachController(1);
  EXPECT_TRUE(seenByA.empty()) << "the last detach sends nothing";
  EXPECT_TRUE(c.attachedViews().empty());
}

TEST_F(BarrageControllerTest, PlaySpeedTimesTheConfiguredSpeed) {
  BarrageController c(BarrageConfig{false, 25});
  c.setPlaySpeed(2);
  EXPECT_DOUBLE_EQ(c.barrageWallController()->value().factor, 2.0) << "no configuration yet";
  auto prefs = std::make_shared<MapPreferences>();
  prefs->strings[barrage_keys::kConfig] = R"({"speed": 1.5})";
  setBarragePreferences(prefs);
  BarrageConfigManager::getInstance().reload();
  // A second controller, built after the reload so that it works with the stored speed.
  BarrageController configured(BarrageConfig{false, 25});
  configured.setPlaySpeed(2);
  // 2 * 1.5 = 3.0 reaches the wall, while the state keeps the play speed of 2 alone.
  EXPECT_DOUBLE_EQ(configured.barrageWallController()->value().factor, 3.0);
  EXPECT_DOUBLE_EQ(configured.state().speed, 2.0);
}

TEST_F(BarrageControllerTest, SeekFiresOnlyWhilePlayingAndTimelineUpdatesTheModelOnly) {
  BarrageController c(BarrageConfig{false, 25});
  auto wall = c.barrageWallController();
  wall->pause();
  // Appended while paused, so both items are stored and neither is handed out before the seeks.
  wall->append({item("a", 61'000), item("b", 62'000)});
  wall->play();
  EXPECT_TRUE(c.canPlay());

  // With false the position is recorded and the wall's timeline moves, but nothing is handed out.
  c.handleSeek(61'500, false);
  EXPECT_EQ(c.state().seekPos, 61'500);
  EXPECT_EQ(c.state().needPlay, false);
  EXPECT_EQ(wall->timeLine, 61'500);
  EXPECT_EQ(wall->value().processedSize, 0);

  // A seek while playing fires at the new position: what is handed out
  // there is the high-level item that waits for a track.
  wall->highLevelBullets.push_back(item("waiting", 1, BarrageLevel::high));
  c.handleSeek(62'000, true);
  EXPECT_EQ(wall->value().showedTimeBefore, 62'000);
  // Only the waiting item appears; the stored one at exactly 62,000 is not part of this firing.
  ASSERT_EQ(wall->value().waitingList.size(), 1u);
  EXPECT_EQ(wall->value().waitingList[0].text, "waiting");

  c.updateTimeLine(90'000, 120);
  EXPECT_EQ(c.state().timeLine, 90'000);
  EXPECT_EQ(c.state().duration, 120);
  // Still the position of the last seek: this update changes the controller's state and leaves the
  // wall alone.
  EXPECT_EQ(wall->timeLine, 62'000);
}

TEST_F(BarrageControllerTest, NothingAppendedCannotPlayAndAlphaIsAnnounced) {
  BarrageController c(BarrageConfig{false, 25});
  // Unlike the seek test, no item was ever appended here.
  EXPECT_FALSE(c.canPlay());
  std::optional<double> alpha;
  auto sub = c.on([&](const BarrageEvent& e) {
    if (e.barrageEventId == "changeAlpha") alpha = e.model->alpha;
  });
  c.changeAlpha(0.5);
  EXPECT_EQ(alpha, 0.5);
  sub.pause();
  c.changeAlpha(1.0);
  EXPECT_EQ(alpha, 0.5) << "paused";
  sub.resume();
  sub.cancel();
  c.changeAlpha(0.7);
  // Neither the 1.0 sent during the pause nor this 0.7 arrived, so resuming did not deliver the
  // missed change.
  EXPECT_EQ(alpha, 0.5) << "cancelled";
  c.pauseBarrage();
  EXPECT_EQ(c.state().barrageStatus, BarrageStatus::pause);
  // The controller's state and the wall's notifier are separate records of the status, so a pause
  // must reach both.
  EXPECT_EQ(c.barrageWallController()->statusNotifier().value(), InnerBarrageStatus::pause);
  c.playBarrage();
  EXPECT_EQ(c.state().barrageStatus, BarrageStatus::play);
  c.resetBarrage();
  EXPECT_EQ(c.barrageWallController()->statusNotifier().value(), InnerBarrageStatus::reset);
}

}  // namespace
}  // namespace vexo
