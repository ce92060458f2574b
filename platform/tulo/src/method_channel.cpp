/*
 * Carries method calls over a byte messenger in both directions. An outgoing call is encoded and
 * sent, and its reply bytes pass through decodeReply before the response handler sees them. An
 * incoming message is decoded first, then handed to the registered handler together with a
 * MethodResult whose answer travels back through encodeResponse. Empty bytes mean "not
 * implemented" in either direction.
 */
#include "tulo/method_channel.h"

#include <cstdio>

#include "internal.h"
#include "tulo/protocol.h"

namespace tulo {

BinaryMessenger::Bytes encodeResponse(const MethodResponse& response) {
  if (const auto* value = std::get_if<0>(&response)) {
    return StandardMethodCodec::encodeSuccessEnvelope(*value);
  }
  if (const auto* error = std::get_if<MethodError>(&response)) {
    return StandardMethodCodec::encodeErrorEnvelope(error->code, error->message, error->details);
  }
  // Neither a value nor an error is left, so this is NotImplemented; decodeResponse reads the
  // empty message back as the same thing.
  return {};
}

MethodResponse decodeReply(const BinaryMessenger::Bytes& reply) {
  auto decoded = StandardMethodCodec::decodeResponse(reply);
  // A reply that cannot be decoded becomes an ordinary MethodError, so response handlers have no
  // separate failure path.
  if (!decoded) {
    return MethodError{protocol::kInvalidReplyCode, decoded.error().message, {}};
  }
  return std::move(*decoded);
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : m_messenger(&messenger), m_name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    m_messenger->setMessageHandler(m_name, {});
    return;
  }
  // The lambda owns its name and handler and does not capture this, so it does not depend on the
  // channel object staying alive.
  m_messenger->setMessageHandler(
      m_name, [name = m_name, handler = std::move(handler)](const BinaryMessenger::Bytes& message,
                                                            BinaryMessenger::Reply reply) {
        auto call = internal::decodeCallOrRefuse(message, name, reply);
        if (!call) {
          return;
        }
        auto result = std::make_unique<MethodResult>(
            [reply](MethodResponse response) { reply(encodeResponse(response)); }, name);
        handler(*call, std::move(result));
      });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 ResponseHandler onResponse) {
  BinaryMessenger::ReplyHandler onReply;
  if (onResponse) {
    onReply = [onResponse = std::move(onResponse)](const BinaryMessenger::Bytes& reply) {
      onResponse(decodeReply(reply));
    };
  }
  m_messenger->send(m_name, StandardMethodCodec::encodeMethodCall({method, arguments}), std::move(onReply));
}

namespace internal {

std::optional<MethodCall> decodeCallOrRefuse(const BinaryMessenger::Bytes& message, const std::string& channel,
                                             const BinaryMessenger::Reply& reply) {
  auto call = StandardMethodCodec::decodeMethodCall(message);
  if (!call) {
    std::fprintf(stderr, "tulo: unable to decode a method call on channel \"%s\": %s\n", channel.c_str(),
                 call.error().message.c_str());
    std::fflush(stderr);
    // The refusal is answered here, so a caller that gets nullopt must return without replying
    // again.
    reply({});
    return std::nullopt;
  }
  return std::move(*call);
}

}  // namespace internal
}  // namespace tulo
