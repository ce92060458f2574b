#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vorna_video_paly/utils/json_types.h"

// The records of the AI summary: the server tasks of one video (transcript,
// abstract, chapters, mind map) read leniently from the note/AI service's
// replies, the view models the AI summary slice holds, the document export
// formats and the readers of the reply envelope. Plain values; any thread.
namespace vorna::ai {

// A reply that cannot be read: an element of a named list is not a JSON
// object. The whole reply counts as a failed call.
class AIParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AITaskType { unknown, fullText, fullTextAbstract, sectionSummary, xmind };

struct AITaskTypeExtension {
  // The wire code's type: 101 fullText, 102 fullTextAbstract, 103 xmind,
  // 104 sectionSummary, anything else unknown.
  static AITaskType valueOf(std::int64_t code);
};
// "fullText", "fullTextAbstract", "sectionSummary", "xmind", "unknown".
std::string_view name(AITaskType type);

enum class AITaskStatus { notExist, running, success, fail, notSupport };

struct AITaskStatusExtension {
  // The wire status is the index; any other value gives notExist.
  static AITaskStatus valueOf(std::int64_t value);
};
// "notExist", "running", "success", "fail", "notSupport".
std::string_view name(AITaskStatus status);

struct AIFullTextParagraphWord {
  std::string id;
  std::string sid;  // sentence id
  std::string paragraphId;
  std::string speakerId;
  std::int64_t start = 0;  // ms of the video
  std::int64_t end = 0;    // ms of the video
  std::string text;

  static AIFullTextParagraphWord fromJson(const JsonMap& json);
  // Words are the same word when their ids are.
  bool operator==(const AIFullTextParagraphWord& other) const { return id == other.id; }
};

// A paragraph's laid-out size, cached by the transcript panel.
struct ParagraphSize {
  double width = 0;
  double height = 0;
};

struct AIFullTextParagraph {
  std::string paragraphId;
  std::vector<AIFullTextParagraphWord> words;
  // Filled by the transcript panel the first time it measures the paragraph;
  // empty when parsed.
  mutable std::optional<ParagraphSize> size;

  static AIFullTextParagraph fromJson(const JsonMap& json);
  // The words' texts with nothing between them (also the paragraph's text form).
  std::string allText() const;
};

struct AIFullText {
  std::vector<AIFullTextParagraph> paragraphs;

  static AIFullText fromJson(const JsonMap& json);
  // One line per paragraph, joined with "\n": what the transcript's copy puts
  // on the clipboard.
  std::string fullText() const;
};

struct AIFullTextAbstract {
  std::string paragraphSummary;

  static AIFullTextAbstract fromJson(const JsonMap& json);
};

// One chapter; times in ms of the video.
struct AISectionSummary {
  std::string id;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string headline;
  std::string summary;

  static AISectionSummary fromJson(const JsonMap& json);
  bool operator==(const AISectionSummary&) const = default;
};

struct AISummaryXMind {
  std::string previewUrl;   // image address of the rendered map
  std::string downloadUrl;  // address of the downloadable map file

  static AISummaryXMind fromJson(const JsonMap& json);
};

// One server task with the fields every kind shares. `status` and `msg`
// change in place when the task is retried; the slice and the screens share
// the record. UI event loop only once held by the slice.
class AITask {
 public:
  // Reads the common fields of a task object (a non-object reads as empty).
  explicit AITask(const Json& json);
  virtual ~AITask() = default;

  // A new task of the same kind read from `json`.
  virtual std::shared_ptr<AITask> rebuild(const Json& json) const;

  std::string taskId;
  std::int64_t taskType = 0;  // the raw wire code
  AITaskType type = AITaskType::unknown;
  std::int64_t statusValue = 0;  // the raw wire status
  AITaskStatus status = AITaskStatus::notExist;
  std::string msg;
  std::int64_t errorCode = 0;
  std::int64_t tqGap = 0;  // ms the server asks the client to wait before asking again
  std::int64_t predictCompleteTime = 0;
  Indirect<Json> json;  // the whole task object, kept for a rebuild
};

// A task with its typed result.
template <class T>
class AITaskOf : public AITask {
 public:
  explicit AITaskOf(const Json& json) : AITask(json) {}
  T data;
};

class AIFullTextTask final : public AITaskOf<AIFullText> {
 public:
  explicit AIFullTextTask(const Json& json);
  std::shared_ptr<AITask> rebuild(const Json& json) const override;
};

class AIFullTextAbstractTask final : public AITaskOf<AIFullTextAbstract> {
 public:
  explicit AIFullTextAbstractTask(const Json& json);
  std::shared_ptr<AITask> rebuild(const Json& json) const override;
};

class AISectionSummaryTask final : public AITaskOf<std::vector<AISectionSummary>> {
 public:
  explicit AISectionSummaryTask(const Json& json);
  std::shared_ptr<AITask> rebuild(const Json& json) const override;
};

// A map whose status reads success without a preview address is notSupport.
class AIMindTask final : public AITaskOf<AISummaryXMind> {
 public:
  explicit AIMindTask(const Json& json);
  std::shared_ptr<AITask> rebuild(const Json& json) const override;
};

// The task of the kind its `task_type` names (unknown types give a plain
// AITask). Throws AIParseError for a malformed list inside it.
std::shared_ptr<AITask> readTask(const Json& json);
// Every element of a `task_list`, in order. Throws AIParseError when an
// element is not a JSON object.
std::vector<std::shared_ptr<AITask>> readTaskList(const Json& list);

// The view models the slice holds; screens redraw when the held pointer
// changes.
struct VMFullText {
  std::shared_ptr<AIFullTextTask> task;
};
struct VMFullTextAbstract {
  std::shared_ptr<AIFullTextAbstractTask> task;
};
struct VMSectionSummary {
  std::shared_ptr<AISectionSummaryTask> model;
  std::shared_ptr<AIMindTask> mind;

  // A new value; a missing argument keeps the current task.
  VMSectionSummary copyWith(std::optional<std::shared_ptr<AISectionSummaryTask>> model,
                            std::optional<std::shared_ptr<AIMindTask>> mind = std::nullopt) const;
};

// The document export formats; the index is the export `type` on the wire
// and the name the file's extension.
enum class ExportType { txt, docx, pdf, srt };
// "txt", "docx", "pdf", "srt"; "" for any other value.
std::string_view name(ExportType type);

// One choice of the export menu.
struct DocPanelExportOption {
  ExportType type = ExportType::txt;

  // "txt", "word", "pdf", "字幕"; "" for any other value.
  std::string showName() const;
  // "txt", "word", "pdf", "srt"; "" for any other value.
  std::string statName() const;
};

// The envelope {code, msg, data} of a note/AI reply body (the decoded body,
// which may be anything).
class AIDocReply {
 public:
  explicit AIDocReply(Json body);

  // `code` through the integer reader; -1 when the body is not an object.
  std::int64_t bizErrCode() const;
  // `msg` through the text reader; "未知错误" when the body is not an object.
  std::string msg() const;
  // `data` through the object reader; empty when the body is not an object.
  JsonMap serverData() const;
  bool isSuccess() const { return bizErrCode() == 0; }
  bool isFail() const { return !isSuccess(); }
  const Json& body() const { return *m_body; }

 private:
  Indirect<Json> m_body;
};

}  // namespace vorna::ai
