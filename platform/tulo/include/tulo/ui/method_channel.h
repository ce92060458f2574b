#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "tulo/encodable_value.h"
#include "tulo/standard_codec.h"

namespace tulo {
class BinaryMessenger;
}

namespace tulo::ui {

// A method call answered with an error (code, message, details).
class PlatformException : public std::runtime_error {
 public:
  explicit PlatformException(MethodError error);
  const std::string& code() const { return m_error.code; }
  const std::string& message() const { return m_error.message; }
  const EncodableValue& details() const { return m_error.details; }
  const MethodError& error() const { return m_error; }

 private:
  MethodError m_error;
};

// A method call that no handler implements.
class MissingPluginException : public std::runtime_error {
 public:
  MissingPluginException(const std::string& method, const std::string& channel);
};

// A named method channel on the UI-module side, in the standard method
// encoding. Engine thread.
class MethodChannel {
 public:
  // Handles a call from the native side. Its value is the success answer;
  // throwing PlatformException answers that error, MissingPluginException
  // answers "not implemented", any other exception the error "error" with the
  // exception's text. The channel keeps the handler object alive while its
  // calls run, so a coroutine lambda may be the handler; it must still not
  // capture by reference (prefer a named function or member function).
  using CallHandler = std::function<QCoro::Task<EncodableValue>(MethodCall call)>;

  // Without a messenger the binding's default messenger is used at each call.
  explicit MethodChannel(std::string name, BinaryMessenger* messenger = nullptr);

  const std::string& name() const { return m_name; }

  // Calls `method` on the native side. The task completes after the call has
  // been sent and answered, with the success value; it throws
  // PlatformException for an error answer (also "invalid_reply" for an
  // undecodable one) and MissingPluginException for "not implemented". The
  // channel object need not outlive the call.
  QCoro::Task<EncodableValue> invokeMethod(const std::string& method, const EncodableValue& arguments = {}) const;

  // Sets (or with an empty handler removes) the handler of calls from the
  // native side. The handler object is kept alive for as long as any of its
  // calls runs.
  void setMethodCallHandler(CallHandler handler) const;

 private:
  BinaryMessenger& messenger() const;

  std::string m_name;
  BinaryMessenger* m_messenger;
};

}  // namespace tulo::ui
