// Statistic events as the desktop application receives them.
#include "vorna_video_paly/stat/stat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_test_base.h"
#include "vorna_video_paly/stat/player_stat.h"

namespace {

using app_test::keysOf;
using ::testing::ElementsAre;
using vorna::EventId;
using vorna::Json;
using vorna::JsonMap;
using vorna::PlayerStat;
using vorna::Stat;

// Reports go out through the process-wide videoStat() and are checked at the far end, on the
// fixture's host, so a test sees the finished request with its event name and body rather than the
// call that caused it.
class StatTest : public app_test::BridgeTestBase {
 protected:
  // The statistic requests the desktop application received so far.
  std::vector<app_test::FakeDesktopHost::Message> statRequests() {
    // Spinning comes before the read so that requests still on their way reach the host first;
    // read without it, the list could come up short.
    app_test::FakeDesktopHost::spin();
    std::vector<app_test::FakeDesktopHost::Message> found;
    for (const auto& message : host.messagesOf("base_req")) {
      // With a start position of 0, rfind can match only at the very beginning, so this is a
      // prefix test. "fact.click" passes, and base_req messages for other purposes are left out of
      // the counts below.
      if (message.event().rfind("fact.", 0) == 0) found.push_back(message);
    }
    return found;
  }
};

TEST_F(StatTest, WithoutBizArgsOnlyThePublicParametersAndTheSpotAreSent) {
  vorna::videoStat().report(PlayerStat::playerPip);
  auto sent = statRequests();
  // ASSERT rather than EXPECT, because sent[0] is read next and an empty list would be indexed out
  // of range.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event(), "fact.click");
  const Json& body = sent[0].data();
  EXPECT_EQ(body.at("arg1"), "player_pip");
  // The dumped text pins the order of the keys as well as their values: the three public
  // parameters come first, then the spot's c and d.
  EXPECT_EQ(body.at("data").dump(),
            R"({"b_type":3,"b_stype":301,"b_module":8,"c":"player","d":"pip"})");
}

TEST_F(StatTest, BizArgsReplaceThePublicParametersInPlaceButNeverTheSpot) {
  // The map aims at both sides at once: b_type is a public parameter and may be overridden, c
  // belongs to the spot and may not, and speed_select is new.
  vorna::videoStat().report(PlayerStat::nextPart,
                            JsonMap{{"c", "x"}, {"b_type", 9}, {"speed_select", "1.5"}});
  vorna::videoStat().report(PlayerStat::clickVideoSpeed, JsonMap{{"speed_select", "2.0"}});
  auto sent = statRequests();
  ASSERT_EQ(sent.size(), 2u);
  const Json& first = sent[0].data().at("data");
  // The key order shows the steps of the merge. b_type takes the value 9 but stays in front. c
  // enters with the caller's map, so the later write of "player" changes its value and leaves it
  // ahead of speed_select, while d is first added by the spot and lands at the end.
  EXPECT_THAT(keysOf(first),
              ElementsAre("b_type", "b_stype", "b_module", "c", "speed_select", "d"));
  EXPECT_EQ(first.at("b_type"), 9);
  EXPECT_EQ(first.at("c"), "player");
  EXPECT_EQ(first.at("d"), "next_part");
  // The example of the speed panel.
  EXPECT_EQ(sent[1].event(), "fact.click");
  EXPECT_EQ(sent[1].data().at("arg1"), "player_speed_panel_click");
  // This map has no c of its own, so both c and d are added after speed_select, unlike in the
  // first request.
  EXPECT_EQ(sent[1].data().at("data").dump(),
            R"({"b_type":3,"b_stype":301,"b_module":8,"speed_select":"2.0","c":"player",)"
            R"("d":"speed_panel_click"})");
}

TEST_F(StatTest, TheKindPicksTheRequest) {
  vorna::videoStat().report(PlayerStat::startDown, JsonMap{{"size", 12}});
  vorna::videoStat().report(PlayerStat::finishDown);
  vorna::videoStat().report(PlayerStat::exposQuality);
  auto sent = statRequests();
  ASSERT_EQ(sent.size(), 3u);
  // The two download records share the kind and the spot, so the loop checks what they have in
  // common and arg1 alone tells start from finish further down.
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].event(), "fact.others");
    EXPECT_THAT(keysOf(sent[i].data()), ElementsAre("eventId", "arg1", "data"));
    // The id is sent as text, not as a number; a JSON number 19999 would not compare equal here.
    EXPECT_EQ(sent[i].data().at("eventId"), "19999");
    EXPECT_EQ(sent[i].data().at("data").at("c"), "function");
    EXPECT_EQ(sent[i].data().at("data").at("d"), "download");
  }
  EXPECT_EQ(sent[0].data().at("arg1"), "download_stat_start");
  // A number from the caller's map stays a number in the body.
  EXPECT_EQ(sent[0].data().at("data").at("size"), 12);
  EXPECT_EQ(sent[1].data().at("arg1"), "finish_download");
  EXPECT_EQ(sent[2].event(), "fact.exposure");
  EXPECT_EQ(sent[2].data().at("arg1"), "player_quality_panel");
}

TEST(PlayerStatTest, EveryRecordOfTheTable) {
  struct Case {
    Stat stat;
    const char* name;
    const char* c;
    const char* d;
    EventId kind;
  };
  // In these rows the name is c and d joined by an underscore, except for startDown and
  // finishDown, which share function/download with clickDown. The name is therefore listed in full
  // rather than built from the other two columns.
  const Case cases[] = {
      {PlayerStat::playerStart, "player_start", "player", "start", EventId::custom19999},
      {PlayerStat::playerEnd, "player_end", "player", "end", EventId::custom19999},
      {PlayerStat::nextPart, "player_next_part", "player", "next_part", EventId::click},
      {PlayerStat::switchVideo, "player_selectvideo_panel_switch", "player",
       "selectvideo_panel_switch", EventId::click},
      {PlayerStat::exposSelectvideo, "player_selectvideo_panel", "player", "selectvideo_panel",
       EventId::exposure},
      {PlayerStat::selectvideo, "player_selectvideo", "player", "selectvideo", EventId::click},
      {PlayerStat::autoplay, "player_set_autoplay", "player", "set_autoplay", EventId::click},
      {PlayerStat::playerPip, "player_pip", "player", "pip", EventId::click},
      {PlayerStat::exposVideoSpeed, "player_speed_panel", "player", "speed_panel",
       EventId::exposure},
      {PlayerStat::videoSpeed, "player_speed", "player", "speed", EventId::click},
      {PlayerStat::clickVideoSpeed, "player_speed_panel_click", "player", "speed_panel_click",
       EventId::click},
      {PlayerStat::playerVolume, "player_volume", "player", "volume", EventId::click},
      {PlayerStat::exposQuality, "player_quality_panel", "player", "quality_panel",
       EventId::exposure},
      {PlayerStat::quality, "player_quality", "player", "quality", EventId::click},
      {PlayerStat::clickqQuality, "player_quality_panel_click", "player", "quality_panel_click",
       EventId::click},
      {PlayerStat::playerFullScreen, "player_full_screen", "player", "full_screen", EventId::click},
      {PlayerStat::clickDown, "function_download", "function", "download", EventId::click},
      {PlayerStat::startDown, "download_stat_start", "function", "download", EventId::custom19999},
      {PlayerStat::finishDown, "finish_download", "function", "download", EventId::custom19999},
  };
  // The loop would still pass with a row dropped from the table, so the count is checked on its
  // own. A record added to PlayerStat needs a row here and a higher count.
  EXPECT_EQ(std::size(cases), 19u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stat.eventName, c.name);
    EXPECT_EQ(c.stat.c, c.c);
    EXPECT_EQ(c.stat.d, c.d);
    EXPECT_EQ(c.stat.eventId, c.kind);
  }
}

TEST(PlayerStatTest, TextForms) {
  EXPECT_EQ(vorna::toString(EventId::custom19999), "EventId.custom19999");
  // The text form names d after "spmd" and has no field for c.
  EXPECT_EQ(vorna::toString(PlayerStat::videoSpeed),
            "player_speed:arg1 spmd:speed event:EventId.click extra:null");
  // A default-constructed value already yields the three parameters that open each click body
  // checked above.
  EXPECT_EQ(Json(vorna::VideoStatPublicParams{}.json()).dump(),
            R"({"b_type":3,"b_stype":301,"b_module":8})");
}

}  // namespace
