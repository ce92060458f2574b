#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tulo/binary_messenger.h"
#include "tulo/encodable_value.h"
#include "tulo/method_result.h"
#include "tulo/standard_codec.h"

namespace tulo {

// A named method channel on the native side (hosts and plugins), in the
// standard method encoding. The handler stays installed on the messenger when
// the channel object is destroyed; set an empty handler to remove it. Engine
// thread.
class MethodChannel {
 public:
  using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
  // Receives the answer to invokeMethod.
  using ResponseHandler = std::function<void(const MethodResponse& response)>;

  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return m_name; }

  // A call that cannot be decoded is written to standard error and gets the
  // empty (not implemented) reply.
  void setMethodCallHandler(MethodCallHandler handler);

  // Calls `method` on the other side. Without `onResponse` the answer is
  // dropped. A reply that cannot be decoded arrives as the error
  // "invalid_reply".
  void invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                    ResponseHandler onResponse = {});

 private:
  BinaryMessenger* m_messenger;
  std::string m_name;
};

// The reply bytes of a method response (success or error envelope, or the
// empty reply for not implemented).
BinaryMessenger::Bytes encodeResponse(const MethodResponse& response);

// A decoded reply; an undecodable one becomes the error "invalid_reply".
MethodResponse decodeReply(const BinaryMessenger::Bytes& reply);

}  // namespace tulo
