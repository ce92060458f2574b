#pragma once

#include <memory>
#include <optional>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/store/action.h"

namespace vorna {

// A subtitle item of the transcript slice; nothing fills it yet.
struct AISubtitleItem {
  bool operator==(const AISubtitleItem&) const = default;
};

// The transcript slice of the application state. Created empty with the
// state and replaced by a new empty one whenever the media changes.
struct DocState {
  std::shared_ptr<const AISubtitleItem> data;

  // A new empty slice.
  static DocState reset() { return DocState{}; }
  bool operator==(const DocState&) const = default;
};

// Empties the transcript slice.
struct DocStateResetAction : Action {};

// An update of the transcript slice; nothing dispatches it, and the slice
// keeps its value when it arrives.
struct DocStateUpdateAction : Action {
  std::shared_ptr<const AISubtitleItem> data;
  ai::ExportType type = ai::ExportType::txt;

  const std::shared_ptr<const AISubtitleItem>& docData() const { return data; }
  ai::ExportType exportType() const { return type; }
};

// The slice's reducer: the update action leaves the slice as it is, the
// reset action gives a new empty slice, any other action leaves it as it is.
DocState docReducer(const DocState& state, const Action& action);

// Dispatches a DocStateResetAction on the store and completes.
Thunk documentResetThunk();

}  // namespace vorna
