/*
 * Wraps plain Node-API calls so that a failure becomes a C++ exception rather than a pending
 * script one. The helpers pass each status to CheckCall, which gathers the message and throws. The
 * handles they return belong to the caller's open handle scope, which RawHandleScope can provide.
 */
#include "module/script_call.h"

#include <vector>

namespace mardel {

namespace {

// The "message" of a script exception, or empty when it cannot be read.
std::string MessageOf(napi_env env, napi_value error) {
  napi_value message;
  if (napi_get_named_property(env, error, "message", &message) != napi_ok) return {};
  // The first call only measures and the second copies. For "boom" the length is 4 and the size
  // passed is 5, the extra byte being the terminator that std::string already has room for.
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, message, nullptr, 0, &length) != napi_ok) return {};
  std::string text(length, '\0');
  if (napi_get_value_string_utf8(env, message, text.data(), length + 1, &length) != napi_ok) {
    return {};
  }
  return text;
}

}  // namespace

void CheckCall(napi_env env, napi_status status) {
  if (status == napi_ok) return;
  std::string message;
  const napi_extended_error_info* info = nullptr;
  // Read first and copied, because the next Node-API call may overwrite this information.
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr &&
      info->error_message != nullptr) {
    message = info->error_message;
  }
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value error;
    // The exception's message replaces the call's own error text, even when it cannot be read and
    // comes back empty.
    if (napi_get_and_clear_last_exception(env, &error) == napi_ok) message = MessageOf(env, error);
  }
  throw ScriptCallError(message, pending);
}

RawHandleScope::RawHandleScope(napi_env env) : env_(env) {
  CheckCall(env_, napi_open_handle_scope(env_, &scope_));
}

RawHandleScope::~RawHandleScope() {
  // The status is ignored, since a destructor has no way to report it without throwing.
  if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
}

napi_value Utf8Value(napi_env env, const std::string& s) {
  napi_value v;
  // The explicit size keeps any zero bytes inside the string.
  CheckCall(env, napi_create_string_utf8(env, s.data(), s.size(), &v));
  return v;
}

napi_value BoolValue(napi_env env, bool b) {
  napi_value v;
  CheckCall(env, napi_get_boolean(env, b, &v));
  return v;
}

void DefineDataProperty(napi_env env, napi_value object, const char* key, napi_value value) {
  const napi_property_descriptor property{
      key, nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  CheckCall(env, napi_define_properties(env, object, 1, &property));
}

void DefineDataElement(napi_env env, napi_value object, std::uint32_t index, napi_value value) {
  napi_value key;
  // A descriptor names its property by text or handle, not by number; index 7 becomes "7", which
  // script treats as the same key.
  const std::string name = std::to_string(index);
  CheckCall(env, napi_create_string_utf8(env, name.data(), name.size(), &key));
  const napi_property_descriptor property{
      nullptr, key, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr};
  CheckCall(env, napi_define_properties(env, object, 1, &property));
}

napi_value NumberValue(napi_env env, double d) {
  napi_value v;
  CheckCall(env, napi_create_double(env, d, &v));
  return v;
}

napi_value NullValue(napi_env env) {
  napi_value v;
  CheckCall(env, napi_get_null(env, &v));
  return v;
}

void CallReference(napi_env env, napi_ref function, std::initializer_list<napi_value> args) {
  napi_value fn;
  CheckCall(env, napi_get_reference_value(env, function, &fn));
  napi_value self;
  CheckCall(env, napi_get_undefined(env, &self));
  const std::vector<napi_value> argv(args);
  napi_value result;
  // If the function throws, the status is not napi_ok, and CheckCall clears the exception and
  // throws a ScriptCallError whose Thrown() is true. The return value is dropped.
  CheckCall(env, napi_call_function(env, self, fn, argv.size(), argv.data(), &result));
}

}  // namespace mardel
