/*
 * Sends JSON envelopes over one method channel and pairs outgoing requests with their replies by
 * id. invoke() records a Task with a shared ReplyState, sends the envelope and returns a task that
 * waits on that state; receiveReply() later finds the Task, fills the state, and settle() resumes
 * the waiter. Host requests and broadcasts enter through onCall() and receive() and run a handler
 * from the host event table; runHostRequest() then answers the requests. A handler that outlives
 * the Bridge finds no Impl and sends no reply.
 */
#include "vorna_video_paly/bridge/bridge.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

#include "tulo/encodable_value.h"
#include "tulo/error_zone.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/method_channel.h"
#include "vorna_video_paly/bridge/bridge4node.h"
#include "vorna_video_paly/bridge/bridge_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/json.h"

namespace vorna {
namespace {

using BridgeSlot = internal::InstanceSlot<Bridge, Bridge>;

// Meeting point of a sent request and its reply.
struct ReplyState {
  // Exactly one of data and error is set before settle() runs; await_resume() reads data without
  // testing it.
  std::optional<Json> data;
  std::optional<std::string> error;
  bool settled = false;
  std::coroutine_handle<> waiter;
  std::optional<tulo::ErrorZone> zone;
};

// Suspends until the reply has arrived; resumes in the awaiting zone.
class ReplyAwaiter {
 public:
  explicit ReplyAwaiter(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}
  ReplyAwaiter(ReplyAwaiter&&) noexcept = default;
  ~ReplyAwaiter() {
    // A coroutine destroyed while waiting must not be resumed.
    if (m_state) m_state->waiter = {};
  }

  // True when the reply came before the wait began; await_suspend() is then skipped, so neither
  // waiter nor zone is set.
  bool await_ready() const noexcept { return m_state->settled; }
  void await_suspend(std::coroutine_handle<> handle) {
    m_state->waiter = handle;
    m_state->zone = tulo::ErrorZone::current();
  }
  Json await_resume() {
    if (m_state->error) throw BridgeError(*m_state->error);
    return std::move(*m_state->data);
  }

 private:
  std::shared_ptr<ReplyState> m_state;
};

// Clears the waiter before resuming it, so the handle is used once. The caller must hold its own
// reference to the state, because the awaiter's reference can end inside the resumed coroutine.
void settle(ReplyState& state) {
  state.settled = true;
  if (auto waiter = std::exchange(state.waiter, {})) {
    tulo::ErrorZone::Scope scope(*state.zone);
    waiter.resume();
  }
}

QCoro::Task<Json> awaitReply(std::shared_ptr<ReplyState> state) {
  co_return co_await ReplyAwaiter(std::move(state));
}

// One call on the channel; its own answer is not read, only its failure
// reaches the zone it was started in.
QCoro::Task<> callChannel(tulo::ui::MethodChannel channel, std::string method, std::string text) {
  co_await channel.invokeMethod(method, tulo::EncodableValue(std::move(text)));
}

// Text of an envelope: UTF-8 unescaped; invalid UTF-8 is replaced, so that
// encoding never throws.
std::string encode(const Json& envelope) {
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json makeEnvelope(std::string_view id, std::string_view event, Json data) {
  Json envelope = Json::object();
  envelope[bridge_keys::kId] = id;
  envelope[bridge_keys::kEvent] = event;
  envelope[bridge_keys::kData] = std::move(data);
  return envelope;
}

bool isDataShape(const Json& value) {
  return value.is_object() || value.is_null();
}

}  // namespace

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
  struct Task {
    std::string id;
    std::shared_ptr<ReplyState> state;
  };

  explicit Impl(tulo::BinaryMessenger& messenger)
      : channel(std::string(bridge_keys::kChannelName), &messenger) {}

  void send(std::string_view method, const Json& envelope) {
    tulo::spawn(callChannel(channel, std::string(method), encode(envelope)));
  }

  // Answers with either an error text or null data, not both; handlers return no value, so a
  // success has nothing to carry.
  void sendReply(const std::string& id, std::optional<std::string> errMsg) {
    Json reply = Json::object();
    reply[bridge_keys::kId] = id;
    if (errMsg) {
      reply[bridge_keys::kErrMsg] = std::move(*errMsg);
    } else {
      reply[bridge_keys::kData] = nullptr;
    }
    send(bridge_keys::kRes, reply);
  }

  void receive(const std::string& method, const tulo::EncodableValue& argument);
  void receiveRequest(const Json& message);
  void receiveReply(const Json& message);
  void receiveBroadcast(const Json& message);

  tulo::ui::MethodChannel channel;
  // Requests sent and not yet answered; an entry leaves only in receiveReply().
  std::vector<Task> tasks;
};

namespace {

// Runs a host request's handler and answers it by id; a failing handler is
// answered with its failure's text, so that the host never waits forever.
QCoro::Task<> runHostRequest(std::weak_ptr<Bridge::Impl> weak, std::string id,
                             HostEventHandler handler, Json data) {
  std::optional<std::string> failure;
  try {
    co_await handler(std::move(data));
  } catch (...) {
    failure = tulo::describeException(std::current_exception());
    // receiveReply() reads an empty error text as success, so a failure is not sent with one
    // either.
    if (failure->empty()) failure = std::string(bridge_keys::kHandlerError);
  }
  // Locked only after the handler has finished: the Bridge may have ended meanwhile, and then no
  // reply is sent.
  if (auto impl = weak.lock()) impl->sendReply(id, std::move(failure));
}

// Completes with an empty value without waiting for the handler; the host's real answer travels as
// a separate kRes call from sendReply().
QCoro::Task<tulo::EncodableValue> onCall(std::weak_ptr<Bridge::Impl> weak, tulo::MethodCall call) {
  if (auto impl = weak.lock()) impl->receive(call.method, call.arguments);
  co_return tulo::EncodableValue();
}

}  // namespace

void Bridge::Impl::receive(const std::string& method, const tulo::EncodableValue& argument) {
  using Receiver = void (Impl::*)(const Json&);
  static constexpr std::pair<std::string_view, Receiver> kReceivers[] = {
      {bridge_keys::kReq, &Impl::receiveRequest},
      {bridge_keys::kRes, &Impl::receiveReply},
      {bridge_keys::kBroadcast, &Impl::receiveBroadcast},
  };
  auto receiver = std::find_if(std::begin(kReceivers), std::end(kReceivers),
                               [&](const auto& entry) { return entry.first == method; });
  if (receiver == std::end(kReceivers)) return;
  const std::string* text = argument.asString();
  if (!text) return;
  // With exceptions off, malformed text gives a discarded value. It is dropped without an answer,
  // like an unknown method, a non-text argument or JSON that is not an object.
  Json message = Json::parse(*text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  (this->*receiver->second)(message);
}

void Bridge::Impl::receiveRequest(const Json& message) {
  const Json& id = jsonField(message, bridge_keys::kId);
  // Without a text id no reply could be matched, so the request is dropped; the failures below are
  // answered under the id.
  if (!id.is_string()) return;
  const Json& event = jsonField(message, bridge_keys::kEvent);
  const Json& data = jsonField(message, bridge_keys::kData);
  const std::string& requestId = id.get_ref<const std::string&>();
  if (!event.is_string() || !isDataShape(data)) {
    sendReply(requestId, std::string(bridge_keys::kInvalidRequest));
    return;
  }
  HostEventHandler handler = findHostEvent(event.get_ref<const std::string&>());
  if (!handler) {
    sendReply(requestId, std::string(bridge_keys::kInvalidMethod));
    return;
  }
  // requestId and data refer into message, which does not outlive receive(); the coroutine's
  // by-value parameters copy them.
  tulo::spawn(runHostRequest(weak_from_this(), requestId, handler, data));
}

// With requests a and b pending, a reply for b erases b alone and resumes its waiter; a second
// reply for b finds no entry and is ignored.
void Bridge::Impl::receiveReply(const Json& message) {
  const Json& id = jsonField(message, bridge_keys::kId);
  const Json& data = jsonField(message, bridge_keys::kData);
  const Json& errMsg = jsonField(message, bridge_keys::kErrMsg);
  // The error text may be absent, but one that is present and not text, null included, makes the
  // whole reply ignored and leaves the request pending.
  if (!id.is_string() || !isDataShape(data) ||
      !(errMsg.is_string() || !message.contains(bridge_keys::kErrMsg))) {
    return;
  }
  auto task = std::find_if(tasks.begin(), tasks.end(),
                           [&](const Task& t) { return t.id == id.get_ref<const std::string&>(); });
  if (task == tasks.end()) return;
  std::shared_ptr<ReplyState> state = task->state;
  // Removed before the waiter resumes: it may send further requests.
  tasks.erase(task);
  if (errMsg.is_string() && !errMsg.get_ref<const std::string&>().empty()) {
    state->error = errMsg.get<std::string>();
  } else {
    state->data = data;
  }
  settle(*state);
}

// A broadcast with a bad shape or an unknown event is dropped silently, unlike a request, since
// nothing waits for an answer.
void Bridge::Impl::receiveBroadcast(const Json& message) {
  const Json& event = jsonField(message, bridge_keys::kEvent);
  const Json& data = jsonField(message, bridge_keys::kData);
  if (!event.is_string() || !isDataShape(data)) return;
  HostEventHandler handler = findHostEvent(event.get_ref<const std::string&>());
  if (handler) tulo::spawn(handler(data));
}

Bridge::Bridge(tulo::BinaryMessenger* messenger)
    : m_impl(std::make_shared<Impl>(messenger ? *messenger : tulo::ui::defaultMessenger())) {
  // The handler holds the bridge weakly: calls after its end are ignored.
  std::weak_ptr<Impl> weak = m_impl;
  m_impl->channel.setMethodCallHandler(
      [weak](tulo::MethodCall call) { return onCall(weak, std::move(call)); });
}

Bridge::~Bridge() = default;

// Not a coroutine itself, so event is read before the return and need not live longer. The id is
// copied into the envelope before it is moved into the task, and the task is recorded before the
// send, so that a reply finds its entry.
QCoro::Task<Json> Bridge::invoke(std::string_view event, std::optional<JsonMap> args) {
  auto state = std::make_shared<ReplyState>();
  std::string id = CommonUtil::uuid();
  Json envelope = makeEnvelope(id, event, args ? Json(std::move(*args)) : Json::object());
  m_impl->tasks.push_back({std::move(id), state});
  m_impl->send(bridge_keys::kReq, envelope);
  return awaitReply(std::move(state));
}

void Bridge::broadcast(std::string_view event) {
  VnConsole::info(std::string(bridge_keys::kBroadcastLine) + std::string(event));
  // This id is not recorded in tasks, so a reply to it would be ignored.
  m_impl->send(bridge_keys::kBroadcast, makeEnvelope(CommonUtil::uuid(), event, Json::object()));
}

// Malformed text throws the parser's own exception; valid JSON of another kind, such as [1],
// throws invalid_argument.
Json Bridge::deserialize(std::string_view text) {
  Json value = Json::parse(text);
  if (!value.is_object()) throw std::invalid_argument("not a JSON object");
  return value;
}

// Requests whose task the caller dropped are counted too, until their reply arrives.
std::size_t Bridge::pendingCount() const {
  return m_impl->tasks.size();
}

Bridge& Bridge::instance() {
  return BridgeSlot::get();
}
void Bridge::setInstance(std::shared_ptr<Bridge> bridge) {
  BridgeSlot::set(std::move(bridge));
}

}  // namespace vorna
