/*
 * Delivers the answer to one method call: each kind of answer is wrapped in a MethodResponse and
 * funnelled through reply, which passes only the first one to the sink.
 */
#include "tulo/method_result.h"

#include <cstdio>

namespace tulo {

MethodResult::MethodResult(Sink sink, std::string channel)
    : m_sink(std::move(sink)), m_channel(std::move(channel)) {}

void MethodResult::success(const EncodableValue& result) {
  reply(MethodResponse(std::in_place_index<0>, result));
}

void MethodResult::error(const std::string& code, const std::string& message,
                         const EncodableValue& details) {
  reply(MethodError{code, message, details});
}

void MethodResult::notImplemented() {
  reply(NotImplemented{});
}

void MethodResult::reply(MethodResponse response) {
  // Test and claim are one atomic step, so when two threads answer at once exactly one of them
  // sees false and goes on.
  if (m_replied.exchange(true)) {
    std::fprintf(
        stderr,
        "tulo: the method call on channel \"%s\" was already answered; second reply refused\n",
        m_channel.c_str());
    return;
  }
  if (m_sink) {
    m_sink(std::move(response));
  }
}

}  // namespace tulo
