#pragma once

// Dispatch of a plugin's method calls by a table of {method name, handler};
// the one place where an unknown method gets the not-implemented answer.

#include <map>
#include <memory>
#include <string>

#include "tulo/method_result.h"
#include "tulo/standard_codec.h"

namespace engine_plugins::internal {

template <class Handler>
using MethodTable = std::map<std::string, Handler>;

// Calls the handler of `call.method` with `invoke(handler)`, or answers
// not-implemented when the table has none.
template <class Handler, class Invoke>
void dispatch(const MethodTable<Handler>& table, const tulo::MethodCall& call,
              std::unique_ptr<tulo::MethodResult> result, Invoke&& invoke) {
  const auto it = table.find(call.method);
  if (it == table.end()) {
    result->notImplemented();
    return;
  }
  invoke(it->second, call.arguments, *result);
}

// Small readers of map arguments.
inline std::optional<bool> boolArg(const tulo::EncodableValue& args, const char* key) {
  const auto* value = args.find(key);
  return value ? value->asBool() : std::nullopt;
}
inline std::optional<double> numberArg(const tulo::EncodableValue& args, const char* key) {
  const auto* value = args.find(key);
  return value ? value->asDouble() : std::nullopt;
}
inline const std::string* textArg(const tulo::EncodableValue& args, const char* key) {
  const auto* value = args.find(key);
  return value ? value->asString() : nullptr;
}

}  // namespace engine_plugins::internal
