/*
 * Turns JSON records into series headers, tabs and videos, and writes headers and play positions
 * back. Headers and tabs copy their fields out once, while parsing. A video keeps its JSON behind
 * a shared pointer and looks a field up on each call, so a position written by one holder is what
 * the next read returns through another. Records that are not objects are read as empty ones, and
 * a tab is parsed recursively together with its sub-tabs.
 */
#include <QDateTime>
#include <algorithm>

#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

// Gives a reference into `json` itself, so the argument must outlive the result. For null, arrays
// and other non-objects it refers to one static empty map, which spares callers a type check
// before looking up a field.
const JsonMap& asMap(const Json& json) {
  static const JsonMap empty;
  return json.is_object() ? json.get_ref<const JsonMap&>() : empty;
}

// An empty optional means the list has not been read yet, which differs from a list that was read
// and has no entries.
std::optional<std::vector<std::string>>& keptBackupSources() {
  static std::optional<std::vector<std::string>> kept;
  return kept;
}

}  // namespace

// The keys "title" and "count", which toJson writes, are not read here: both values are derived
// from the name and the file count.
SeriesInfo SeriesInfo::fromJson(const Json& json) {
  const JsonMap& map = asMap(json);
  SeriesInfo info;
  info.seriesId = ToolsExt::getString(map, "series_id");
  info.seriesName = ToolsExt::getString(map, "series_name");
  info.source = ToolsExt::getString(map, "source");
  info.fileNum = ToolsExt::getInt(map, "file_num");
  info.playProgress = ToolsExt::getString(map, "play_progress");
  info.updateProgress = ToolsExt::getString(map, "update_progress");
  info.videoUpdatedAt = ToolsExt::getInt(map, "video_updated_at");
  info.seriesNameHl = Json(ToolsExt::getJsonMap(map, "series_name_hl"));
  info.dirFid = ToolsExt::getString(map, "dir_fid");
  info.seriesCoverUrl = ToolsExt::getString(map, "series_cover_url");
  info.title = info.seriesName;
  info.count = info.fileNum;
  return info;
}

// A record without a name gives an empty one, and one without an update time gives 0, the epoch.
SeriesInfo SeriesInfo::fromFileInfo(const FileInfo& file) {
  SeriesInfo info;
  info.seriesName = file.fileName.value_or("");
  info.videoUpdatedAt = file.updatedAt.value_or(0);
  return info;
}

// The ids stay empty. Equality compares the update time too, so two roots made at different
// milliseconds are not equal.
SeriesInfo SeriesInfo::root() {
  SeriesInfo info;
  info.seriesName = "文件";
  info.videoUpdatedAt = static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
  return info;
}

Json SeriesInfo::toJson() const {
  Json json = Json::object();
  json["series_id"] = seriesId;
  json["series_name"] = seriesName;
  json["source"] = source;
  json["file_num"] = fileNum;
  json["play_progress"] = playProgress;
  json["update_progress"] = updateProgress;
  json["video_updated_at"] = videoUpdatedAt;
  json["series_name_hl"] = *seriesNameHl;
  json["dir_fid"] = dirFid;
  json["title"] = title;
  json["count"] = count;
  json["series_cover_url"] = seriesCoverUrl;
  return json;
}

// The match is exact, including case.
bool SeriesInfo::isBackupSrc() const {
  const auto& sources = SeriesCMS::backupSrcList();
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// The result refers to the kept list, so a reference held across resetForTesting is no longer
// valid.
const std::vector<std::string>& SeriesCMS::backupSrcList() {
  auto& kept = keptBackupSources();
  // The fallback is kept like a configured list: if the configuration has no value at the first
  // call, the four defaults stay until a reset, even if a value arrives later.
  if (!kept) {
    kept = CMSServiceShared()
               .getValue<std::vector<std::string>>(cms_keys::kSeriesTabBackupSourceList)
               .value_or(std::vector<std::string>{"wx", "qq", "backup", "saveas_album"});
  }
  return *kept;
}

void SeriesCMS::resetForTesting() {
  keptBackupSources().reset();
}

QDateTime date(std::int64_t millis) {
  return QDateTime::fromMSecsSinceEpoch(millis);  // local time
}

// Each call makes its own JSON object. Two videos parsed from the same item compare equal by fid
// but do not see each other's play position.
std::shared_ptr<CloudVideoTabSeriesVideo> CloudVideoTabSeriesVideo::fromJson(Json json) {
  auto video = std::make_shared<CloudVideoTabSeriesVideo>();
  video->json = std::make_shared<Json>(std::move(json));
  return video;
}

std::string CloudVideoTabSeriesVideo::fid() const {
  return json ? ToolsExt::getString(asMap(*json), "fid") : "";
}
std::string CloudVideoTabSeriesVideo::fileName() const {
  return json ? ToolsExt::getString(asMap(*json), "file_name") : "";
}
std::int64_t CloudVideoTabSeriesVideo::duration() const {
  return json ? ToolsExt::getInt(asMap(*json), "duration") : 0;
}
JsonMap CloudVideoTabSeriesVideo::lastPlayInfo() const {
  return json ? ToolsExt::getJsonMap(asMap(*json), "last_play_info") : JsonMap{};
}
std::int64_t CloudVideoTabSeriesVideo::lastPlayPos() const {
  return ToolsExt::getInt(lastPlayInfo(), "time");
}
// With a duration of 100, 130 is stored as 100 and -5 as 0. With a duration of 0, any position is
// stored as 0.
void CloudVideoTabSeriesVideo::setLastPlayPos(std::int64_t seconds) {
  if (!json) json = std::make_shared<Json>(Json::object());
  // Replaced in place rather than through a new pointer, so that others sharing this JSON see the
  // change as well.
  if (!json->is_object()) *json = Json::object();
  // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
  // its bounds are reversed.
  const std::int64_t clamped =
      std::clamp<std::int64_t>(seconds, 0, std::max<std::int64_t>(0, duration()));
  // Indexing inserts null when the key is absent, so the check below covers both a missing and a
  // malformed entry. An existing object keeps its other keys.
  Json& info = (*json)["last_play_info"];
  if (!info.is_object()) info = Json::object();
  info["time"] = clamped;
}
std::int64_t CloudVideoTabSeriesVideo::lShotAt() const {
  return json ? ToolsExt::getInt(asMap(*json), "l_shot_at") : 0;
}
// A fraction, not a percentage: 30 s of 120 s gives 0.25. A zero duration gives 0 instead of
// dividing by it, and a stored position past the end gives more than 1.
double CloudVideoTabSeriesVideo::playPercent() const {
  const std::int64_t total = duration();
  if (total == 0) return 0;
  return static_cast<double>(lastPlayPos()) / static_cast<double>(total);
}
std::string CloudVideoTabSeriesVideo::hlName() const {
  return json ? ToolsExt::getString(asMap(*json), "file_name_hl") : "";
}
std::int64_t CloudVideoTabSeriesVideo::videoWidth() const {
  return json ? ToolsExt::getInt(asMap(*json), "video_width") : 0;
}
std::int64_t CloudVideoTabSeriesVideo::videoHeight() const {
  return json ? ToolsExt::getInt(asMap(*json), "video_height") : 0;
}
std::int64_t CloudVideoTabSeriesVideo::videoRotate() const {
  return json ? ToolsExt::getInt(asMap(*json), "video_rotate") : 0;
}
// A quarter turn swaps the sides: 1920x1080 at 90 degrees is shown 1080 wide and 1920 high, so it
// is vertical. Equal sides are not vertical.
bool CloudVideoTabSeriesVideo::isVerticalVideo() const {
  const std::int64_t rotate = videoRotate();
  if (rotate == 90 || rotate == 270) return videoHeight() < videoWidth();
  return videoWidth() < videoHeight();
}
std::string CloudVideoTabSeriesVideo::videoMaxResolution() const {
  return json ? ToolsExt::getString(asMap(*json), "video_max_resolution") : "";
}
std::string CloudVideoTabSeriesVideo::preview_url() const {
  return json ? ToolsExt::getString(asMap(*json), "preview_url") : "";
}
std::string CloudVideoTabSeriesVideo::toString() const {
  return fileName() + ":" + fid();
}

std::shared_ptr<CloudVideoSeriesTab> CloudVideoSeriesTab::fromJson(const Json& json) {
  const JsonMap& map = asMap(json);
  auto tab = std::make_shared<CloudVideoSeriesTab>();
  tab->tabId = ToolsExt::getString(map, "tab_id");
  // Indexing a const JSON object with a missing key is undefined, hence the check before the
  // lookup.
  tab->fids =
      Tools::parseStringList(json.is_object() && json.contains("fids") ? json["fids"] : Json());
  tab->selected = ToolsExt::getBool(map, "selected");
  tab->name = ToolsExt::getString(map, "name");
  // An absent or null level stays empty, so it can be told from level 0.
  if (auto found = map.find("level"); found != map.end() && !found->second.is_null()) {
    tab->level = static_cast<int>(Tools::parseInt(found->second));
  }
  tab->hasSubTabs = ToolsExt::getBool(map, "has_sub_tabs");
  tab->minlShotAt = ToolsExt::getInt(map, "min_lshot_at");
  tab->maxlShotAt = ToolsExt::getInt(map, "max_lshot_at");
  tab->nameHL = Json(ToolsExt::getJsonMap(map, "name_hl"));
  tab->rawJson = std::make_shared<Json>(json);
  for (const Json& item : ToolsExt::getList(map, "sub_tabs")) {
    auto sub = fromJson(item);
    // The link upwards is weak, so parent and child do not keep each other alive. A sub-tab held
    // on its own loses its parent once the parent is released.
    sub->parent = tab;
    tab->subTabs.push_back(std::move(sub));
  }
  return tab;
}

// Id "t1" and name "2023" give "t1-2023"; without an id, level 2 gives "2:2023" and no level gives
// "null:2023".
std::string CloudVideoSeriesTab::uniqueKey() const {
  if (!tabId.empty()) return tabId + "-" + name;
  return (level ? std::to_string(*level) : std::string("null")) + ":" + name;
}

// Starts from the shared pointer that owns this tab; a tab not held by one gives an empty chain.
// The walk also ends at a parent that has been released.
std::vector<std::shared_ptr<CloudVideoSeriesTab>> CloudVideoSeriesTab::parentTabChain() {
  std::vector<std::shared_ptr<CloudVideoSeriesTab>> chain;
  for (auto tab = weak_from_this().lock(); tab; tab = tab->parent.lock()) chain.push_back(tab);
  return chain;
}

// Puts each ancestor's name in front, so "2023" under "Album" gives "Album/2023". Unlike
// parentTabChain, it works for a tab that no shared pointer owns.
std::string CloudVideoSeriesTab::tabPath() {
  std::string path = name;
  for (auto tab = parent.lock(); tab; tab = tab->parent.lock()) path = tab->name + "/" + path;
  return path;
}

std::string CloudVideoSeriesTab::toString() const {
  return name + " hl:" + (nameHL ? (*nameHL)->dump() : std::string("null")) + " " +
         (hasSubTabs ? "true" : "false") + ":" + std::to_string(subTabs.size());
}

}  // namespace vorna
