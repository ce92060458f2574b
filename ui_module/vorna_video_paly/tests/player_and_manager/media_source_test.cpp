/*
 * Builds media descriptions from JSON maps and checks the defaults, the conversion of each kind of
 * key and the errors for wrong types. It then compares descriptions with each other and prints
 * them as text. Each test goes through MediaSource::fromMap, and no state is shared between tests.
 */
#include "vorna_video_paly/media_source.h"

#include <gtest/gtest.h>

#include "vorna_video_paly/utils/json_value.h"

namespace {

using vorna::Json;
using vorna::MediaSource;

TEST(MediaSourceTest, EmptyMapGivesTheDefaults) {
  MediaSource s = MediaSource::fromMap(Json::object());
  EXPECT_FALSE(s.isAudio);
  EXPECT_TRUE(s.playAuto);
  EXPECT_EQ(s.position, "0");
  EXPECT_EQ(s.audioMode, "normal");
  EXPECT_FALSE(s.cloudPos);
  EXPECT_FALSE(s.isSharePreview);
  for (const auto* text : {&s.source, &s.fidToken, &s.stoken, &s.pwdId, &s.seriesId, &s.courseId,
                           &s.noteId, &s.fileName}) {
    EXPECT_EQ(*text, "");
  }
  // These keys stay nullopt when absent, unlike the group above, which becomes empty text.
  for (const auto* none : {&s.playerId, &s.type, &s.subType, &s.from, &s.fid, &s.filePath,
                           &s.sourceLang, &s.translateLang}) {
    EXPECT_EQ(*none, std::nullopt);
  }
  EXPECT_EQ(s.videoFromType, vorna::VideoFromType::main);
  EXPECT_FALSE(s.isLocalVideo());
}

// A flag is on only for the exact lower-case text "true". A JSON boolean true gives false here,
// without an error.
TEST(MediaSourceTest, OnlyTheTextTrueIsTrue) {
  struct Case {
    Json value;
    bool playAuto;
  };
  for (const auto& c : {Case{"true", true}, Case{"false", false}, Case{"0", false},
                        Case{"TRUE", false}, Case{true, false}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(MediaSource::fromMap({{"playAuto", c.value}}).playAuto, c.playAuto);
    EXPECT_EQ(MediaSource::fromMap({{"isSharePreview", c.value}}).isSharePreview, c.playAuto);
  }
}

// The optional second argument overrides the action in both directions.
TEST(MediaSourceTest, AudioModeFromActionUnlessNamed) {
  EXPECT_TRUE(MediaSource::fromMap({{"action", "audio"}}).isAudio);
  EXPECT_FALSE(MediaSource::fromMap({{"action", "video"}}).isAudio);
  EXPECT_TRUE(MediaSource::fromMap({{"action", "video"}}, true).isAudio);
  EXPECT_FALSE(MediaSource::fromMap({{"action", "audio"}}, false).isAudio);
}

// Numbers are accepted for these ids and turned into text, 12 into "12" and 3.5 into "3.5".
TEST(MediaSourceTest, IdsTakeTheTextFormOfAnyValue) {
  MediaSource s = MediaSource::fromMap({{"seriesId", 12}, {"course_id", "c7"}, {"noteId", 3.5}});
  EXPECT_EQ(s.seriesId, "12");
  EXPECT_EQ(s.courseId, "c7");
  EXPECT_EQ(s.noteId, "3.5");
}

// These keys are strict: the number 42 throws, where an id key would convert it.
TEST(MediaSourceTest, NonTextInATextKeyFails) {
  for (const char* key : {"fid", "position", "playerId", "playAuto", "action", "source"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(MediaSource::fromMap({{key, 42}}), vorna::MediaSourceError);
  }
  EXPECT_THROW(MediaSource::fromMap(Json::array()), vorna::MediaSourceError);
  // null counts as absent.
  EXPECT_EQ(MediaSource::fromMap({{"fid", nullptr}}).fid, std::nullopt);
}

// Position, player, stoken and series may differ and it is still the same media. The last four
// cases each change a field that counts.
TEST(MediaSourceTest, SameMediaComparesOnlyTheMediaFields) {
  const Json base{{"fid", "f1"}, {"position", "10"}, {"playerId", "p1"}, {"pwdId", "s1"}};
  MediaSource a = MediaSource::fromMap(base);
  struct Case {
    const char* key;
    Json value;
    bool same;
  };
  for (const auto& c :
       {Case{"position", "99", true}, Case{"playerId", "p2", true}, Case{"stoken", "t", true},
        Case{"seriesId", "9", true}, Case{"pwdId", "s2", false}, Case{"type", "t", false},
        Case{"audioMode", "simple", false}, Case{"action", "audio", false}}) {
    SCOPED_TRACE(c.key);
    Json changed = base;
    changed[c.key] = c.value;
    EXPECT_EQ(a.sameMediaSource(MediaSource::fromMap(changed)), c.same);
  }
}

// A parsed map without a source holds empty text, which does not equal nullopt.
TEST(MediaSourceTest, EmptySourceDiffersFromNoSource) {
  MediaSource fromMessage = MediaSource::fromMap({{"fid", "f1"}});
  MediaSource built = fromMessage;
  built.source = std::nullopt;
  EXPECT_FALSE(fromMessage.sameMediaSource(built));
}

TEST(MediaSourceTest, ToStringWritesNullForNone) {
  MediaSource s = MediaSource::fromMap({{"seriesId", 5}});
  // The absent fid prints as null, while the empty file name leaves two spaces in a row.
  EXPECT_EQ(s.toString(), "null  0 5 VideoFromType.main");
  s.fid = "f9";
  s.fileName = std::nullopt;
  s.videoFromType = vorna::VideoFromType::nextDialogPlay;
  EXPECT_EQ(s.toString(), "f9 null 0 5 VideoFromType.nextDialogPlay");
}

}  // namespace
