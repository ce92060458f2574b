/*
 * Checks how the model types for playback, files and audio read the JSON of the cloud service and
 * write it back. Most tests parse a literal or a fixture file, pass it to a type's fromJson and
 * look at the fields, the written JSON or the error. The common thread is which keys may be
 * absent, which values are refused and when writing is impossible. No test shares state with
 * another.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/model/audio_list_data.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/model/clarity_preview_data.h"
#include "vorna_video_paly/model/cloud_video_const.h"
#include "vorna_video_paly/model/file_info_data.h"

namespace vorna {
namespace {

// A file that cannot be read leaves the text empty, and parsing that throws, so a wrong fixture
// name ends the test instead of passing as an empty document.
Json fixture(const std::string& name) {
  std::ifstream file(std::string(FAKE_CLOUD_FIXTURES) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

// Gives the keys in the order of the object itself, which is what the comparisons of key order
// rest on.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// An empty video_list is kept as an empty list, while a missing one leaves the field unset.
// metaData and lastPlayInfo are filled in even when their keys are absent, so they can be read
// without a check.
TEST(ClarityDataTest, AbsentKeysLeaveFieldsEmptyAndLenientOnesAreAlwaysSet) {
  const auto withList = ClarityData::fromJson(Json::parse(R"({"data": {"video_list": []}})"));
  ASSERT_TRUE(withList.data && withList.data->videoList);
  EXPECT_TRUE(withList.data->videoList->empty());
  const auto without = ClarityData::fromJson(Json::parse(R"({"data": {}})"));
  EXPECT_FALSE(without.data->videoList);
  EXPECT_EQ(without.metaData->tq_gap(), 0);
  EXPECT_EQ(without.data->lastPlayInfo->time, 0);

  const auto noSprites =
      ClarityData::fromJson(Json::parse(R"({"data": {"seek_preview_data": {}}})"));
  EXPECT_FALSE(noSprites.data->seekPreviewData);
  // A frame count of 0 is enough for the preview data to exist, with an empty sprite list; the
  // empty object above counts as none.
  const auto zeroFrames = ClarityData::fromJson(
      Json::parse(R"({"data": {"seek_preview_data": {"total_frame_count": 0}}})"));
  ASSERT_TRUE(zeroFrames.data->seekPreviewData);
  EXPECT_EQ(zeroFrames.data->seekPreviewData->totalFrameCount, 0);
  EXPECT_EQ(zeroFrames.data->seekPreviewData->previewSpriteInfos,
            std::vector<PreviewSpriteInfos>{});

  EXPECT_EQ(
      ClarityData::fromJson(Json::parse(R"({"metadata": {"tq_gap": "5"}})")).metaData->tq_gap(), 5);
  EXPECT_EQ(ClarityData::fromJson(Json::parse(R"({"metadata": [1]})")).metaData->tq_gap(), 0);
}

TEST(ClarityDataTest, WronglyTypedValuesFailTheDecoding) {
  const char* cases[] = {
      R"({"data": {"video_list": [{"video_info": {"audio": {"bitrate": 32}}}]}})",
      R"({"data": {"video_list": [{"video_info": {"width": "1080"}}]}})",
      R"({"data": {"seek_preview_data": {"preview_sprite_infos": [{"url": "u"}]}}})",
      R"({"data": {"video_list": [{"accessable": 1}]}})",
      R"({"code": 0.5})",
      R"({"data": {"video_list": {}}})",
      R"([])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ClarityData::fromJson(Json::parse(text)), JsonTypeError);
  }
  // The counterpart of the first two cases: bitrate passes as 32.0 where 32 fails, and width takes
  // a fraction where a string fails. For bitrate the way the number is written counts, not just
  // its value.
  EXPECT_NO_THROW(ClarityData::fromJson(Json::parse(
      R"({"data": {"video_list": [{"video_info": {"audio": {"bitrate": 32.0}, "width": 1.5}}]}})")));
}

TEST(ClarityDataTest, WritingRoundTripsKeepKeyOrderAndNumberKinds) {
  const Json source = fixture("play.json");
  const ClarityData decoded = ClarityData::fromJson(source);
  const Json written = decoded.toJson();
  EXPECT_EQ(keysOf(written),
            (std::vector<std::string>{"status", "code", "message", "timestamp", "data"}));
  EXPECT_EQ(keysOf(written["data"]["video_list"][0]["video_info"]),
            keysOf(source["data"]["video_list"][0]["video_info"]));
  const Json& info = written["data"]["video_list"][0]["video_info"];
  EXPECT_TRUE(info["duration"].is_number_integer());
  EXPECT_TRUE(info["bitrate"].is_number_float());
  // metadata is not among the written keys, so the second decoding is compared on data.
  EXPECT_EQ(ClarityData::fromJson(written).data, decoded.data);
  EXPECT_THROW(ClarityData{}.toJson(), std::logic_error);

  const Json file = fixture("file_info.json");
  // Writing leaves out file_struct, which decoding keeps, as the check on fir_source shows.
  // Comparing the dumped text covers the order of keys and the form of numbers too.
  Json expected = file["data"];
  expected.erase("file_struct");
  expected["l_shot_at"] = 1765800000000;
  const FileInfoResult result = FileInfoResult::fromJson(file);
  EXPECT_EQ(result.toJson()["data"].dump(), expected.dump());
  EXPECT_EQ(result.data->fileStruct->at("fir_source"), "upload");
  EXPECT_THROW(FileInfoResult{}.toJson(), std::logic_error);
}

// The match is exact: "2k" is found and "2K" is not. Unknown, empty and absent ids give no level
// instead of an error.
TEST(CloudVideoResolutionTest, LevelsAndIds) {
  const std::pair<std::optional<std::string_view>, std::optional<CloudVideoResolutionLevel>>
      cases[] = {
          {"dolby_vision", CloudVideoResolutionLevel::DolbyVision},
          {"low", CloudVideoResolutionLevel::Low},
          {"2k", CloudVideoResolutionLevel::TwoK},
          {"2K", std::nullopt},
          {"", std::nullopt},
          {"8k", std::nullopt},
          {std::nullopt, std::nullopt},
      };
  for (const auto& [id, level] : cases) {
    SCOPED_TRACE(std::string(id.value_or("<none>")));
    EXPECT_EQ(CloudVideoResolutionUtils::levelFromId(id), level);
  }
  EXPECT_EQ(CloudVideoResolutionUtils::idFromLevel(CloudVideoResolutionLevel::TwoK), "2k");
  EXPECT_EQ(CloudVideoResolutionUtils::idFromLevel(std::nullopt), std::nullopt);
  EXPECT_EQ(toString(CloudVideoResolutionLevel::FourK), "CloudVideoResolutionLevel.FourK");
}

// The single play_info object is turned into one entry of the video list kind: resolution lands
// both on the entry and in its video info, and fields the source lacks stay unset.
TEST(ClarityPreviewDataTest, GetVideoListBuildsOneResolutionEntry) {
  const auto preview = ClarityPreviewData::fromJson(Json::parse(R"({"data": {
      "accessable": true, "trans_status": "success",
      "play_info": {"url": "http://v/1.mp4", "resolution": "high", "file_format": "mp4", "width": 1920}}})"));
  const auto entry = preview.getVideoList();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->resolution(), "high");
  EXPECT_EQ(entry->accessable, true);
  EXPECT_EQ(entry->transStatus, "success");
  EXPECT_FALSE(entry->supportsFormat);
  EXPECT_EQ(entry->videoInfo->url, "http://v/1.mp4");
  EXPECT_EQ(entry->videoInfo->resolution(), "high");
  EXPECT_FALSE(entry->videoInfo->hlsType);
  EXPECT_EQ(entry->videoInfo->width, Number(std::int64_t{1920}));

  EXPECT_FALSE(ClarityPreviewData::fromJson(Json::parse(R"({"data": {}})")).getVideoList());
  EXPECT_FALSE(ClarityPreviewData::fromJson(Json::object()).getVideoList());
  // A missing play_info means no entry, but one that is there has to be filled: the empty object
  // is an error.
  EXPECT_THROW(
      ClarityPreviewData::fromJson(Json::parse(R"({"data": {"play_info": {}}})")).getVideoList(),
      JsonTypeError);
}

// With code 7 the data is not even looked at, so the number 5 in its place raises no error. In the
// fixture's answer the data and its last_play_info are required, while audio_url and metadata may
// be absent.
TEST(AudioDataTest, CodeGatesTheDataAndRequiredObjects) {
  const auto failed = AudioData::fromJson(Json::parse(R"({"code": 7, "message": "gone"})"));
  EXPECT_EQ(failed.message, "gone");
  EXPECT_FALSE(failed.data);
  EXPECT_THROW(failed.toJson(), std::logic_error);
  const auto ignored =
      AudioData::fromJson(Json::parse(R"({"code": 7, "data": 5, "metadata": "x"})"));
  EXPECT_FALSE(ignored.data);

  Json play = fixture("audio_play.json");
  play["data"].erase("audio_url");
  const auto noUrl = AudioData::fromJson(play);
  EXPECT_FALSE(noUrl.data->audioUrl);
  play.erase("metadata");
  EXPECT_NO_THROW(AudioData::fromJson(play));

  const std::function<void(Json&)> breaks[] = {
      [](Json& j) { j.erase("data"); },
      [](Json& j) { j["data"]["ban"] = 1; },
      [](Json& j) { j["data"].erase("last_play_info"); },
      [](Json& j) { j["data"]["event_extra"] = 3; },
      [](Json& j) { j["data"]["_extra"] = "x"; },
      [](Json& j) { j["data"]["size"] = "7403"; },
  };
  // The fixture is read afresh for each change, so one case breaks one thing. The traced index
  // counts from 0: 2 stands for the missing last_play_info.
  for (std::size_t i = 0; i < std::size(breaks); ++i) {
    SCOPED_TRACE(i);
    Json broken = fixture("audio_play.json");
    breaks[i](broken);
    EXPECT_ANY_THROW(AudioData::fromJson(broken));
  }
}

TEST(AudioListDataTest, ListsMetadataAndThePlayedFileAsAnEntry) {
  const auto empty = AudioListData::fromJson(
      Json::parse(R"({"code": 0, "data": [], "metadata": {"_size": 100, "_count": 0}})"));
  EXPECT_EQ(empty.data, std::vector<AudioRequestDataList>{});
  EXPECT_EQ(empty.metadata->size, 100);
  EXPECT_EQ(empty.metadata->count, 0);
  // Unlike in AudioData, the metadata is required here.
  EXPECT_THROW(AudioListData::fromJson(Json::parse(R"({"code": 0, "data": []})")), JsonTypeError);

  const Json list = fixture("audio_list_after.json");
  EXPECT_EQ(AudioListData::fromJson(list).toJson().dump(), list.dump());

  // The data of a played file, once written, can be read as a list entry: shared keys carry over,
  // and audio_url and event_extra are gone when the entry is written.
  const AudioData played = AudioData::fromJson(fixture("audio_play.json"));
  const Json written = played.data->toJson();
  const auto entry = AudioRequestDataList::fromJson(written);
  EXPECT_EQ(entry.fid, "fid-audio-2");
  EXPECT_EQ(entry.fileName, "b.m4a");
  EXPECT_EQ(entry.pdirFid, "fid-music");
  EXPECT_EQ(entry.size, 7403);
  EXPECT_EQ(entry.duration, 3);
  EXPECT_EQ(entry.fileSource, "USER");
  EXPECT_EQ(entry.lastPlayInfo->time, 0);
  const Json entryJson = entry.toJson();
  EXPECT_FALSE(entryJson.contains("audio_url"));
  EXPECT_FALSE(entryJson.contains("event_extra"));
}

}  // namespace
}  // namespace vorna
