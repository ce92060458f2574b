/*
 * Exposes a media player to script as a wrapped class that forwards to a shared CaspenPlayer, and
 * a factory that promises an initialised instance. The factory constructs the script object first,
 * attaches and initialises its player on a pool worker, and settles the promise on the script
 * thread. Loading methods share one task that holds the object, the player and a scheduler
 * reference until its promise settles; the other methods call the player directly. Environment
 * teardown disposes the factory's players and deletes the held constructor.
 */
#include "media/caspen_media_player.h"

#include <node_api.h>

#include <algorithm>
#include <utility>

#include "constants.h"
#include "media/caspen_player.h"
#include "media/caspen_sdk.h"
#include "media/media_text.h"
#include "module/mardel_module.h"
#include "pexa/win/dynamic_library.h"
#include "reporting/facts.h"
#include "reporting/reporters.h"
#include "util/console.h"

namespace mardel {

namespace {

// Never destroyed with the module's statics: the environment's cleanup hook
// deletes the reference while the environment still exists.
Napi::FunctionReference* heldConstructor = nullptr;

void DeleteConstructor(void*) {
  // The exchange leaves null behind, so the pointer does not dangle between the end of one
  // environment and Register in the next.
  delete std::exchange(heldConstructor, nullptr);
}

// Disposes a player that CreateMediaPlayer made, at environment teardown.
void TeardownPlayer(void* data) {
  // The hook carries a single raw pointer, so the share of the player travels in a heap-allocated
  // shared_ptr that is freed here after use.
  auto* holder = static_cast<std::shared_ptr<CaspenPlayer>*>(data);
  (*holder)->Dispose();
  delete holder;
}

kit::task<void> CreationTask(Napi::Env env, Napi::Promise::Deferred deferred,
                             std::shared_ptr<Napi::ObjectReference> object) {
  // Creating the player, adding the hook and unwrapping the object happen on the script thread.
  // Only SetPlayer runs on a worker, and the second hop back is needed before the promise can be
  // settled.
  co_await Scheduler().schedule();
  std::shared_ptr<CaspenPlayer> player = CaspenPlayer::Create(ModulePlayerServices());
  auto* holder = new std::shared_ptr<CaspenPlayer>(player);
  // Without a hook the holder has no later owner, so it is freed at once; the local share still
  // keeps the player alive.
  if (napi_add_env_cleanup_hook(env, &TeardownPlayer, holder) != napi_ok) delete holder;
  CaspenMediaPlayer* instance = CaspenMediaPlayer::Unwrap(object->Value());
  co_await TheRuntime().Pool().Schedule();
  // The instance pointer stays valid off the script thread because `object` holds a strong
  // reference to its script object. The promise is still pending, so script has not received the
  // instance while its player is being set.
  const std::int32_t status = instance->SetPlayer(player);
  co_await Scheduler().schedule();
  if (status != 0) {
    // Script code never sees this instance: its player gives back the
    // scheduler reference now, so the host loop is not kept alive for it.
    player->Dispose();
    deferred.Reject(Napi::Error::New(env, text::kCreateUniqueMediaPlayerFailed).Value());
  } else {
    deferred.Resolve(object->Value());
  }
  // Dropped while still on the script thread, so that destroying the shared_ptr later has no
  // Node-API reference left to delete.
  object->Reset();
}

Napi::Value CreateMediaPlayer(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto deferred = Napi::Promise::Deferred::New(env);
  // Reported through the promise and not thrown, so callers handle every refusal of this function
  // in one place.
  if (!SdkInitialised()) {
    deferred.Reject(Napi::Error::New(env, text::kCreateMediaPlayerNotInitialized).Value());
    return deferred.Promise();
  }
  std::shared_ptr<Napi::ObjectReference> object;
  {
    // The scope ends the local handle with this block; from then on the persistent reference alone
    // keeps the new object alive until the task has settled.
    Napi::EscapableHandleScope scope(env);
    Napi::Object created = CaspenMediaPlayer::Constructor()->New({});
    object = std::make_shared<Napi::ObjectReference>(Napi::Persistent(created));
  }
  SpawnDetached(CreationTask(env, deferred, std::move(object)));
  return deferred.Promise();
}

// A script function registered with addEventListener: called on the script
// thread with one new empty object; a script error it throws is written to
// standard error and the loop goes on. Its reference goes on the script thread.
class ScriptFunctionListener : public PlayerEventListener {
 public:
  explicit ScriptFunctionListener(Napi::Function fn)
      : m_fn(std::make_unique<Napi::FunctionReference>(Napi::Persistent(fn))) {}
  ~ScriptFunctionListener() override {
    if (Scheduler().IsMainThread()) return;  // m_fn goes here
    // The reference moves into the posted closure, so m_fn is null when its own destructor runs on
    // this thread and deletes nothing here.
    RunOnScriptThread([fn = std::move(m_fn)]() mutable { fn.reset(); });
  }
  void Call() override {
    Napi::Env env = m_fn->Env();
    try {
      m_fn->Call(env.Undefined(), {Napi::Object::New(env)});
    } catch (const Napi::Error& e) {
      // The exception must not stay pending, or the next Node-API call on this thread would fail
      // because of an error already dealt with.
      if (env.IsExceptionPending()) env.GetAndClearPendingException();
      WriteErr(std::string(text::kCallbackScriptError) + e.Message());
    }
  }

 private:
  std::unique_ptr<Napi::FunctionReference> m_fn;
};

kit::task<void> ListenerTask(std::shared_ptr<CaspenPlayer> player, std::int32_t code,
                             std::unique_ptr<PlayerEventListener> listener) {
  co_await player->AddListener(code, std::move(listener));
}

std::int32_t ListenerCode(const std::string& name) {
  for (const auto& entry : text::kListenerNames) {
    if (entry.name == name) return entry.code;
  }
  // An unknown event name is not an error: its listener is registered under kMediaInfo.
  return text::kMediaInfo;
}

// The kind selects both the player call and how the promise settles. Prepare and play take an
// address, start continues with what was prepared, and demo plays like kLoadPlay but answers with
// true or false where the others reject.
enum LoadKind { kLoadPrepare, kLoadPlay, kLoadStart, kLoadDemo };

// What a pending promise task holds: the script object until it has settled,
// its own share of the player, and its own scheduler reference (taken on the
// script thread when spawned, given back after settling), so a dispose() while
// it waits neither frees what it uses nor stops its way back.
struct PendingCall {
  std::shared_ptr<Napi::ObjectReference> object;
  std::shared_ptr<CaspenPlayer> player;
  CaspenMediaPlayer* instance;
  Napi::Promise::Deferred deferred;
};

kit::task<void> LoadTask(PendingCall call, int kind, std::string address, HeaderMap headers,
                         const char* failure) {
  std::int32_t status = 0;
  if (kind == kLoadPrepare) {
    status = co_await call.player->Prepare(std::move(address), std::move(headers));
  } else if (kind == kLoadStart) {
    status = co_await call.player->Start();
  } else {
    status = co_await call.player->Play(std::move(address), std::move(headers));
  }
  // A demo counts as prepared whatever its status, prepare and play only on status 0, and start
  // changes nothing because it already required a prepared player. With status -1, a demo is
  // marked and resolves false, while a play is not marked and rejects with `failure`.
  if (kind == kLoadDemo || (kind != kLoadStart && status == 0)) call.instance->MarkPrepared();
  co_await Scheduler().schedule();
  Napi::Env env = call.deferred.Env();
  if (kind == kLoadDemo) {
    call.deferred.Resolve(Napi::Boolean::New(env, status == 0));
  } else if (status != 0) {
    call.deferred.Reject(Napi::Error::New(env, failure).Value());
  } else {
    call.deferred.Resolve(Napi::Boolean::New(env, true));
  }
  // The script reference must go on this thread, and the instance pointer is not to be used after
  // it. Release comes last and pairs with the AddRef in SpawnLoad.
  call.object.reset();
  call.player.reset();
  Scheduler().Release();
}

// The demo medium: a short tone the build leaves beside the module file.
std::string DemoAddress() {
  auto module = pexa::win::ModuleFileOf(reinterpret_cast<const void*>(&DemoAddress));
  // Gives an empty address when the module file cannot be found; PlayDemo passes that on and the
  // player's status decides the result.
  return module ? (module->parent_path() / "demo.mp3").string() : std::string();
}

Napi::Value Rejected(Napi::Env env, const char* message) {
  auto deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(Napi::Error::New(env, message).Value());
  return deferred.Promise();
}

Napi::Value GetVersion(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), std::string(text::kBindingVersion));
}

}  // namespace

PlayerServices ModulePlayerServices() {
  // The callbacks capture nothing and reach module-wide functions, so a player may keep them for
  // any length of time without depending on a script object.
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

// Leaves the instance without a player; CreationTask attaches one afterwards. An object that
// script constructs directly never gets one, so each method has to cope with a null m_player.
CaspenMediaPlayer::CaspenMediaPlayer(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<CaspenMediaPlayer>(info) {}

CaspenMediaPlayer::~CaspenMediaPlayer() {
  // Other shares, such as the teardown holder or a pending task, may outlive this object, so the
  // player is disposed explicitly and not left to the last share.
  if (m_player) m_player->Dispose();
  m_player.reset();
}

Napi::FunctionReference* CaspenMediaPlayer::Constructor() {
  // Null until Register has run and again after teardown, so it is to be used only between the
  // two.
  return heldConstructor;
}

void CaspenMediaPlayer::Register(Napi::Env env, Napi::Object exports, const char* name) {
  Napi::Function constructor = DefineClass(
      env, name,
      {
          InstanceAccessor("version", &CaspenMediaPlayer::Version, nullptr),
          InstanceAccessor("currentTime", &CaspenMediaPlayer::CurrentTime, nullptr),
          InstanceAccessor("duration", &CaspenMediaPlayer::Duration, nullptr),
          InstanceAccessor("playableDuration", &CaspenMediaPlayer::PlayableDuration, nullptr),
          InstanceAccessor("paused", &CaspenMediaPlayer::IsPaused, nullptr),
          InstanceAccessor("playing", &CaspenMediaPlayer::IsPlaying, nullptr),
          InstanceAccessor("buffering", &CaspenMediaPlayer::IsBuffering, nullptr),
          InstanceMethod("playDemo", &CaspenMediaPlayer::PlayDemo),
          InstanceMethod("addEventListener", &CaspenMediaPlayer::AddEventListener),
          InstanceMethod("prepare", &CaspenMediaPlayer::Prepare),
          InstanceMethod("play", &CaspenMediaPlayer::Play),
          InstanceMethod("pause", &CaspenMediaPlayer::Pause),
          InstanceMethod("stop", &CaspenMediaPlayer::Stop),
          InstanceMethod("setCaspenStr", &CaspenMediaPlayer::SetCaspenStr),
          InstanceMethod("setPlaySpeed", &CaspenMediaPlayer::SetPlaySpeed),
          InstanceMethod("setVolume", &CaspenMediaPlayer::SetVolume),
          InstanceMethod("setMute", &CaspenMediaPlayer::SetMute),
          InstanceMethod("seekTo", &CaspenMediaPlayer::SeekTo),
          InstanceMethod("dispose", &CaspenMediaPlayer::Dispose),
      });
  heldConstructor = new Napi::FunctionReference(Napi::Persistent(constructor));
  NAPI_THROW_IF_FAILED_VOID(env, napi_add_env_cleanup_hook(env, &DeleteConstructor, nullptr));
  exports.Set(name, constructor);
}

std::int32_t CaspenMediaPlayer::SetPlayer(std::shared_ptr<CaspenPlayer> player) {
  m_player = std::move(player);
  // The player is kept even when Init returns a non-zero status; CreationTask then disposes it and
  // rejects.
  return m_player->Init();
}

std::map<std::string, std::string> ReadHeaders(const Napi::Value& options) {
  std::map<std::string, std::string> headers;
  // Node-API reports functions as a type apart from objects, though both can carry properties, so
  // both are accepted. Anything else, including a missing argument, yields an empty map.
  if (!options.IsObject() && !options.IsFunction()) return headers;
  Napi::Value field = options.As<Napi::Object>().Get("headers");
  if (!field.IsObject() && !field.IsFunction()) return headers;
  Napi::Object object = field.As<Napi::Object>();
  Napi::Array names = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < names.Length(); ++i) {
    Napi::Value name = names.Get(i);
    // Values are converted as script would do it, so {headers: {Range: 5}} gives "Range" with the
    // text "5".
    std::string value = object.Get(name).ToString().Utf8Value();
    headers[name.ToString().Utf8Value()] = std::move(value);
  }
  return headers;
}

// --- accessors ----------------------------------------------------------------------

Napi::Value CaspenMediaPlayer::Version(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), GetSdkVersion());
}

Napi::Value CaspenMediaPlayer::CurrentTime(const Napi::CallbackInfo& info) {
  // A negative position from the player becomes 0, so script sees a number from 0 up, with or
  // without a player. The two durations below follow the same rule.
  return Napi::Number::New(info.Env(), m_player ? std::max(0, m_player->GetCurrentPosition()) : 0);
}

Napi::Value CaspenMediaPlayer::Duration(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), m_player ? std::max(0, m_player->GetDuration()) : 0);
}

Napi::Value CaspenMediaPlayer::PlayableDuration(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), m_player ? std::max(0, m_player->GetPlayableDuration()) : 0);
}

Napi::Value CaspenMediaPlayer::IsPaused(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), m_player && m_player->Paused());
}

Napi::Value CaspenMediaPlayer::IsPlaying(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), m_player && m_player->IsPlaying());
}

Napi::Value CaspenMediaPlayer::IsBuffering(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), m_player && m_player->IsBuffering());
}

// --- promise methods ----------------------------------------------------------------

Napi::Value CaspenMediaPlayer::SpawnLoad(const Napi::CallbackInfo& info, int kind,
                                         std::string address, HeaderMap headers,
                                         const char* failure) {
  // Requires a non-null m_player, which each caller checks first. The task receives a strong
  // reference to this object and its own share of the player, so neither garbage collection nor
  // dispose() can free them while it waits.
  Napi::Env env = info.Env();
  auto deferred = Napi::Promise::Deferred::New(env);
  PendingCall call{std::make_shared<Napi::ObjectReference>(Napi::Persistent(Value())), m_player,
                   this, deferred};
  // Taken before the spawn, because the task starts running inside Spawn and gives this reference
  // back at its end.
  Scheduler().AddRef();
  // Runs at once, up to its first real wait, before the promise is returned.
  m_player->Scope().Spawn(
      LoadTask(std::move(call), kind, std::move(address), std::move(headers), failure),
      TheRuntime().GetExecutor());
  return deferred.Promise();
}

Napi::Value CaspenMediaPlayer::PlayDemo(const Napi::CallbackInfo& info) {
  // A missing player resolves to false here, in line with how a failed demo ends; prepare() and
  // play() reject instead.
  if (!m_player) {
    auto deferred = Napi::Promise::Deferred::New(info.Env());
    deferred.Resolve(Napi::Boolean::New(info.Env(), false));
    return deferred.Promise();
  }
  return SpawnLoad(info, kLoadDemo, DemoAddress(), {}, text::kPlayFailed);
}

Napi::Value CaspenMediaPlayer::Prepare(const Napi::CallbackInfo& info) {
  if (info.Length() == 0) return Rejected(info.Env(), text::kInvalidArguments);
  std::string address = info[0].As<Napi::String>().Utf8Value();
  HeaderMap headers = ReadHeaders(info[1]);
  // Tested after ReadHeaders, because getters on the options object can run script code, dispose()
  // included. SpawnLoad dereferences the player, so the test has to be the last step before it.
  if (!m_player) return Rejected(info.Env(), text::kPrepareFailed);
  return SpawnLoad(info, kLoadPrepare, std::move(address), std::move(headers),
                   text::kPrepareFailed);
}

Napi::Value CaspenMediaPlayer::Play(const Napi::CallbackInfo& info) {
  if (info.Length() == 0) {
    // Without arguments this resumes what was prepared. An instance never prepared, or stopped
    // since, is refused with kNotInit; one prepared and then disposed passes this test and gets
    // kPlayFailed from the next.
    if (!m_prepared) return Rejected(info.Env(), text::kNotInit);
    if (!m_player) return Rejected(info.Env(), text::kPlayFailed);
    return SpawnLoad(info, kLoadStart, {}, {}, text::kPlayFailed);
  }
  std::string address = info[0].As<Napi::String>().Utf8Value();
  HeaderMap headers = ReadHeaders(info[1]);
  if (!m_player) return Rejected(info.Env(), text::kPlayFailed);
  return SpawnLoad(info, kLoadPlay, std::move(address), std::move(headers), text::kPlayFailed);
}

// --- synchronous methods ---------------------------------------------------------------

Napi::Value CaspenMediaPlayer::AddEventListener(const Napi::CallbackInfo& info) {
  const std::string name = info[0].As<Napi::String>().Utf8Value();
  // A missing player or a second argument that is no function is ignored without an error, and
  // script gets undefined either way.
  if (m_player && info[1].IsFunction()) {
    auto listener = std::make_unique<ScriptFunctionListener>(info[1].As<Napi::Function>());
    m_player->Scope().Spawn(ListenerTask(m_player, ListenerCode(name), std::move(listener)),
                            TheRuntime().GetExecutor());
  }
  return info.Env().Undefined();
}

Napi::Value CaspenMediaPlayer::Pause(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), m_player && m_player->Pause() == 0);
}

Napi::Value CaspenMediaPlayer::Stop(const Napi::CallbackInfo& info) {
  if (m_player) m_player->Stop();
  // Stopping undoes the preparation, so a following play() needs an address again, and volume and
  // mute return to their defaults for the next medium. The result is true whatever the player
  // answers.
  m_prepared = false;
  m_volume = 1.0;
  m_muted = false;
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value CaspenMediaPlayer::SetCaspenStr(const Napi::CallbackInfo& info) {
  const std::string value = info[0].As<Napi::String>().Utf8Value();
  return Napi::Boolean::New(
      info.Env(), m_player && m_player->SetSdkOption(text::kOptionCaspenStr, value.c_str()) == 0);
}

Napi::Value CaspenMediaPlayer::SetPlaySpeed(const Napi::CallbackInfo& info) {
  // Converted to text, so the number 1.5 and the string "1.5" both reach the player as "1.5".
  const std::string speed = info[0].ToString().Utf8Value();
  return Napi::Boolean::New(info.Env(), m_player && m_player->SetPlaybackSpeed(speed) == 0);
}

Napi::Value CaspenMediaPlayer::SetVolume(const Napi::CallbackInfo& info) {
  // Capped at full volume, so 1.7 is stored as 1.0. While muted the value is only remembered and
  // the call reports success; SetMute applies it on unmuting.
  m_volume = std::min(info[0].As<Napi::Number>().DoubleValue(), 1.0);
  if (m_muted) return Napi::Boolean::New(info.Env(), true);
  const float volume = static_cast<float>(m_volume);
  return Napi::Boolean::New(info.Env(), m_player && m_player->SetVolume(volume, volume) == 0);
}

Napi::Value CaspenMediaPlayer::SetMute(const Napi::CallbackInfo& info) {
  m_muted = info[0].As<Napi::Boolean>().Value();
  // m_volume is left alone by muting. After setVolume(0.4), setMute(true) sends 0, setVolume(0.7)
  // is only stored, and setMute(false) sends 0.7.
  const float volume = m_muted ? 0.0f : static_cast<float>(m_volume);
  return Napi::Boolean::New(info.Env(), m_player && m_player->SetVolume(volume, volume) == 0);
}

Napi::Value CaspenMediaPlayer::SeekTo(const Napi::CallbackInfo& info) {
  const std::int32_t position = info[0].As<Napi::Number>().Int32Value();
  // Both ends are allowed: with a duration of 5000, seeking to 0 or 5000 is passed on, while -1
  // and 5001 return false without reaching the player.
  if (!m_player || position < 0 || position > m_player->GetDuration()) {
    return Napi::Boolean::New(info.Env(), false);
  }
  return Napi::Boolean::New(info.Env(), m_player->SeekTo(position) == 0);
}

Napi::Value CaspenMediaPlayer::Dispose(const Napi::CallbackInfo& info) {
  // May be called repeatedly: later calls find no player and still return true. Tasks already
  // waiting keep their own share, so they can finish and settle their promises.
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

void DefineGetVersion(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &GetVersion));
}

}  // namespace mardel
