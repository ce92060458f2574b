#pragma once

namespace vorna {

// The note slice, as far as the side panel reads it.
struct NoteState {
  bool supportEntry = false;  // the note entry is offered
  bool active = false;        // the note panel is open

  bool operator==(const NoteState&) const = default;
};

}  // namespace vorna
