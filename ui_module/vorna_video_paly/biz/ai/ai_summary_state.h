#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

enum class AISummaryPageStatus {
  idle,
  dataRequesting,
  generating,
  notSupport,
  notSubmit,
  err,
  success
};
enum class AITaskStatus { notExist, running, success, fail, notSupport };

// One chapter of the AI chapter summary; times in milliseconds.
struct AISectionSummary {
  std::string id;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<std::string> headline;
  std::optional<std::string> summary;

  bool operator==(const AISectionSummary&) const = default;
};

// The chapter task.
struct AISectionSummaryTask {
  AITaskStatus status = AITaskStatus::notExist;
  std::vector<AISectionSummary> result;

  bool operator==(const AISectionSummaryTask&) const = default;
};

// The chapter view model of the AI summary slice.
struct VMSectionSummary {
  std::optional<AISectionSummaryTask> model;

  bool operator==(const VMSectionSummary&) const = default;
};

// The AI summary slice, as far as the side panel and the progress bar read it.
struct VideoAISummaryPageState {
  AISummaryPageStatus pageStatus = AISummaryPageStatus::idle;
  VMSectionSummary sectionSummary;

  bool operator==(const VideoAISummaryPageState&) const = default;
};

}  // namespace vorna
