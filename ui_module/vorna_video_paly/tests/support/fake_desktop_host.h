#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tulo/binary_messenger.h"
#include "tulo/encodable_value.h"
#include "vorna_video_paly/utils/json_value.h"

namespace app_test {

// Plays the desktop application on the native side of "node2uvo": records
// every call the module makes, answers each call with a text argument with
// an empty success (and leaves any other unanswered), as the host module
// does, and lets a test reply to the module's requests or send it requests
// and broadcasts. `autoReplies` answers requests by event name at once.
// Engine thread.
class FakeDesktopHost {
 public:
  struct Message {
    std::string method;
    vorna::Json envelope;  // null when the argument was not a JSON text
    std::string text;      // the argument as it arrived

    std::string event() const;
    std::string id() const;
    const vorna::Json& data() const;
  };

  explicit FakeDesktopHost(tulo::BinaryMessenger& nativeSide);
  ~FakeDesktopHost();
  FakeDesktopHost(const FakeDesktopHost&) = delete;
  FakeDesktopHost& operator=(const FakeDesktopHost&) = delete;

  // Spins the event loop until `count` messages have arrived in all; false
  // when the loop runs dry first.
  bool waitForMessages(std::size_t count);
  // Spins until a message satisfies `match`; that message, or none.
  std::optional<Message> waitFor(const std::function<bool(const Message&)>& match);
  // The first recorded request for `event` (spinning until it comes).
  std::optional<Message> waitForRequest(const std::string& event);
  // Delivers everything queued on the event loop.
  static void spin();

  // Sends "base_res" {id, data} or {id, data, err_msg} to the module.
  void reply(const std::string& id, const vorna::Json& data = nullptr,
             std::optional<std::string> errMsg = std::nullopt);
  // Sends "base_req" {id, event, data} to the module.
  void request(const std::string& id, const std::string& event, const vorna::Json& data = nullptr);
  // Sends "base_broadcast" {id, event, data} to the module.
  void broadcast(const std::string& event, const vorna::Json& data = nullptr);
  // Sends a call with any argument (also malformed ones).
  void call(const std::string& method, const tulo::EncodableValue& argument);
  void callText(const std::string& method, const std::string& text) {
    call(method, tulo::EncodableValue(text));
  }

  // The recorded messages of one method ("base_req", "base_res", ...).
  std::vector<Message> messagesOf(const std::string& method) const;

  std::vector<Message> received;
  // Event name -> reply data for requests answered at once.
  std::map<std::string, vorna::Json> autoReplies;

 private:
  tulo::BinaryMessenger& m_messenger;
};

}  // namespace app_test
