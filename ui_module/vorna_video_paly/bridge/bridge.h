#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vorna_video_paly/utils/json_value.h"

namespace tulo {
class BinaryMessenger;
}

namespace vorna {

// A request that the desktop application answered with an error text;
// what() is that text.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one path between the module and its desktop application (`bridge`):
// JSON envelopes as the only text argument of calls on the method channel
// "node2uvo". Requests go out as "base_req" and are matched with their
// "base_res" reply by id; broadcasts go out as "base_broadcast" and are not
// answered. Incoming requests and broadcasts of the host are carried out by
// the host event table; requests are answered by id once their handler has
// finished. A pending request has no time-out. Sending never throws; a failed
// channel call surfaces in the error zone current at the send. UI event loop
// only.
class Bridge {
 public:
  // Installs the incoming handler on "node2uvo" of `messenger` (the
  // binding's default messenger when null).
  explicit Bridge(tulo::BinaryMessenger* messenger = nullptr);
  // Removes the incoming handler; pending requests never complete.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Sends the request {id, event, data: args or {}} and completes with the
  // reply's data (an object or null); throws BridgeError with a non-empty
  // err_msg. The request is sent before this returns, so a caller that does
  // not wait may drop the task.
  QCoro::Task<Json> invoke(std::string_view event, std::optional<JsonMap> args = std::nullopt);
  // Sends the broadcast {id, event, data: {}}.
  void broadcast(std::string_view event);

  // The JSON object the text holds; throws when it holds anything else.
  static Json deserialize(std::string_view text);

  // Requests still waiting for their reply.
  std::size_t pendingCount() const;

  // The module's bridge, created on first use on the binding's messenger.
  static Bridge& instance();
  // nullptr gives a fresh bridge at the next instance() (tests).
  static void setInstance(std::shared_ptr<Bridge> bridge);

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

inline Bridge& bridge() {
  return Bridge::instance();
}

}  // namespace vorna
