/*
 * Turns a channel into a stream of events with a subscription that its holder can cancel.
 * Subscribing installs a message handler, then sends a listen call; each later message is decoded
 * and passed to the data, error or done callback. A map shared by all channels records which
 * subscription owns each messenger and name, so only the current owner removes the handler. The
 * map is not locked, so calls have to come from one thread.
 */
#include "tulo/ui/event_channel.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "tulo/binary_messenger.h"
#include "tulo/method_channel.h"
#include "tulo/protocol.h"
#include "tulo/standard_codec.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/method_channel.h"

namespace tulo::ui {

// Owned by the StreamSubscription; message and reply handlers hold it weakly, so the messenger
// does not keep a dropped subscription alive.
struct StreamSubscription::State {
  BinaryMessenger* messenger;
  std::string channel;
  EncodableValue arguments;
  EventChannel::OnData onData;
  EventChannel::OnError onError;
  EventChannel::OnDone onDone;
  // Goes from true to false once and never back, by cancelling, by the end of the stream, or when
  // a newer subscription or retireMessenger ends it.
  bool active = true;
};

namespace {

using Bytes = BinaryMessenger::Bytes;
using Key = std::pair<BinaryMessenger*, std::string>;

// The subscription whose handler is installed on each channel, so that an
// older subscription ending does not remove a newer one's handler.
std::map<Key, StreamSubscription::State*>& owners() {
  static std::map<Key, StreamSubscription::State*> map;
  return map;
}

// Ends the subscription's hold on its channel; true if it was active.
bool finish(StreamSubscription::State& state) {
  if (!state.active) {
    return false;
  }
  state.active = false;
  const Key key{state.messenger, state.channel};
  auto it = owners().find(key);
  if (it != owners().end() && it->second == &state) {
    owners().erase(it);
    state.messenger->setMessageHandler(state.channel, {});
  }
  return true;
}

// Without an onError callback the error is dropped silently.
void deliverError(const StreamSubscription::State& state, MethodError error) {
  if (state.onError) {
    state.onError(PlatformException(std::move(error)));
  }
}

}  // namespace

namespace internal {

void retireMessenger(BinaryMessenger* messenger) {
  // Collected first because finish erases from the map, which would invalidate the iterator of a
  // loop over it. The subscriptions end without a cancel message and without onDone.
  std::vector<StreamSubscription::State*> ending;
  for (const auto& [key, state] : owners()) {
    if (key.first == messenger) ending.push_back(state);
  }
  for (StreamSubscription::State* state : ending) finish(*state);
}

}  // namespace internal

StreamSubscription::~StreamSubscription() { cancel(); }

StreamSubscription& StreamSubscription::operator=(StreamSubscription&& other) noexcept {
  if (this != &other) {
    // The old stream must end before its state is released, since the owner map holds a plain
    // pointer to it.
    cancel();
    m_state = std::move(other.m_state);
  }
  return *this;
}

void StreamSubscription::cancel() {
  // finish returns false for a subscription that has already ended, so a second cancel, or one
  // after the end of the stream, sends nothing.
  if (!m_state || !finish(*m_state)) {
    return;
  }
  m_state->messenger->send(m_state->channel, StandardMethodCodec::encodeMethodCall({protocol::kCancelMethod, m_state->arguments}));
}

bool StreamSubscription::isActive() const { return m_state && m_state->active; }

EventChannel::EventChannel(std::string name, BinaryMessenger* messenger)
    : m_name(std::move(name)), m_messenger(messenger) {}

StreamSubscription EventChannel::receiveBroadcastStream(OnData onData, OnError onError, OnDone onDone,
                                                        const EncodableValue& arguments) const {
  BinaryMessenger& messenger = m_messenger ? *m_messenger : defaultMessenger();
  auto state = std::make_shared<StreamSubscription::State>(StreamSubscription::State{
      &messenger, m_name, arguments, std::move(onData), std::move(onError), std::move(onDone), true});
  std::weak_ptr<StreamSubscription::State> weak = state;

  if (auto it = owners().find(Key{&messenger, m_name}); it != owners().end()) {
    // The older subscription loses the channel; it sees nothing more.
    it->second->active = false;
  }
  // The plain pointer stays valid while it is listed: destroying the subscription cancels it, and
  // finish removes the entry before the state is freed.
  owners()[Key{&messenger, m_name}] = state.get();
  messenger.setMessageHandler(m_name, [weak](const Bytes& message, BinaryMessenger::Reply reply) {
    // Acknowledges the message before any callback runs, even if the subscription is gone.
    reply({});
    // The strong reference keeps the state alive during the callbacks, which may destroy the
    // subscription themselves.
    auto s = weak.lock();
    if (!s || !s->active) {
      return;
    }
    // An empty message marks the end of the stream. Finishing before onDone lets the callback
    // subscribe to the same channel again without losing the new handler.
    if (message.empty()) {
      finish(*s);
      if (s->onDone) {
        s->onDone();
      }
      return;
    }
    auto envelope = StandardMethodCodec::decodeEnvelope(message);
    if (!envelope) {
      // An event that cannot be decoded is reported, but the subscription stays active for the
      // next one.
      deliverError(*s, MethodError{protocol::kInvalidEventCode, envelope.error().message, {}});
    } else if (auto* value = std::get_if<0>(&*envelope)) {
      if (s->onData) {
        s->onData(*value);
      }
    } else {
      deliverError(*s, std::get<1>(std::move(*envelope)));
    }
  });

  // Sent after the handler is installed, so events that follow at once are not missed.
  messenger.send(m_name, StandardMethodCodec::encodeMethodCall({protocol::kListenMethod, arguments}),
                 [weak, name = m_name](const Bytes& reply) {
                   MethodResponse response = decodeReply(reply);
                   // Only logged: onError is not called, and the subscription stays active.
                   if (std::holds_alternative<NotImplemented>(response)) {
                     std::fprintf(stderr, "tulo: no stream handler on channel \"%s\"\n", name.c_str());
                     return;
                   }
                   auto s = weak.lock();
                   if (auto* error = std::get_if<MethodError>(&response); error && s && s->active) {
                     deliverError(*s, std::move(*error));
                   }
                 });
  return StreamSubscription(std::move(state));
}

}  // namespace tulo::ui
