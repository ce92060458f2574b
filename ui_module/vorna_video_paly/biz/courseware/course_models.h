#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna::dio {
class CancelToken;
}

// The records of the AI courseware: the server task, the slides, the
// content, the export and the per-video support record. Every reader is
// lenient: a text field takes any value's text form, an int field parses
// texts and truncates reals, and nothing fails. UI event loop only (slides
// and data are shared mutable objects).
namespace vorna::course {

// One server task (extraction or export).
struct CourseTask {
  std::string msg;
  std::optional<std::int64_t> errorCode;  // absent when the task object had none
  std::string taskId;
  // 1 running, 2 succeeded, 3 failed, 4 not supported; none when absent.
  std::optional<std::int64_t> status;
  bool aiFinish = false;
  // Milliseconds before the next poll: -1 until an answer is parsed, 0 when
  // the key is absent.
  std::int64_t tqGap = -1;

  // The task object itself; never reads "ai_finish".
  static CourseTask fromData(const Json& data);
  // A whole answer: a task with no id and no status when "code" is not 0 or
  // "data" is absent; else "data" with "ai_finish".
  static CourseTask fromRespone(const Json& answer);

  bool operator==(const CourseTask&) const = default;
};

// One slide. Shared: the list, the panel and an upload in progress refer to
// the same object, and list operations compare slides by identity.
struct CourseNode {
  std::string id;   // "rid"; "" for a slide inserted here and not yet saved
  std::string fid;  // image file id; "" until its upload finished
  std::int64_t riskType = 0;
  std::string summary;
  std::chrono::milliseconds start{0};
  std::string previewUrl;
  std::string thumbnail;
  std::string bigThumbnail;
  std::string downloadUrl;
  // Set only while the slide's image uploads; never written.
  std::shared_ptr<dio::CancelToken> cancelToken;
  // Whether the slide list shows the summary expanded; never written.
  bool summaryExpanded = false;

  bool isRisk() const { return riskType == 3; }

  static std::shared_ptr<CourseNode> fromJson(const Json& json);
  // A slide inserted locally at a position in milliseconds.
  static std::shared_ptr<CourseNode> fromInsert(std::int64_t positionMs);
  // rid, fid, risk_type, preview_url, thumbnail, big_thumbnail,
  // download_url, start (ms), summary.
  Json toJSON() const;
};
using CourseNodePtr = std::shared_ptr<CourseNode>;

// The courseware content.
struct CourseDetail {
  std::string videoFid;
  std::string courseId;
  std::string courseFid;
  std::string version;
  std::vector<CourseNodePtr> detailList;

  static CourseDetail fromJSON(const Json& json);
  Json toJSON() const;
  // A copy that shares no slide with this one.
  CourseDetail deepCopy() const;
  // {"rid", "fid", "start", "summary"} per slide.
  Json createUpdateList() const;

  void insert(CourseNodePtr node, std::size_t index);
  void removeAt(std::size_t index);
  // By identity; -1 when the slide is not in the list.
  int indexOf(const CourseNodePtr& node) const;
  void remove(const CourseNodePtr& node);
  // The index of the slide playing at a position in milliseconds; -1 for an
  // empty list.
  int getNodeIndex(std::int64_t positionMs) const;
  // Where a slide inserted at a position in whole seconds goes: after the
  // slide playing there, or first when no slide starts before it.
  std::size_t insertIndexAt(int seconds) const;
};

enum class ExportType { pdf, doc, ppt };

// One export format of the menu.
struct CourseExportOption {
  ExportType type = ExportType::pdf;

  // Sent as "type": pdf 2, doc 1, ppt 3.
  int requestType() const;
  // "PDF", "Word", "PPT".
  std::string showName() const;
  // The file extension: "pdf", "doc", "ppt".
  std::string typeName() const;

  // PDF, PPT, Word.
  static std::vector<CourseExportOption> all();

  bool operator==(const CourseExportOption&) const = default;
};

// One export task.
struct CourseExportData {
  std::string videoFid;
  CourseExportOption exportOption;
  std::string fid;   // the exported file, once the task succeeded
  std::string pfid;  // its folder, once the task succeeded
  std::int64_t code = 0;
  std::string msg;
  std::optional<CourseTask> task;
  std::int64_t startTime = 0;  // ms since epoch; 0 when unknown

  // An answer of the export or export-result call.
  static CourseExportData fromAnswer(const Json& answer, std::string videoFid,
                                     CourseExportOption option);

  bool success() const { return task && task->status == 2; }
  bool finish() const { return !task || task->status != 1; }
  std::string taskId() const { return task ? task->taskId : std::string(); }
};

// The answer of a result call as the state keeps it. Shared and changed in
// place: the actions edit the task, the slide list, the version and the
// export record and dispatch the same object again.
struct CourseData {
  std::optional<CourseTask> task;
  std::optional<CourseDetail> detail;
  std::optional<CourseExportData> exportData;
  std::vector<CourseExportOption> exportOptions = CourseExportOption::all();

  // An answer of the result call: empty when "code" is not 0 or "data" is
  // absent.
  static std::shared_ptr<CourseData> fromResult(const Json& answer);

  bool isGenerating() const { return taskStatus() == 1; }
  bool taskSuccess() const { return taskStatus() == 2 && detail.has_value(); }
  bool taskFail() const { return taskStatus() == 3 || (taskStatus() == 2 && !detail); }
  bool notSupport() const { return taskStatus() == 4; }
  std::int64_t taskStatus() const { return task && task->status ? *task->status : -1; }
};
using CourseDataPtr = std::shared_ptr<CourseData>;

// Whether a video supports courseware, and what the panel needs before the
// first task.
struct CourseSupport {
  std::int64_t grantStatus = 0;
  std::string userRight;
  bool showTab = false;
  bool isSupport = false;
  std::optional<CourseTask> task;

  // The user must first accept the AI service agreement.
  bool needGrant() const { return grantStatus != 1; }

  // The "data" object of a support check answer: "grant_status" and the
  // "courseware" object's "entry_support", "submit_support" and "task".
  static CourseSupport fromCheck(const Json& data, std::string userRight);

  bool operator==(const CourseSupport&) const = default;
};

}  // namespace vorna::course
