// What the store's play data becomes for each source and answer of a
// play-information load, applied through the store's own reducer.
#include "vorna_video_paly/store/effects/play_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorna_video_paly/store/store.h"

namespace {

using vorna::PlayAnswer;
using vorna::PlayDataSource;

// The resolution is the only field set; the checks go by the length of a list, so the entries need
// nothing more.
vorna::VideoList entryOf(const std::string& resolution) {
  vorna::VideoList entry;
  entry._resolution = resolution;
  return entry;
}

// The cookie serves as a mark of origin: "old" or "new" in playData later tells whose answer the
// store holds.
vorna::V2PlayData answerWithCookie(const std::string& cookie) {
  vorna::V2PlayData data;
  data.setCookie = cookie;
  data.videoList = std::vector<vorna::VideoList>{entryOf("high"), entryOf("low")};
  return data;
}

// The store as the last cloud video left it.
vorna::AppState lastVideosState() {
  // Each value here differs from its counterpart in newContent(): one entry against two, index 0
  // against 1, position 30 against 7. A field that was wrongly kept or replaced therefore shows
  // up.
  vorna::AppState state;
  state.video.data = std::vector<vorna::VideoList>{entryOf("normal")};
  state.video.defaultIdx = 0;
  state.video.lastPlayTime = 30;
  state.video.playCookies = "old=1";
  state.video.playData = answerWithCookie("old");
  return state;
}

// What an answer carries: the new video's two resolutions, the second one
// chosen, a resume position and its cookies.
vorna::PlayDataContent newContent(bool cloud) {
  vorna::PlayDataContent content;
  content.data = std::vector<vorna::VideoList>{entryOf("high"), entryOf("low")};
  content.defaultIdx = 1;
  content.lastPlayTime = 7;
  content.playCookies = "new=1";
  // Only a cloud answer brings play data of its own. For a share preview or a local file the field
  // stays unset, and the store's play data is expected to remain as it is.
  if (cloud) content.answerData = answerWithCookie("new");
  return content;
}

// What should become of video.playData: still the last video's, unset, or the new answer's.
enum class Data { kept, cleared, replaced };
// Covers the resolution list together with its index, resume position and cookies, which change as
// one. There is no cleared state, since no row empties the list.
enum class List { kept, replaced };

// One load, described by its source, answer, superseded flag and content, with the two results
// expected in the store. The expectations are separate because the two can part: a timed-out poll
// replaces the list but keeps the play data.
struct Row {
  const char* name;
  PlayDataSource source;
  PlayAnswer answer;
  bool superseded;
  bool withContent;
  Data data;
  List list;
};

TEST(PlayDataTest, EachSourceAndAnswerLeavesTheStoresPlayDataAsItsRuleSays) {
  const Row rows[] = {
      {"a reload of the same cloud file keeps its play data until the answer",
       PlayDataSource::cloudFile, PlayAnswer::notYet, false, false, Data::kept, List::kept},
      // Another source opened after a cloud video keeps none of its preview frames.
      {"another cloud file starts without the last one's play data", PlayDataSource::otherCloudFile,
       PlayAnswer::notYet, false, false, Data::cleared, List::kept},
      {"a share preview starts without play data", PlayDataSource::sharePreview, PlayAnswer::notYet,
       false, false, Data::cleared, List::kept},
      {"a local file starts without play data", PlayDataSource::localFile, PlayAnswer::notYet,
       false, false, Data::cleared, List::kept},
      {"a final cloud answer replaces everything", PlayDataSource::cloudFile, PlayAnswer::final,
       false, true, Data::replaced, List::replaced},
      // An error envelope has no data: the last video's preview frames go with it.
      {"an error envelope leaves no play data", PlayDataSource::cloudFile,
       PlayAnswer::errorEnvelope, false, false, Data::cleared, List::kept},
      {"polling that timed out takes the resolutions and keeps the play data",
       PlayDataSource::cloudFile, PlayAnswer::timedOut, false, true, Data::kept, List::replaced},
      {"polling that timed out without data changes nothing", PlayDataSource::cloudFile,
       PlayAnswer::timedOut, false, false, Data::kept, List::kept},
      {"a cancelled load changes nothing", PlayDataSource::cloudFile, PlayAnswer::cancelled, false,
       true, Data::kept, List::kept},
      {"a failed call changes nothing", PlayDataSource::cloudFile, PlayAnswer::failed, false, false,
       Data::kept, List::kept},
      {"a superseded final answer changes nothing", PlayDataSource::cloudFile, PlayAnswer::final,
       true, true, Data::kept, List::kept},
      {"a superseded error envelope changes nothing", PlayDataSource::cloudFile,
       PlayAnswer::errorEnvelope, true, false, Data::kept, List::kept},
      {"a superseded start of another file changes nothing", PlayDataSource::otherCloudFile,
       PlayAnswer::notYet, true, false, Data::kept, List::kept},
      {"a share preview's answer brings its entry and leaves the play data",
       PlayDataSource::sharePreview, PlayAnswer::final, false, true, Data::kept, List::replaced},
      {"a local file's entry leaves the play data", PlayDataSource::localFile, PlayAnswer::final,
       false, true, Data::kept, List::replaced},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool cloud =
        row.source == PlayDataSource::cloudFile || row.source == PlayDataSource::otherCloudFile;
    std::optional<vorna::PlayDataContent> content;
    // Without content the optional stays empty, which is not the same as content with empty
    // fields. Timed-out polling appears in both forms, and the cancelled row carries content to
    // show that it is ignored.
    if (row.withContent) content = newContent(cloud);
    const vorna::AppState before = lastVideosState();
    const auto next = vorna::nextPlayData(row.source, row.answer, row.superseded, content);
    // An empty result means there is nothing to change, so the reducer is not run and the old
    // state stands. Otherwise the result goes through the store's reducer, and the checks see what
    // the store would really hold.
    const vorna::AppState after = next ? vorna::_reducer(before, *next) : before;
    const vorna::VideoState& video = after.video;

    switch (row.data) {
      case Data::kept:
        // The ASSERT guards the access through playData that follows; on failure it ends the test,
        // and the remaining rows are not run.
        ASSERT_TRUE(video.playData);
        EXPECT_EQ(video.playData->setCookie, "old");
        break;
      case Data::cleared:
        // Cleared means that the optional itself is empty, not that it holds a default value.
        EXPECT_FALSE(video.playData);
        break;
      case Data::replaced:
        ASSERT_TRUE(video.playData);
        EXPECT_EQ(video.playData->setCookie, "new");
        break;
    }
    ASSERT_TRUE(video.data);
    // The four values are checked together because the index is only valid for its own list: index
    // 1 fits the new list of two entries but would lie outside the old list of one.
    if (row.list == List::kept) {
      ASSERT_EQ(video.data->size(), 1u);
      EXPECT_EQ(video.defaultIdx, 0);
      EXPECT_EQ(video.lastPlayTime, 30);
      EXPECT_EQ(video.playCookies, "old=1");
    } else {
      ASSERT_EQ(video.data->size(), 2u);
      // The second of the new entries, "low", is the one chosen; the position and cookies come
      // from the same content.
      EXPECT_EQ(video.defaultIdx, 1);
      EXPECT_EQ(video.lastPlayTime, 7);
      EXPECT_EQ(video.playCookies, "new=1");
    }
  }
}

}  // namespace
