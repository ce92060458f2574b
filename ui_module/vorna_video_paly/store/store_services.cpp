// Built-in instances of the playback state store's services: they keep the
// module running at every stage of the build until the store installs its own.
#include <typeinfo>

#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/caspen_cache.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

// Each service class names its own slot type here, so installing one service leaves the others as
// they are.
template <class T>
using StoreServicesSlot = internal::InstanceSlot<T, T>;

// Binds a thunk's arguments by value; the coroutine is a member function.
template <class Method, class... Args>
Thunk makeThunk(std::string name, Method method, Args... args) {
  // `StoreThunks::instance()` is looked up when the thunk runs, not when it is made, so a thunk
  // built before `setInstance` runs on the newly installed object. The lambda is no coroutine: the
  // member takes its own copies of the arguments, so they outlive the Thunk.
  return Thunk{std::move(name), [method, args...](Store& store) {
                 return (StoreThunks::instance().*method)(store, args...);
               }};
}

// A function-local static, so it exists by the first call whatever the order of static
// initialisation. Until `installPipSteps` runs it holds a default `PipSteps`.
PipSteps& pipSteps() {
  static PipSteps held;
  return held;
}

// Runs one of the picture-in-picture steps; the step is copied into the
// frame, so a later install does not pull it away mid-run.
QCoro::Task<> runPipStep(std::function<QCoro::Task<>(Store&)> step, const char* name,
                         Store& store) {
  // An unset step is reported by its slot name and the coroutine then simply ends, so a thunk
  // awaiting it goes on instead of calling an empty function.
  if (!step) {
    reportEmptySlot(name);
    co_return;
  }
  auto running = step(store);
  co_await std::move(running);
}

// Registers the probes during static initialisation; the constant exists only for that effect.
// Each probe is a lambda that reads the slot when called, so it sees what was installed later. The
// key controller counts as installed once its dynamic type is a subclass of `KeyControllerFace`.
[[maybe_unused]] const bool kStoreServiceSlots = internal::registerSlotProbes({
    {"PipSteps.enter", [] { return static_cast<bool>(pipSteps().enter); }},
    {"PipSteps.exit", [] { return static_cast<bool>(pipSteps().exit); }},
    {"KeyController", [] { return typeid(KeyControllerFace::instance()) != typeid(KeyControllerFace); }},
});

}  // namespace

// Replaces both steps together: a `PipSteps` with only `enter` set also clears an `exit` installed
// earlier.
void installPipSteps(PipSteps steps) {
  pipSteps() = std::move(steps);
}

// Hands back the task of `runPipStep` directly. The name passed matches the one the slot probe
// uses, so both point to the same step.
QCoro::Task<> StoreThunks::enterPip(Store& store) {
  return runPipStep(pipSteps().enter, "PipSteps.enter", store);
}
QCoro::Task<> StoreThunks::exitPip(Store& store) {
  return runPipStep(pipSteps().exit, "PipSteps.exit", store);
}

// Completes only when the thunk that closes the note panel has, so a caller can await it before it
// closes the window.
QCoro::Task<> StoreThunks::handleBeforeClose(Store& store) {
  co_await store.dispatch(closeNotePanel());
}
QCoro::Task<> StoreThunks::cleanCacheAndClose(Store&) {
  // A setting that has no value counts as true: only an explicit false keeps the cache.
  if (CMSServiceShared().getValue<bool>(cms_keys::kCacheAutoClean).value_or(true)) {
    // Awaited before the close, so the window is still open while the cache is being cleaned.
    co_await cleanCaspenCache();
  }
  co_await windowService().close();
}

StoreThunks& StoreThunks::instance() {
  return StoreServicesSlot<StoreThunks>::get();
}
void StoreThunks::setInstance(std::shared_ptr<StoreThunks> thunks) {
  StoreServicesSlot<StoreThunks>::set(std::move(thunks));
}

Thunk updateWindowState(WindowStateUpdate update) {
  return makeThunk("updateWindowState", &StoreThunks::updateWindowState, update);
}
Thunk changeFullScreen() {
  return makeThunk("changeFullScreen", &StoreThunks::changeFullScreen);
}
Thunk foldPanel() {
  return makeThunk("foldPanel", &StoreThunks::foldPanel);
}
Thunk maximize(bool on) {
  return makeThunk("maximize", &StoreThunks::maximize, on);
}
Thunk exitApp() {
  return makeThunk("exitApp", &StoreThunks::exitApp);
}
Thunk pinTop(bool pin) {
  return makeThunk("pinTop", &StoreThunks::pinTop, pin);
}
Thunk handleBeforeClose() {
  return makeThunk("handleBeforeClose", &StoreThunks::handleBeforeClose);
}
Thunk cleanCacheAndClose() {
  return makeThunk("cleanCacheAndClose", &StoreThunks::cleanCacheAndClose);
}
Thunk enterPip() {
  return makeThunk("enterPip", &StoreThunks::enterPip);
}
Thunk exitPip() {
  return makeThunk("exitPip", &StoreThunks::exitPip);
}

VideoManager& VideoManager::instance() {
  return StoreServicesSlot<VideoManager>::get();
}
void VideoManager::setInstance(std::shared_ptr<VideoManager> manager) {
  StoreServicesSlot<VideoManager>::set(std::move(manager));
}

// A face that a test put in place answers for the manager's; without one the
// manager of the moment answers.
template <class Face>
std::shared_ptr<Face>& faceOverride() {
  // One pointer per `Face` type, since each instantiation has its own static. It starts null,
  // which means no override.
  static std::shared_ptr<Face> held;
  return held;
}

VideoManagerCommands& VideoManagerCommands::instance() {
  auto& held = faceOverride<VideoManagerCommands>();
  // Chosen anew on each call, so a manager installed later is picked up unless an override is
  // held. Both branches must yield the same face, which requires `VideoManager` to derive from it.
  return held ? *held : VideoManager::instance();
}
// Passing nullptr drops the override and lets the manager answer again. The slot shares ownership,
// so a reference from `instance()` may die with a replaced override.
void VideoManagerCommands::setInstance(std::shared_ptr<VideoManagerCommands> commands) {
  faceOverride<VideoManagerCommands>() = std::move(commands);
}

VideoManagerQueries& VideoManagerQueries::instance() {
  auto& held = faceOverride<VideoManagerQueries>();
  return held ? *held : VideoManager::instance();
}
void VideoManagerQueries::setInstance(std::shared_ptr<VideoManagerQueries> queries) {
  faceOverride<VideoManagerQueries>() = std::move(queries);
}

VideoManagerObservers& VideoManagerObservers::instance() {
  auto& held = faceOverride<VideoManagerObservers>();
  return held ? *held : VideoManager::instance();
}
void VideoManagerObservers::setInstance(std::shared_ptr<VideoManagerObservers> observers) {
  faceOverride<VideoManagerObservers>() = std::move(observers);
}

AudioManager& AudioManager::instance() {
  return StoreServicesSlot<AudioManager>::get();
}
void AudioManager::setInstance(std::shared_ptr<AudioManager> manager) {
  StoreServicesSlot<AudioManager>::set(std::move(manager));
}

KeyControllerFace& KeyControllerFace::instance() {
  return StoreServicesSlot<KeyControllerFace>::get();
}
void KeyControllerFace::setInstance(std::shared_ptr<KeyControllerFace> controller) {
  StoreServicesSlot<KeyControllerFace>::set(std::move(controller));
}

}  // namespace vorna
