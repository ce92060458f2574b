/*
 * Runs event streams over a binary messenger. EventChannel decodes listen and cancel calls, passes
 * them to the StreamHandler and answers each one, while the EventSink given to onListen sends
 * events back under the same channel name. A shared flag records whether a stream is open.
 */
#include "tulo/event_channel.h"

#include "internal.h"
#include "tulo/method_channel.h"
#include "tulo/protocol.h"

namespace tulo {

EventSink::EventSink(BinaryMessenger& messenger, std::string channel)
    : m_messenger(&messenger), m_channel(std::move(channel)) {}

void EventSink::success(const EncodableValue& event) {
  m_messenger->send(m_channel, StandardMethodCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(const std::string& code, const std::string& message, const EncodableValue& details) {
  m_messenger->send(m_channel, StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

// An empty message, with no envelope, marks the end.
void EventSink::endOfStream() { m_messenger->send(m_channel, {}); }

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name)
    : m_messenger(&messenger), m_name(std::move(name)) {}

void EventChannel::setStreamHandler(std::unique_ptr<StreamHandler> handler) {
  if (!handler) {
    m_messenger->setMessageHandler(m_name, {});
    return;
  }
  struct State {
    std::unique_ptr<StreamHandler> handler;
    bool listening = false;
  };
  // Shared because the message handler can be copied: each copy must see the same stream handler
  // and flag.
  auto state = std::make_shared<State>(State{std::move(handler), false});
  // Capturing the messenger and not this lets the EventChannel go away while its handler stays
  // installed.
  BinaryMessenger* messenger = m_messenger;
  m_messenger->setMessageHandler(
      m_name, [state, messenger, name = m_name](const BinaryMessenger::Bytes& message, BinaryMessenger::Reply reply) {
        auto call = internal::decodeCallOrRefuse(message, name, reply);
        if (!call) {
          return;
        }
        auto answer = [&reply](const std::optional<MethodError>& error) {
          reply(error ? encodeResponse(*error) : StandardMethodCodec::encodeSuccessEnvelope());
        };
        if (call->method == protocol::kListenMethod) {
          if (state->listening) {
            // A repeated listen closes the old stream first, so the handler never gets two
            // onListen calls without an onCancel between.
            state->handler->onCancel({});
          }
          const auto refused = state->handler->onListen(call->arguments, std::make_unique<EventSink>(*messenger, name));
          // A refused listen leaves no stream, so a cancel after it gets the error below.
          state->listening = !refused;
          answer(refused);
        } else if (call->method == protocol::kCancelMethod) {
          if (!state->listening) {
            answer(MethodError{protocol::kErrorCode, protocol::kNoActiveStreamMessage, {}});
            return;
          }
          // Cleared first, so the stream counts as closed even if onCancel fails.
          state->listening = false;
          answer(state->handler->onCancel(call->arguments));
        } else {
          reply({});
        }
      });
}

}  // namespace tulo
