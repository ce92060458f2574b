/*
 * Offers method calls as coroutines. invokeMethod sends the call at once and returns a task that
 * waits on a ReplyState shared with the reply callback, then yields the value or throws. In the
 * other direction, incoming calls run a handler coroutine, and its value or exception is turned
 * back into reply bytes. Without an explicit messenger, the bound default is looked up on each
 * use.
 */
#include "tulo/ui/method_channel.h"

#include <coroutine>
#include <optional>
#include <utility>

#include "../internal.h"
#include "tulo/binary_messenger.h"
#include "tulo/error_zone.h"
#include "tulo/method_channel.h"
#include "tulo/protocol.h"
#include "tulo/ui/binding.h"

namespace tulo::ui {
namespace {

using Bytes = BinaryMessenger::Bytes;

// Meeting point of a sent call and its reply.
struct ReplyState {
  // Set when the reply arrives, which can be before anyone awaits it; the awaiter then goes on
  // without suspending.
  std::optional<Bytes> reply;
  std::coroutine_handle<> waiter;
  // Filled in together with waiter, so the reply callback may dereference it whenever a waiter is
  // present.
  std::optional<ErrorZone> zone;
};

// Suspends until the reply has arrived; resumes in the awaiting zone.
class ReplyAwaiter {
 public:
  explicit ReplyAwaiter(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}
  // Moving leaves the source with a null m_state, so its destructor does not clear the waiter of
  // the new owner.
  ReplyAwaiter(ReplyAwaiter&& other) noexcept = default;
  ~ReplyAwaiter() {
    // A coroutine destroyed while waiting must not be resumed.
    if (m_state) {
      m_state->waiter = {};
    }
  }

  bool await_ready() const noexcept { return m_state->reply.has_value(); }
  void await_suspend(std::coroutine_handle<> handle) {
    m_state->waiter = handle;
    m_state->zone = ErrorZone::current();
  }
  // Moves the bytes out, so a state can be awaited only once.
  Bytes await_resume() { return std::move(*m_state->reply); }

 private:
  std::shared_ptr<ReplyState> m_state;
};

// Takes its parameters by value because they must live in the coroutine frame: the caller's
// strings may be gone when the reply arrives.
QCoro::Task<EncodableValue> awaitResponse(std::shared_ptr<ReplyState> state, std::string method,
                                          std::string channel) {
  const Bytes reply = co_await ReplyAwaiter(state);
  MethodResponse response = decodeReply(reply);
  if (auto* error = std::get_if<MethodError>(&response)) {
    throw PlatformException(std::move(*error));
  }
  if (std::holds_alternative<NotImplemented>(response)) {
    throw MissingPluginException(method, channel);
  }
  co_return std::move(std::get<0>(response));
}

// Holding the handler by shared pointer keeps the callable and its captures alive while its
// coroutine is suspended, even if another handler is installed meanwhile.
QCoro::Task<> runCallHandler(std::shared_ptr<const MethodChannel::CallHandler> handler, MethodCall call,
                             BinaryMessenger::Reply reply) {
  try {
    EncodableValue value = co_await (*handler)(std::move(call));
    reply(StandardMethodCodec::encodeSuccessEnvelope(value));
  } catch (const PlatformException& e) {
    reply(StandardMethodCodec::encodeErrorEnvelope(e.code(), e.message(), e.details()));
  } catch (const MissingPluginException&) {
    // The empty reply reaches the calling side as NotImplemented, so a handler can decline a
    // method by throwing this exception.
    reply({});
  } catch (...) {
    // Nobody awaits this task, so other exceptions also have to become an error reply, or the
    // caller would get no answer.
    reply(StandardMethodCodec::encodeErrorEnvelope(protocol::kErrorCode, describeException(std::current_exception())));
  }
}

}  // namespace

PlatformException::PlatformException(MethodError error)
    : std::runtime_error("PlatformException(" + error.code + ", " + error.message + ")"), m_error(std::move(error)) {}

MissingPluginException::MissingPluginException(const std::string& method, const std::string& channel)
    : std::runtime_error("No implementation found for method " + method + " on channel " + channel) {}

MethodChannel::MethodChannel(std::string name, BinaryMessenger* messenger)
    : m_name(std::move(name)), m_messenger(messenger) {}

BinaryMessenger& MethodChannel::messenger() const { return m_messenger ? *m_messenger : defaultMessenger(); }

// Not a coroutine itself: the call is encoded and sent before it returns, so the referenced
// arguments are not needed afterwards, and the call goes out even if the task is never awaited.
QCoro::Task<EncodableValue> MethodChannel::invokeMethod(const std::string& method,
                                                        const EncodableValue& arguments) const {
  auto state = std::make_shared<ReplyState>();
  messenger().send(m_name, StandardMethodCodec::encodeMethodCall({method, arguments}), [state](const Bytes& reply) {
    state->reply = reply;
    // Clearing the waiter before resuming ensures that the same handle is not resumed twice. If
    // nobody waits yet, the stored reply is enough.
    if (auto waiter = std::exchange(state->waiter, {})) {
      // Restores the zone of the awaiting code, since the callback may run in a different one.
      ErrorZone::Scope scope(*state->zone);
      waiter.resume();
    }
  });
  return awaitResponse(std::move(state), method, m_name);
}

void MethodChannel::setMethodCallHandler(CallHandler handler) const {
  if (!handler) {
    messenger().setMessageHandler(m_name, {});
    return;
  }
  // Shared because each incoming call starts its own coroutine, and several may be running on the
  // same handler at once.
  auto shared = std::make_shared<const CallHandler>(std::move(handler));
  messenger().setMessageHandler(m_name, [shared, name = m_name](const Bytes& message, BinaryMessenger::Reply reply) {
    auto call = internal::decodeCallOrRefuse(message, name, reply);
    if (!call) {
      return;
    }
    (void)runCallHandler(shared, std::move(*call), std::move(reply));
  });
}

}  // namespace tulo::ui
