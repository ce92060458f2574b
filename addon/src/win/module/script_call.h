#pragma once

// Plain Node-API calls for the deliveries that may run while their
// environment is being torn down (a worker thread that is terminated). There,
// calls that would run script fail; node-addon-api answers such a failure by
// making an Error object, which itself fails and ends the process. These
// helpers turn every failure into a C++ ScriptCallError instead, taking and
// clearing a pending script exception on the way.
//
// Script thread only.

#include <node_api.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace mardel {

// A failed Node-API call; what() is the message of the script exception it
// took, or the call's own error text, or empty. `Thrown` tells whether the
// failure was a script exception (a called function threw) rather than the
// engine refusing the call.
class ScriptCallError : public std::runtime_error {
 public:
  explicit ScriptCallError(const std::string& message, bool thrown = false)
      : std::runtime_error(message), thrown_(thrown) {}
  bool Thrown() const { return thrown_; }

 private:
  bool thrown_;
};

// Throws ScriptCallError unless status is napi_ok.
void CheckCall(napi_env env, napi_status status);

// A handle scope that never throws on close.
class RawHandleScope {
 public:
  explicit RawHandleScope(napi_env env);
  ~RawHandleScope();
  RawHandleScope(const RawHandleScope&) = delete;
  RawHandleScope& operator=(const RawHandleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

napi_value Utf8Value(napi_env env, const std::string& s);
napi_value BoolValue(napi_env env, bool b);
napi_value NumberValue(napi_env env, double d);
napi_value NullValue(napi_env env);

// Makes `value` an own, writable, enumerable and configurable data property
// of `object`, as a literal would: unlike an assignment, it runs no setter
// that script code may have put on Object.prototype.
void DefineDataProperty(napi_env env, napi_value object, const char* key, napi_value value);
// The same for the element `index`.
void DefineDataElement(napi_env env, napi_value object, std::uint32_t index, napi_value value);

// Calls the function held by `function` with `this` undefined.
void CallReference(napi_env env, napi_ref function, std::initializer_list<napi_value> args);

}  // namespace mardel
