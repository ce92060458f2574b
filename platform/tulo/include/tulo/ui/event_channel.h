#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tulo/encodable_value.h"

namespace tulo {
class BinaryMessenger;
}

namespace tulo::ui {

class PlatformException;

// A live subscription to an event channel. Cancelling it (or destroying it)
// stops the callbacks and sends the native side "cancel" once; after the end
// of the stream nothing more is sent. Move-only; engine thread.
class StreamSubscription {
 public:
  StreamSubscription() = default;
  ~StreamSubscription();
  StreamSubscription(StreamSubscription&& other) noexcept = default;
  StreamSubscription& operator=(StreamSubscription&& other) noexcept;

  void cancel();
  // Subscribed, not cancelled and not at the end of the stream.
  bool isActive() const;

  struct State;

 private:
  friend class EventChannel;
  explicit StreamSubscription(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

// A named event channel on the UI-module side. Engine thread.
class EventChannel {
 public:
  using OnData = std::function<void(const EncodableValue& event)>;
  using OnError = std::function<void(const PlatformException& error)>;
  using OnDone = std::function<void()>;

  // Without a messenger the binding's default messenger is used.
  explicit EventChannel(std::string name, BinaryMessenger* messenger = nullptr);

  const std::string& name() const { return m_name; }

  // Subscribes: installs the channel's event handler and sends "listen" with
  // `arguments`. Events arrive on the event loop: data to `onData`, error
  // events (and a refused "listen") to `onError`, the end of the stream to
  // `onDone`. A later subscription on the same channel takes the channel over.
  StreamSubscription receiveBroadcastStream(OnData onData, OnError onError = {}, OnDone onDone = {},
                                            const EncodableValue& arguments = {}) const;

 private:
  std::string m_name;
  BinaryMessenger* m_messenger;
};

namespace internal {
// Ends every subscription on `messenger` without a cancel message: the
// engine calls it when it shuts down, so that subscriptions held past the
// engine (by process-wide services) end quietly instead of sending on a
// messenger that is gone.
void retireMessenger(BinaryMessenger* messenger);
}  // namespace internal

}  // namespace tulo::ui
