/*
 * Reduces the transcript slice and provides the thunk that empties it. The thunk dispatches the
 * reset action on the store, and the reducer answers it with a fresh slice.
 */
#include "vorna_video_paly/biz/document/doc_state.h"

#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/indirect_definitions.h"

namespace vorna {

DocState docReducer(const DocState& state, const Action& action) {
  // Built on the first call and reused by later ones, so handlers are registered once.
  static const TypedReducer<DocState> reducer = [] {
    TypedReducer<DocState> r;
    r.on<DocStateUpdateAction>([](const DocState& s, const DocStateUpdateAction&) { return s; });
    r.on<DocStateResetAction>(
        [](const DocState&, const DocStateResetAction&) { return DocState::reset(); });
    return r;
  }();
  return reducer(state, action);
}

namespace {

QCoro::Task<> resetDocSlice(Store& store) {
  store.dispatch(DocStateResetAction{});
  co_return;
}

}  // namespace

Thunk documentResetThunk() {
  return Thunk{"resetVideoDocState", resetDocSlice};
}

}  // namespace vorna

// The slice as AppState holds it.
template class vorna::Indirect<vorna::DocState>;
