#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/store/action.h"

namespace vorna::note {

// What the note panel shows. Not the list panels' load state.
enum class LoadState {
  idle,         // creation pending or running
  content,      // a note exists; the page is shown
  createError,  // creation failed
  notNetwork,   // creation failed without connectivity
};

// One time mark of the note page: seconds from the video's start and a text.
struct NoteTimeBlock {
  int time = 0;
  std::string text;

  bool operator==(const NoteTimeBlock&) const = default;
  // The hash of `time` XOR the hash of `text`.
  std::size_t hash() const;
  // "<time>:<text>".
  std::string toString() const;
};

// The list is shared: each page update makes a new list, and listeners
// tell updates apart by the list's identity.
using NoteTimeBlockList = std::shared_ptr<const std::vector<NoteTimeBlock>>;

// The note slice of the application store (`note`). Replaced by the reducer.
// UI event loop only.
struct NoteState {
  std::string fid;              // sent as "video_fid" and "video_id"
  bool supportEntry = false;    // the side panel may show the entry
  bool supportContent = false;  // the panel may open
  bool active = false;          // the note sub-panel is open
  std::string noteId;           // "doc_id" of the create answer
  LoadState loadState = LoadState::idle;
  std::string tips;        // error text of the last failed creation
  bool newCreate = false;  // the note was created during this run
  bool firstLoad = false;  // the next finished page load shows the first-load toast
  NoteTimeBlockList timeBlocks = std::make_shared<const std::vector<NoteTimeBlock>>();

  // The time marks compare by value.
  bool operator==(const NoteState& other) const;
};

// Replaces every field the action carries; an absent field keeps its value.
struct NoteUpdateAction : Action {
  std::optional<std::string> fid;
  std::optional<bool> supportEntry;
  std::optional<bool> supportContent;
  std::optional<bool> active;
  std::optional<std::string> noteId;
  std::optional<LoadState> loadState;
  std::optional<std::string> tips;
  std::optional<bool> newCreate;
  std::optional<bool> firstLoad;
  std::optional<NoteTimeBlockList> timeBlocks;
};

// The initial slice (a new video).
struct NoteResetAction : Action {};

NoteState noteReducer(const NoteState& state, const Action& action);

}  // namespace vorna::note

namespace vorna {
using note::NoteState;
}  // namespace vorna
