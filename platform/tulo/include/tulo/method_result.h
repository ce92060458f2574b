#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "tulo/encodable_value.h"
#include "tulo/standard_codec.h"

namespace tulo {

// The answer to one incoming method call: exactly one of success, error or
// notImplemented; a second answer is refused (written to standard error and
// dropped). A result that is destroyed unanswered sends nothing, and the caller
// keeps waiting. Created on the engine thread; may be answered from any thread.
class MethodResult {
 public:
  using Sink = std::function<void(MethodResponse response)>;

  // `sink` receives the one answer; `channel` names the channel in messages.
  explicit MethodResult(Sink sink, std::string channel = {});
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(const EncodableValue& result = {});
  void error(const std::string& code, const std::string& message = {},
             const EncodableValue& details = {});
  void notImplemented();

  bool hasReplied() const { return m_replied.load(); }

 private:
  void reply(MethodResponse response);

  Sink m_sink;
  std::string m_channel;
  // Set by the one answer that is taken; answers may race from several threads.
  std::atomic<bool> m_replied = false;
};

}  // namespace tulo
