#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tulo {

// One side's end of the engine's message transport: binary messages on named
// channels to the other side, each answered by at most one reply. Messages and
// replies are delivered later on the engine's event loop, never from inside
// send(). send() may be called from any thread; handlers are set and called on
// the engine thread.
class BinaryMessenger {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // Receives the reply of a sent message, once. An empty reply means that no
  // handler is set on the channel (a method channel's "not implemented").
  using ReplyHandler = std::function<void(const Bytes& reply)>;
  // Handed to a message handler to answer the message; callable from any
  // thread, and only its first call counts (a second one is refused).
  using Reply = std::function<void(Bytes reply)>;
  using MessageHandler = std::function<void(const Bytes& message, Reply reply)>;

  virtual ~BinaryMessenger() = default;

  // Sends `message` on `channel`; `onReply` (optional) gets the answer.
  virtual void send(const std::string& channel, Bytes message, ReplyHandler onReply = {}) = 0;
  // Sets the handler of this side for `channel` (an empty one removes it). The
  // handler runs in the error zone current here; if it throws before
  // answering, the message gets an empty reply.
  virtual void setMessageHandler(const std::string& channel, MessageHandler handler) = 0;
};

}  // namespace tulo
