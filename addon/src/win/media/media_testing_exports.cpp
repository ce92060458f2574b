// The media SDK probes of the testing build: run the start-up search again,
// read its tag, and reach the SDK's global options.

#include <napi.h>

#include "media/caspen_init.h"
#include "media/caspen_sdk.h"
#include "module/testing_probe.h"

namespace mardel {

namespace {

Napi::Value RunInitCaspen(const Napi::CallbackInfo& info) {
  InitCaspen();
  return info.Env().Undefined();
}

Napi::Value ReadCaspenSource(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), CaspenSource());
}

Napi::Value CallSetGlobalOption(const Napi::CallbackInfo& info) {
  const std::string key = info[0].As<Napi::String>();
  const std::string value = info[1].As<Napi::String>();
  return Napi::Number::New(info.Env(), SetGlobalOption(key.c_str(), value.c_str()));
}

Napi::Value CallGetGlobalOption(const Napi::CallbackInfo& info) {
  const std::string key = info[0].As<Napi::String>();
  return Napi::String::New(info.Env(), GetGlobalOption(key.c_str()));
}

constexpr TestingProbe kMediaProbes[] = {
    {"initCaspen", &RunInitCaspen},
    {"caspenSource", &ReadCaspenSource},
    {"setGlobalOption", &CallSetGlobalOption},
    {"getGlobalOption", &CallGetGlobalOption},
};

}  // namespace

void DefineMediaTestingExports(Napi::Env env, Napi::Object testing) {
  for (const auto& probe : kMediaProbes) {
    testing.Set(probe.name, Napi::Function::New(env, probe.fn));
  }
}

}  // namespace mardel
