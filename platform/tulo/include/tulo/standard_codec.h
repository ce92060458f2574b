#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tulo/encodable_value.h"

namespace tulo {

// A message that could not be decoded.
struct CodecError {
  std::string message;
};

// The engine's standard binary message encoding. Stateless; any thread.
class StandardMessageCodec {
 public:
  static std::vector<std::uint8_t> encode(const EncodableValue& value);
  // The whole message must be one value: truncated, corrupt or trailing bytes
  // give an error.
  static std::expected<EncodableValue, CodecError> decode(std::span<const std::uint8_t> message);
};

// A call of a method on a method channel.
struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// The error answer of a method call.
struct MethodError {
  std::string code;
  std::string message;
  EncodableValue details;
};

// The answer of a method call: a success value, an error, or "not implemented"
// (an empty reply: no handler, or the handler does not know the method).
struct NotImplemented {
  friend bool operator==(NotImplemented, NotImplemented) = default;
};
using MethodResponse = std::variant<EncodableValue, MethodError, NotImplemented>;

// The engine's standard method encoding over the standard message codec: a
// call is the method name then the argument; a success envelope is byte 0 then
// the value; an error envelope is byte 1 then code, message and details.
// Stateless; any thread.
class StandardMethodCodec {
 public:
  static std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call);
  static std::expected<MethodCall, CodecError> decodeMethodCall(std::span<const std::uint8_t> message);

  static std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& result = {});
  static std::vector<std::uint8_t> encodeErrorEnvelope(const std::string& code, const std::string& message = {},
                                                       const EncodableValue& details = {});
  // Success or error; an empty message is not an envelope (see decodeResponse).
  static std::expected<std::variant<EncodableValue, MethodError>, CodecError> decodeEnvelope(
      std::span<const std::uint8_t> envelope);
  // A whole reply: empty means not implemented, otherwise an envelope.
  static std::expected<MethodResponse, CodecError> decodeResponse(std::span<const std::uint8_t> reply);
};

}  // namespace tulo
