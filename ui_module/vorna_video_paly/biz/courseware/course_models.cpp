/*
 * Turns the service's JSON answers into the courseware records and the records back into JSON.
 * Whole answers first pass one envelope check, and then the task, detail and slide readers each
 * take their part of "data"; a failed answer gives an empty record instead of an error.
 * CourseDetail also owns the list operations, which find slides by object identity and map a play
 * position to a slide. That mapping relies on the slides being sorted by start time.
 */
#include "vorna_video_paly/biz/courseware/course_models.h"

#include <algorithm>

#include "vorna_video_paly/biz/courseware/course_keys.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna::course {
namespace {

JsonMap mapOf(const Json& json) {
  return Tools::parseJsonMap(json);
}

// The gate for every whole answer: a code of 0 alone is not enough, since the callers go on to
// read "data" with at(), which throws for a missing key.
bool isZeroCodeWithData(const JsonMap& answer) {
  return ToolsExt::getInt(answer, keys::kCode) == 0 && answer.count(keys::kData) &&
         !answer.at(keys::kData).is_null();
}

struct ExportRow {
  ExportType type;
  int requestType;
  const char* showName;
  const char* typeName;
};

// The row order is the menu order, as all() walks this table. The request numbers are the
// service's own and follow neither this order nor the enum's.
constexpr ExportRow kExportRows[] = {
    {ExportType::pdf, 2, "PDF", "pdf"},
    {ExportType::ppt, 3, "PPT", "ppt"},
    {ExportType::doc, 1, "Word", "doc"},
};

// Gives nullptr for a type without a row, which the callers turn into 0 or an empty text. A new
// export type therefore needs a row here.
const ExportRow* rowOf(ExportType type) {
  for (const auto& row : kExportRows) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

CourseTask CourseTask::fromData(const Json& data) {
  const JsonMap map = mapOf(data);
  CourseTask task;
  task.msg = ToolsExt::getString(map, keys::kMsg);
  // Tested for presence first, so that a missing code stays distinct from a code of 0.
  if (map.count(keys::kErrorCode)) task.errorCode = ToolsExt::getInt(map, keys::kErrorCode);
  task.taskId = ToolsExt::getString(map, keys::kTaskId);
  // A null is treated like a missing key. CourseData then reports the status as -1, which matches
  // none of its four states.
  if (map.count(keys::kStatus) && !map.at(keys::kStatus).is_null())
    task.status = ToolsExt::getInt(map, keys::kStatus);
  task.tqGap = ToolsExt::getInt(map, keys::kTqGap);
  return task;
}

CourseSupport CourseSupport::fromCheck(const Json& data, std::string userRight) {
  const JsonMap map = mapOf(data);
  const JsonMap courseware = ToolsExt::getJsonMap(map, keys::kCourseware);
  CourseSupport support;
  // Stored as a number because needGrant() compares it with 1.
  support.grantStatus = ToolsExt::getBool(map, keys::kGrantStatus) ? 1 : 0;
  support.userRight = std::move(userRight);
  support.showTab = ToolsExt::getBool(courseware, keys::kEntrySupport);
  support.isSupport = ToolsExt::getBool(courseware, keys::kSubmitSupport);
  // Only an object makes a task. If a null were taken too, hasTask() would report a task with an
  // empty id.
  const auto task = courseware.find(keys::kTask);
  if (task != courseware.end() && task->second.is_object())
    support.task = CourseTask::fromData(task->second);
  return support;
}

CourseTask CourseTask::fromRespone(const Json& answer) {
  const JsonMap map = mapOf(answer);
  // The default task keeps tqGap at -1, which tells a failed answer from a parsed one.
  if (!isZeroCodeWithData(map)) return CourseTask{};
  CourseTask task = fromData(map.at(keys::kData));
  // Read here because fromData() leaves this flag false.
  task.aiFinish = ToolsExt::getBool(mapOf(map.at(keys::kData)), keys::kAiFinish);
  return task;
}

CourseNodePtr CourseNode::fromJson(const Json& json) {
  const JsonMap map = mapOf(json);
  auto node = std::make_shared<CourseNode>();
  node->id = ToolsExt::getString(map, keys::kRid);
  node->fid = ToolsExt::getString(map, keys::kFid);
  node->riskType = ToolsExt::getInt(map, keys::kRiskType);
  node->summary = ToolsExt::getString(map, keys::kSummary);
  node->start = std::chrono::milliseconds(ToolsExt::getInt(map, keys::kStart));
  node->previewUrl = ToolsExt::getString(map, keys::kPreviewUrl);
  node->thumbnail = ToolsExt::getString(map, keys::kThumbnail);
  node->bigThumbnail = ToolsExt::getString(map, keys::kBigThumbnail);
  node->downloadUrl = ToolsExt::getString(map, keys::kDownloadUrl);
  return node;
}

// The id and fid stay empty, so until they are filled in only the object's address tells two
// inserted slides apart.
CourseNodePtr CourseNode::fromInsert(std::int64_t positionMs) {
  auto node = std::make_shared<CourseNode>();
  node->start = std::chrono::milliseconds(positionMs);
  return node;
}

Json CourseNode::toJSON() const {
  Json json = Json::object();
  json[keys::kRid] = id;
  json[keys::kFid] = fid;
  json[keys::kRiskType] = riskType;
  json[keys::kPreviewUrl] = previewUrl;
  json[keys::kThumbnail] = thumbnail;
  json[keys::kBigThumbnail] = bigThumbnail;
  json[keys::kDownloadUrl] = downloadUrl;
  json[keys::kStart] = static_cast<std::int64_t>(start.count());
  json[keys::kSummary] = summary;
  return json;
}

CourseDetail CourseDetail::fromJSON(const Json& json) {
  const JsonMap map = mapOf(json);
  CourseDetail detail;
  detail.videoFid = ToolsExt::getString(map, keys::kVideoFid);
  detail.courseId = ToolsExt::getString(map, keys::kCourseId);
  detail.courseFid = ToolsExt::getString(map, keys::kCourseFid);
  detail.version = ToolsExt::getString(map, keys::kVersion);
  for (const Json& item : ToolsExt::getList(map, keys::kKeyFrameList))
    detail.detailList.push_back(CourseNode::fromJson(item));
  return detail;
}

Json CourseDetail::toJSON() const {
  Json json = Json::object();
  json[keys::kVideoFid] = videoFid;
  json[keys::kCourseId] = courseId;
  json[keys::kCourseFid] = courseFid;
  json[keys::kVersion] = version;
  Json list = Json::array();
  for (const auto& node : detailList) list.push_back(node->toJSON());
  json[keys::kKeyFrameList] = std::move(list);
  return json;
}

// The round trip through JSON creates new slide objects. Whatever toJSON() leaves out is reset in
// the copy: the cancel token is null and the summary is collapsed.
CourseDetail CourseDetail::deepCopy() const {
  return fromJSON(toJSON());
}

// Carries only four fields per slide; the image addresses and the risk type are left out. The
// array order follows the list order.
Json CourseDetail::createUpdateList() const {
  Json list = Json::array();
  for (const auto& node : detailList) {
    Json item = Json::object();
    item[keys::kRid] = node->id;
    item[keys::kFid] = node->fid;
    item[keys::kStart] = static_cast<std::int64_t>(node->start.count());
    item[keys::kSummary] = node->summary;
    list.push_back(std::move(item));
  }
  return list;
}

void CourseDetail::insert(CourseNodePtr node, std::size_t index) {
  // Clamped because an iterator past the end would be undefined: index 9 in a list of 3 appends at
  // 3.
  index = std::min(index, detailList.size());
  detailList.insert(detailList.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
}

void CourseDetail::removeAt(std::size_t index) {
  if (index < detailList.size())
    detailList.erase(detailList.begin() + static_cast<std::ptrdiff_t>(index));
}

int CourseDetail::indexOf(const CourseNodePtr& node) const {
  // Compares the pointers, so a slide taken from a deepCopy() is not found here even when its id
  // is the same.
  auto found = std::find(detailList.begin(), detailList.end(), node);
  return found == detailList.end() ? -1 : static_cast<int>(found - detailList.begin());
}

void CourseDetail::remove(const CourseNodePtr& node) {
  const int index = indexOf(node);
  if (index >= 0) removeAt(static_cast<std::size_t>(index));
}

// Finds the first slide that starts after the position and returns the one before it. With starts
// of 0, 10500 and 20000 ms, position 10200 becomes 10.2; the second start is cut to 10, which is
// not greater, the third is, so the result is 1. A position before the first slide still gives 0.
int CourseDetail::getNodeIndex(std::int64_t positionMs) const {
  const double position = static_cast<double>(positionMs) / 1000.0;
  for (std::size_t i = 0; i < detailList.size(); ++i) {
    // Cut to whole seconds because a tap on a slide seeks to its whole second: a slide at 10500 ms
    // must already count as playing at 10000 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(detailList[i]->start);
    if (static_cast<double>(seconds.count()) > position)
      return std::max(0, static_cast<int>(i) - 1);
  }
  return static_cast<int>(detailList.size()) - 1;
}

std::size_t CourseDetail::insertIndexAt(int seconds) const {
  const int playing = getNodeIndex(static_cast<std::int64_t>(seconds) * 1000);
  // An empty list gives -1 and so index 0, and playing slide 2 gives 3.
  if (playing != 0) return static_cast<std::size_t>(playing + 1);
  // Index 0 is ambiguous, since it also stands for a position before the first slide. With a first
  // start of 5 s, second 8 gives 1 and second 3 gives 0; second 5 gives 0 too, as the comparison
  // is strict.
  return !detailList.empty() && detailList.front()->start < std::chrono::seconds(seconds) ? 1 : 0;
}

int CourseExportOption::requestType() const {
  const ExportRow* row = rowOf(type);
  return row ? row->requestType : 0;
}

std::string CourseExportOption::showName() const {
  const ExportRow* row = rowOf(type);
  return row ? row->showName : "";
}

std::string CourseExportOption::typeName() const {
  const ExportRow* row = rowOf(type);
  return row ? row->typeName : "";
}

std::vector<CourseExportOption> CourseExportOption::all() {
  std::vector<CourseExportOption> options;
  for (const auto& row : kExportRows) options.push_back(CourseExportOption{row.type});
  return options;
}

CourseExportData CourseExportData::fromAnswer(const Json& answer, std::string videoFid,
                                              CourseExportOption option) {
  const JsonMap map = mapOf(answer);
  CourseExportData exportData;
  exportData.videoFid = std::move(videoFid);
  exportData.exportOption = option;
  // Code and message are kept for failed answers too, so the caller can tell why there is no task.
  exportData.code = ToolsExt::getInt(map, keys::kCode);
  exportData.msg = ToolsExt::getString(map, keys::kMsg);
  if (isZeroCodeWithData(map)) exportData.task = CourseTask::fromData(map.at(keys::kData));
  // Success implies a task, and a task implies that "data" exists, so the at() below cannot throw.
  if (exportData.success()) {
    const JsonMap file = ToolsExt::getJsonMap(mapOf(map.at(keys::kData)), keys::kExportFile);
    exportData.fid = ToolsExt::getString(file, keys::kFid);
    exportData.pfid = ToolsExt::getString(file, keys::kPdirFid);
  }
  return exportData;
}

// The result is never null. After a failed answer it has neither task nor detail, and all of its
// state tests are false.
CourseDataPtr CourseData::fromResult(const Json& answer) {
  const JsonMap map = mapOf(answer);
  auto data = std::make_shared<CourseData>();
  if (!isZeroCodeWithData(map)) return data;
  const Json& body = map.at(keys::kData);
  data->task = CourseTask::fromData(body);
  const JsonMap bodyMap = mapOf(body);
  // Without this key the detail stays unset, and taskFail() then reports even status 2 as a
  // failure.
  if (bodyMap.count(keys::kCoursewareDetail))
    data->detail = CourseDetail::fromJSON(bodyMap.at(keys::kCoursewareDetail));
  return data;
}

}  // namespace vorna::course
