/*
 * Sends thunks and plain actions through one middleware chain over a single application state. A
 * thunk travels wrapped in an action that the first middleware starts and holds back, while a
 * plain action goes on to the reducer. Starting a thunk therefore neither replaces the state nor
 * notifies listeners by itself.
 */
#include "vorna_video_paly/store/store.h"

#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using StoreSlot = internal::FactorySlot<Store, Store>;
using Container = Store::Container;

// A thunk runs here and goes no further; every other action passes on.
void thunkMiddleware(Container&, std::shared_ptr<const Action> action,
                     const Container::Next& next) {
  if (auto* thunk = dynamic_cast<const internal::ThunkAction*>(action.get())) {
    thunk->start();
    return;
  }
  next(std::move(action));
}

// Passes every action on unchanged.
void logMiddleware(Container&, std::shared_ptr<const Action> action, const Container::Next& next) {
  next(std::move(action));
}

// The transcript panel's step; passes every action on unchanged.
void docMiddlware(Container&, std::shared_ptr<const Action> action, const Container::Next& next) {
  next(std::move(action));
}

}  // namespace

Store::Store()
    : m_container(std::make_unique<Container>(
          AppState::initialState(), _reducer,
          std::vector<Container::Middleware>{thunkMiddleware, logMiddleware, docMiddlware})) {}

Store::~Store() = default;

const AppState& Store::state() const {
  return m_container->state();
}

QCoro::Task<> Store::dispatch(Thunk thunk) {
  std::optional<QCoro::Task<>> started;
  runThunk([&] {
    // Runs before runThunk returns, so the captured references are still valid; an empty thunk
    // leaves `started` unset and the dispatch finishes at once.
    if (thunk.run) started.emplace(thunk.run(*this));
  });
  // `thunk` stays in this coroutine's frame until the await ends, which keeps its function's
  // captures alive.
  if (started) co_await std::move(*started);
}

void Store::dispatchAction(std::shared_ptr<const Action> action) {
  m_container->dispatch(std::move(action));
}

void Store::runThunk(std::function<void()> start) {
  auto action = std::make_shared<internal::ThunkAction>();
  action->start = std::move(start);
  m_container->dispatch(std::move(action));
}

void Store::replaceVideoSilently(VideoState video) {
  // Copies the whole state so the other slices survive; listeners see the new video only with a
  // notification from a reduced action.
  AppState next = m_container->state();
  next.video = std::move(video);
  m_container->replaceSilently(std::move(next));
}

Store& Store::instance() {
  return StoreSlot::get();
}
bool Store::created() {
  return StoreSlot::created();
}
void Store::setFactory(std::function<std::shared_ptr<Store>()> factory) {
  StoreSlot::setFactory(std::move(factory));
}

}  // namespace vorna
