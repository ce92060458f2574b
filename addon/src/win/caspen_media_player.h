#pragma once

// The script class over one native media player, and the module function that
// creates a player for script code.
//
// Script thread only, except SetPlayer, which the creation task calls on a
// worker before the instance reaches script code.

#include <napi.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace mardel {

class CaspenPlayer;
struct PlayerServices;

// The player's services over the module's reporters, facts and scheduler.
PlayerServices ModulePlayerServices();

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

 private:
  Napi::Value Dispose(const Napi::CallbackInfo& info);

  std::shared_ptr<CaspenPlayer> m_player;
  bool m_muted = false;
  double m_volume = 1.0;
  std::atomic<bool> m_prepared{false};
};

void DefineCaspenMediaPlayer(Napi::Env env, Napi::Object exports, const char* name);
void DefineCreateMediaPlayer(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
