#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/store/action.h"

// The note panel's thunks and the creation of the note document on the note
// service. Each thunk reads the store when it runs. UI event loop only.
namespace vorna::note {

// The create call's answer: `code` −1 and `docId` "" when not read.
struct NodeCreateResp {
  int code = -1;
  std::string docId;

  bool operator==(const NodeCreateResp&) const = default;
};

// Opens the note sub-panel, or only toasts when the panel is not supported;
// creates the note when none is known yet.
Thunk openNotePanel();
// Closes the note sub-panel when it is open; the window keeps its style.
Thunk closeNotePanel();
// Closes the panel, then returns the slice to its initial value.
Thunk resetNote();
// Creates the note again after a failed creation; nothing when a note exists.
Thunk retryCreateNote();

// Makes the note available for the cloud file `fid` of the signed-in user:
// the slice takes the file id, shows the entry and may open the panel when
// the embedded web view can show the page. A non-empty `noteId` (the launch
// arguments' note) is the note the panel opens. Dropped when the video
// changed while the web view was asked.
Thunk setupNoteAvailability(std::string fid, std::string noteId);
// Whether the embedded web view's plugin is registered and an engine texture
// registrar is there to draw its views into.
QCoro::Task<bool> noteWebViewSupported();

// Creates the note document for `slice` and records the outcome in the store.
QCoro::Task<> handleNoteCreate(Store& store, NoteState slice);
// POSTs the create call; every failure gives an answer without a doc id.
QCoro::Task<NodeCreateResp> requestNoteCreate(std::string fid, std::string requestId);
// The request id of a create call: MD5 of "<fid>-<whole ms since epoch>".
std::string noteRequestId(const std::string& fid);

}  // namespace vorna::note
