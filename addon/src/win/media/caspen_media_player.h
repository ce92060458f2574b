#pragma once

// The script class over one native media player, and the module function that
// creates a player for script code.
//
// Script thread only, except SetPlayer, which the creation task calls on a
// worker before the instance reaches script code.

#include <napi.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace mardel {

class CaspenPlayer;
struct PlayerServices;

// The player's services over the module's reporters, facts and scheduler.
PlayerServices ModulePlayerServices();

// The request headers in a script options object's "headers" (empty when
// there are none); a failing runtime call throws a script Error.
std::map<std::string, std::string> ReadHeaders(const Napi::Value& options);

class CaspenMediaPlayer : public Napi::ObjectWrap<CaspenMediaPlayer> {
 public:
  explicit CaspenMediaPlayer(const Napi::CallbackInfo& info);
  ~CaspenMediaPlayer() override;

  // Registers the class once per environment and stores its constructor on
  // the exports; the held constructor lives until the environment goes.
  static void Register(Napi::Env env, Napi::Object exports, const char* name);
  // The held constructor; null before registration.
  static Napi::FunctionReference* Constructor();

  // Stores the player and answers its initialisation status.
  std::int32_t SetPlayer(std::shared_ptr<CaspenPlayer> player);

  // Set by the promise tasks on whatever thread their operation ended.
  void MarkPrepared() { m_prepared = true; }

 private:
  Napi::Value Version(const Napi::CallbackInfo& info);
  Napi::Value CurrentTime(const Napi::CallbackInfo& info);
  Napi::Value Duration(const Napi::CallbackInfo& info);
  Napi::Value PlayableDuration(const Napi::CallbackInfo& info);
  Napi::Value IsPaused(const Napi::CallbackInfo& info);
  Napi::Value IsPlaying(const Napi::CallbackInfo& info);
  Napi::Value IsBuffering(const Napi::CallbackInfo& info);
  Napi::Value PlayDemo(const Napi::CallbackInfo& info);
  Napi::Value AddEventListener(const Napi::CallbackInfo& info);
  Napi::Value Prepare(const Napi::CallbackInfo& info);
  Napi::Value Play(const Napi::CallbackInfo& info);
  Napi::Value Pause(const Napi::CallbackInfo& info);
  Napi::Value Stop(const Napi::CallbackInfo& info);
  Napi::Value SetCaspenStr(const Napi::CallbackInfo& info);
  Napi::Value SetPlaySpeed(const Napi::CallbackInfo& info);
  Napi::Value SetVolume(const Napi::CallbackInfo& info);
  Napi::Value SetMute(const Napi::CallbackInfo& info);
  Napi::Value SeekTo(const Napi::CallbackInfo& info);
  Napi::Value Dispose(const Napi::CallbackInfo& info);

  // Starts a promise task in the player's scope; see the tasks in the source.
  Napi::Value SpawnLoad(const Napi::CallbackInfo& info, int kind, std::string address,
                        std::map<std::string, std::string> headers, const char* failure);

  std::shared_ptr<CaspenPlayer> m_player;
  bool m_muted = false;
  double m_volume = 1.0;
  std::atomic<bool> m_prepared{false};
};

void DefineCaspenMediaPlayer(Napi::Env env, Napi::Object exports, const char* name);
void DefineCreateMediaPlayer(Napi::Env env, Napi::Object exports, const char* name);
void DefineGetVersion(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
