/*
 * Applies actions to the note slice by returning a new NoteState and leaving the given one
 * untouched. noteReducer hands each action to a single typed reducer, built on first use, which
 * merges updates and answers a reset with a default state.
 */
#include "vorna_video_paly/biz/note/note_state.h"

#include <functional>

#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna::note {
namespace {

template <class T>
void take(T& field, const std::optional<T>& value) {
  // Presence decides, not truth: an action carrying false or an empty text still overwrites the
  // field.
  if (value) field = *value;
}

const TypedReducer<NoteState>& reducer() {
  static const TypedReducer<NoteState> typed = [] {
    TypedReducer<NoteState> r;
    r.on<NoteUpdateAction>([](const NoteState& s, const NoteUpdateAction& a) {
      NoteState n = s;
      take(n.fid, a.fid);
      take(n.supportEntry, a.supportEntry);
      take(n.supportContent, a.supportContent);
      take(n.active, a.active);
      take(n.noteId, a.noteId);
      take(n.loadState, a.loadState);
      take(n.tips, a.tips);
      take(n.newCreate, a.newCreate);
      take(n.firstLoad, a.firstLoad);
      // A null list is ignored like an absent one, while an empty list does replace. The pointer
      // is shared, not the list copied, so listeners can compare identity.
      if (a.timeBlocks && *a.timeBlocks) n.timeBlocks = *a.timeBlocks;
      return n;
    });
    r.on<NoteResetAction>([](const NoteState&, const NoteResetAction&) { return NoteState{}; });
    return r;
  }();
  return typed;
}

}  // namespace

std::size_t NoteTimeBlock::hash() const {
  return std::hash<int>{}(time) ^ std::hash<std::string>{}(text);
}

std::string NoteTimeBlock::toString() const {
  return std::to_string(time) + ":" + text;
}

bool NoteState::operator==(const NoteState& other) const {
  // The same pointer, or null on both sides, is equal without walking the lists.
  const bool sameBlocks = timeBlocks == other.timeBlocks ||
                          (timeBlocks && other.timeBlocks && *timeBlocks == *other.timeBlocks);
  return fid == other.fid && supportEntry == other.supportEntry &&
         supportContent == other.supportContent && active == other.active &&
         noteId == other.noteId && loadState == other.loadState && tips == other.tips &&
         newCreate == other.newCreate && firstLoad == other.firstLoad && sameBlocks;
}

NoteState noteReducer(const NoteState& state, const Action& action) {
  return reducer()(state, action);
}

}  // namespace vorna::note

// The slice as AppState holds it.
template class vorna::Indirect<vorna::note::NoteState>;
