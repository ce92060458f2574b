/*
 * Turns decoded JSON replies into task records, and answers lookups on export formats and the
 * reply envelope. readTaskList hands each element to readTask, which picks a class by task_type;
 * that class's constructor first lets AITask read the shared fields and then reads its own detail
 * object through fromJson or readObjects. A list element that is not an object raises
 * AIParseError, which passes up through the whole chain, so a caller gets a complete list or none.
 * AIDocReply stands apart: it keeps the body and reads code, msg and data from it anew on each
 * call.
 */
#include "vorna_video_paly/biz/ai/ai_summary_model.h"

#include <functional>
#include <map>

#include "vorna_video_paly/biz/ai/ai_summary_keys.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna::ai {
namespace {

JsonMap objectOf(const Json& json) {
  return Tools::parseJsonMap(json);
}

// The elements of a named list, each required to be a JSON object.
template <class T>
std::vector<T> readObjects(const JsonMap& map, const char* key) {
  std::vector<T> items;
  for (const Json& element : ToolsExt::getList(map, key)) {
    // Must come before get_ref below, which throws the JSON library's own type error on a mismatch
    // instead of AIParseError. One bad element discards the items already read.
    if (!element.is_object())
      throw AIParseError(std::string("an element of ") + key + " is not an object");
    items.push_back(T::fromJson(element.get_ref<const JsonMap&>()));
  }
  return items;
}

// Gives every task class the same signature, returning the base pointer, so that readTask can keep
// the constructors in one table.
template <class T>
std::shared_ptr<AITask> make(const Json& json) {
  return std::make_shared<T>(json);
}

}  // namespace

AITaskType AITaskTypeExtension::valueOf(std::int64_t code) {
  // The codes do not follow the enum's order (103 is xmind, yet sectionSummary comes before it in
  // the enum), so a table is needed where the status can use a plain cast.
  static const std::map<std::int64_t, AITaskType> table = {
      {101, AITaskType::fullText},
      {102, AITaskType::fullTextAbstract},
      {103, AITaskType::xmind},
      {104, AITaskType::sectionSummary},
  };
  auto found = table.find(code);
  return found == table.end() ? AITaskType::unknown : found->second;
}

std::string_view name(AITaskType type) {
  switch (type) {
    case AITaskType::fullText:
      return "fullText";
    case AITaskType::fullTextAbstract:
      return "fullTextAbstract";
    case AITaskType::sectionSummary:
      return "sectionSummary";
    case AITaskType::xmind:
      return "xmind";
    case AITaskType::unknown:
      break;
  }
  return "unknown";
}

AITaskStatus AITaskStatusExtension::valueOf(std::int64_t value) {
  // The range is checked on the 64-bit value, before the cast narrows it: 4294967297 would
  // otherwise shrink to 1 and read as running. 4 passes as notSupport and 5 gives notExist.
  // notSupport has to stay the last enumerator, as it is the upper bound.
  if (value < 0 || value > static_cast<std::int64_t>(AITaskStatus::notSupport)) {
    return AITaskStatus::notExist;
  }
  return static_cast<AITaskStatus>(value);
}

std::string_view name(AITaskStatus status) {
  // Indexed by the enum's value with no range check, so a new status needs its name at the same
  // position.
  static constexpr std::string_view names[] = {"notExist", "running", "success", "fail",
                                               "notSupport"};
  return names[static_cast<int>(status)];
}

AIFullTextParagraphWord AIFullTextParagraphWord::fromJson(const JsonMap& json) {
  AIFullTextParagraphWord word;
  word.id = ToolsExt::getString(json, keys::kId);
  word.sid = ToolsExt::getString(json, keys::kSentenceId);
  word.paragraphId = ToolsExt::getString(json, keys::kParagraphId);
  word.speakerId = ToolsExt::getString(json, keys::kSpeakerId);
  word.start = ToolsExt::getInt(json, keys::kStart);
  word.end = ToolsExt::getInt(json, keys::kEnd);
  word.text = ToolsExt::getString(json, keys::kText);
  return word;
}

AIFullTextParagraph AIFullTextParagraph::fromJson(const JsonMap& json) {
  AIFullTextParagraph paragraph;
  paragraph.paragraphId = ToolsExt::getString(json, keys::kParagraphId);
  paragraph.words = readObjects<AIFullTextParagraphWord>(json, keys::kWords);
  return paragraph;
}

std::string AIFullTextParagraph::allText() const {
  std::string text;
  for (const auto& word : words) text += word.text;
  return text;
}

AIFullText AIFullText::fromJson(const JsonMap& json) {
  AIFullText full;
  full.paragraphs = readObjects<AIFullTextParagraph>(json, keys::kParagraphs);
  return full;
}

std::string AIFullText::fullText() const {
  std::string text;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // The break goes before each paragraph but the first, so two paragraphs "a" and "b" give
    // "a\nb" with no trailing break, and an empty transcript gives an empty string.
    if (i > 0) text += "\n";
    text += paragraphs[i].allText();
  }
  return text;
}

AIFullTextAbstract AIFullTextAbstract::fromJson(const JsonMap& json) {
  return AIFullTextAbstract{ToolsExt::getString(json, keys::kParagraphSummary)};
}

AISectionSummary AISectionSummary::fromJson(const JsonMap& json) {
  AISectionSummary section;
  section.id = ToolsExt::getString(json, keys::kId);
  section.start = ToolsExt::getInt(json, keys::kStart);
  section.end = ToolsExt::getInt(json, keys::kEnd);
  section.headline = ToolsExt::getString(json, keys::kHeadline);
  section.summary = ToolsExt::getString(json, keys::kSummary);
  return section;
}

AISummaryXMind AISummaryXMind::fromJson(const JsonMap& json) {
  // Filled by position: both fields are strings, so swapping the two lines or the struct's fields
  // would still compile and exchange the addresses.
  return AISummaryXMind{ToolsExt::getString(json, keys::kPreviewUrl),
                        ToolsExt::getString(json, keys::kDownloadUrl)};
}

// The member keeps the object for a later rebuild and falls back to an empty object for anything
// else. In the body, `json` means the parameter, which hides the member of the same name.
AITask::AITask(const Json& json) : json(json.is_object() ? json : Json::object()) {
  const JsonMap map = objectOf(json);
  taskId = ToolsExt::getString(map, keys::kTaskId);
  taskType = ToolsExt::getInt(map, keys::kTaskType);
  type = AITaskTypeExtension::valueOf(taskType);
  statusValue = ToolsExt::getInt(map, keys::kStatus);
  // The raw number stays in statusValue, so a status of 9 is still visible there while this field
  // says notExist.
  status = AITaskStatusExtension::valueOf(statusValue);
  msg = ToolsExt::getString(map, keys::kMsg);
  errorCode = ToolsExt::getInt(map, keys::kErrorCode);
  tqGap = ToolsExt::getInt(map, keys::kTqGap);
  predictCompleteTime = ToolsExt::getInt(map, keys::kPredictCompleteTime);
}

// Virtual so that a caller holding only an AITask pointer gets the same class back. The class
// comes from this object and not from the task_type in `from`; only the `type` field follows the
// new JSON.
std::shared_ptr<AITask> AITask::rebuild(const Json& from) const {
  return std::make_shared<AITask>(from);
}

AIFullTextTask::AIFullTextTask(const Json& json) : AITaskOf(json) {
  const JsonMap detail = ToolsExt::getJsonMap(objectOf(json), keys::kTranscriptionDetail);
  data = AIFullText::fromJson(ToolsExt::getJsonMap(detail, keys::kTranscription));
}
std::shared_ptr<AITask> AIFullTextTask::rebuild(const Json& from) const {
  return std::make_shared<AIFullTextTask>(from);
}

AIFullTextAbstractTask::AIFullTextAbstractTask(const Json& json) : AITaskOf(json) {
  data = AIFullTextAbstract::fromJson(
      ToolsExt::getJsonMap(objectOf(json), keys::kParagraphSummaryDetail));
}
std::shared_ptr<AITask> AIFullTextAbstractTask::rebuild(const Json& from) const {
  return std::make_shared<AIFullTextAbstractTask>(from);
}

AISectionSummaryTask::AISectionSummaryTask(const Json& json) : AITaskOf(json) {
  const JsonMap detail = ToolsExt::getJsonMap(objectOf(json), keys::kAutoChaptersDetail);
  data = readObjects<AISectionSummary>(detail, keys::kAutoChapters);
}
std::shared_ptr<AITask> AISectionSummaryTask::rebuild(const Json& from) const {
  return std::make_shared<AISectionSummaryTask>(from);
}

AIMindTask::AIMindTask(const Json& json) : AITaskOf(json) {
  data = AISummaryXMind::fromJson(ToolsExt::getJsonMap(objectOf(json), keys::kMindMapDetail));
  // Works only after the base constructor has set `status`. A task with status 2 and no preview
  // address ends as notSupport, while statusValue stays 2; the other statuses are left as they
  // are.
  if (status == AITaskStatus::success && data.previewUrl.empty()) status = AITaskStatus::notSupport;
}
std::shared_ptr<AITask> AIMindTask::rebuild(const Json& from) const {
  return std::make_shared<AIMindTask>(from);
}

std::shared_ptr<AITask> readTask(const Json& json) {
  using Reader = std::function<std::shared_ptr<AITask>(const Json&)>;
  // Has no entry for unknown, which is how such tasks reach the plain AITask below. A new kind
  // needs a row here as well as one in AITaskTypeExtension::valueOf.
  static const std::map<AITaskType, Reader> readers = {
      {AITaskType::fullText, make<AIFullTextTask>},
      {AITaskType::fullTextAbstract, make<AIFullTextAbstractTask>},
      {AITaskType::sectionSummary, make<AISectionSummaryTask>},
      {AITaskType::xmind, make<AIMindTask>},
  };
  const auto type = AITaskTypeExtension::valueOf(ToolsExt::getInt(objectOf(json), keys::kTaskType));
  auto found = readers.find(type);
  return found == readers.end() ? make<AITask>(json) : found->second(json);
}

std::vector<std::shared_ptr<AITask>> readTaskList(const Json& list) {
  std::vector<std::shared_ptr<AITask>> tasks;
  for (const Json& element : Tools::parseList(list)) {
    // Stops at the first bad element and drops the tasks read before it: a list of one valid task
    // and the number 5 gives no tasks, only the exception.
    if (!element.is_object()) throw AIParseError("an element of task_list is not an object");
    tasks.push_back(readTask(element));
  }
  return tasks;
}

VMSectionSummary VMSectionSummary::copyWith(
    std::optional<std::shared_ptr<AISectionSummaryTask>> newModel,
    std::optional<std::shared_ptr<AIMindTask>> newMind) const {
  // Tests whether the argument was given, not whether its pointer is set: nullopt keeps the
  // current task, while an optional holding a null pointer clears it.
  return VMSectionSummary{newModel ? *newModel : model, newMind ? *newMind : mind};
}

namespace {

// The file extension, the menu name and the statistic name of each format.
struct ExportNames {
  std::string_view file;
  std::string_view show;
  std::string_view stat;
};

// One table serves the three name lookups, since the names can differ: docx is shown and counted
// as "word", and srt is shown as "字幕" but counted as "srt". A value outside the enum gives
// nullopt, which the callers turn into an empty name.
std::optional<ExportNames> exportNames(ExportType type) {
  static const std::map<ExportType, ExportNames> table = {
      {ExportType::txt, {"txt", "txt", "txt"}},
      {ExportType::docx, {"docx", "word", "word"}},
      {ExportType::pdf, {"pdf", "pdf", "pdf"}},
      {ExportType::srt, {"srt", "字幕", "srt"}},
  };
  auto found = table.find(type);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string_view name(ExportType type) {
  auto names = exportNames(type);
  // The returned view outlives the local `names` because it points at a string literal in the
  // table.
  return names ? names->file : std::string_view();
}

std::string DocPanelExportOption::showName() const {
  auto names = exportNames(type);
  return names ? std::string(names->show) : std::string();
}

std::string DocPanelExportOption::statName() const {
  auto names = exportNames(type);
  return names ? std::string(names->stat) : std::string();
}

AIDocReply::AIDocReply(Json body) : m_body(std::move(body)) {}

std::int64_t AIDocReply::bizErrCode() const {
  // -1 rather than 0, because isSuccess takes 0 as success and an unreadable body must count as a
  // failure.
  if (!m_body->is_object()) return -1;
  return ToolsExt::getInt(m_body->get_ref<const JsonMap&>(), keys::kCode);
}

std::string AIDocReply::msg() const {
  if (!m_body->is_object()) return keys::kUnknownErrMsg;
  return ToolsExt::getString(m_body->get_ref<const JsonMap&>(), keys::kMsg);
}

JsonMap AIDocReply::serverData() const {
  if (!m_body->is_object()) return {};
  return ToolsExt::getJsonMap(m_body->get_ref<const JsonMap&>(), keys::kData);
}

}  // namespace vorna::ai
