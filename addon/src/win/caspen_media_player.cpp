/*
 * Gives script code a class that wraps one native player, and a function that returns a promise
 * for a ready instance. CreateMediaPlayer builds the empty script object at once; a detached
 * coroutine then makes the player on the script thread, initialises it on a pool worker and
 * returns to the script thread to settle the promise. The class constructor sits in one
 * process-wide pointer, so Register has to run before a player is created. Script code, the
 * wrapper's destructor and environment teardown can each dispose the same player.
 */
#include "caspen_media_player.h"

#include <node_api.h>

#include <utility>

#include "caspen_player.h"
#include "caspen_sdk.h"
#include "facts.h"
#include "mardel_module.h"
#include "media_text.h"
#include "reporters.h"

namespace mardel {

namespace {

// Never destroyed with the module's statics: the environment's cleanup hook
// deletes the reference while the environment still exists.
Napi::FunctionReference* heldConstructor = nullptr;

// The exchange leaves the pointer null before the delete, so Constructor() never hands out a
// deleted reference.
void DeleteConstructor(void*) {
  delete std::exchange(heldConstructor, nullptr);
}

// Disposes a player that CreateMediaPlayer made, at environment teardown.
void TeardownPlayer(void* data) {
  auto* holder = static_cast<std::shared_ptr<CaspenPlayer>*>(data);
  (*holder)->Dispose();
  delete holder;
}

// The arguments are taken by value because they live on in the coroutine frame after
// CreateMediaPlayer has returned. The persistent reference in `object` keeps the instance from
// being collected, so the raw `instance` pointer stays valid across the thread switches.
kit::task<void> CreationTask(Napi::Env env, Napi::Promise::Deferred deferred,
                             std::shared_ptr<Napi::ObjectReference> object) {
  co_await Scheduler().schedule();
  std::shared_ptr<CaspenPlayer> player = CaspenPlayer::Create(ModulePlayerServices());
  auto* holder = new std::shared_ptr<CaspenPlayer>(player);
  // The hook takes a plain pointer, so a heap-allocated shared_ptr carries a share of the player.
  // TeardownPlayer deletes it; if the hook cannot be added, nothing else would, so it goes here.
  if (napi_add_env_cleanup_hook(env, &TeardownPlayer, holder) != napi_ok) delete holder;
  CaspenMediaPlayer* instance = CaspenMediaPlayer::Unwrap(object->Value());
  co_await TheRuntime().Pool().Schedule();
  const std::int32_t status = instance->SetPlayer(player);
  // Settling the promise and resetting the reference touch script values, so the coroutine must be
  // back on the script thread first.
  co_await Scheduler().schedule();
  if (status != 0) {
    // Script code never sees this instance: its player gives back the
    // scheduler reference now, so the host loop is not kept alive for it.
    player->Dispose();
    deferred.Reject(Napi::Error::New(env, text::kCreateUniqueMediaPlayerFailed).Value());
  } else {
    deferred.Resolve(object->Value());
  }
  object->Reset();
}

Napi::Value CreateMediaPlayer(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto deferred = Napi::Promise::Deferred::New(env);
  if (!SdkInitialised()) {
    deferred.Reject(Napi::Error::New(env, text::kCreateMediaPlayerNotInitialized).Value());
    return deferred.Promise();
  }
  std::shared_ptr<Napi::ObjectReference> object;
  {
    // The scope releases the local handle of the new object; the persistent reference made inside
    // it is what carries the object to the coroutine.
    Napi::EscapableHandleScope scope(env);
    Napi::Object created = CaspenMediaPlayer::Constructor()->New({});
    object = std::make_shared<Napi::ObjectReference>(Napi::Persistent(created));
  }
  SpawnDetached(CreationTask(env, deferred, std::move(object)));
  return deferred.Promise();
}

}  // namespace

PlayerServices ModulePlayerServices() {
  PlayerServices services;
  services.scheduler = &Scheduler();
  services.report = [](std::string name, std::int32_t number, bool success, std::string message,
                       Dimensions dimensions) {
    ReportMediaEvent(std::move(name), number, success, std::move(message), std::move(dimensions));
  };
  services.fact = [](std::string category, std::map<std::string, std::string> fields) {
    PostFact(std::move(category), std::move(fields));
  };
  services.runOnScriptThread = [](std::move_only_function<void()> fn) {
    RunOnScriptThread(std::move(fn));
  };
  return services;
}

CaspenMediaPlayer::CaspenMediaPlayer(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<CaspenMediaPlayer>(info) {}

CaspenMediaPlayer::~CaspenMediaPlayer() {
  // Covers an instance dropped without a call to dispose; after an explicit dispose m_player is
  // empty and nothing is left to do.
  if (m_player) m_player->Dispose();
  m_player.reset();
}

Napi::FunctionReference* CaspenMediaPlayer::Constructor() {
  return heldConstructor;
}

void CaspenMediaPlayer::Register(Napi::Env env, Napi::Object exports, const char* name) {
  Napi::Function constructor =
      DefineClass(env, name,
                  {
                      InstanceMethod("dispose", &CaspenMediaPlayer::Dispose),
                  });
  heldConstructor = new Napi::FunctionReference(Napi::Persistent(constructor));
  // Node runs cleanup hooks in reverse order of registration, so the hooks of players created
  // later run before this one.
  NAPI_THROW_IF_FAILED_VOID(env, napi_add_env_cleanup_hook(env, &DeleteConstructor, nullptr));
  exports.Set(name, constructor);
}

// Init runs on the calling thread and its status is passed on unchanged; CreationTask takes 0 as
// success. The player must not be null.
std::int32_t CaspenMediaPlayer::SetPlayer(std::shared_ptr<CaspenPlayer> player) {
  m_player = std::move(player);
  return m_player->Init();
}

// Answers true even when the player is already gone, so script code may call it repeatedly.
Napi::Value CaspenMediaPlayer::Dispose(const Napi::CallbackInfo& info) {
  if (m_player) {
    m_player->Dispose();
    m_player.reset();
  }
  return Napi::Boolean::New(info.Env(), true);
}

void DefineCaspenMediaPlayer(Napi::Env env, Napi::Object exports, const char* name) {
  CaspenMediaPlayer::Register(env, exports, name);
}

void DefineCreateMediaPlayer(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &CreateMediaPlayer));
}

}  // namespace mardel
