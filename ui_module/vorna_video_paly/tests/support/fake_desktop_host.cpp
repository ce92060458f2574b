/*
 * Plays the desktop application's end of the module's channel. Incoming text messages are parsed,
 * logged in `received` and acknowledged, and a "base_req" whose event has a scripted answer gets
 * it at once as a separate "base_res" message. Outgoing replies, requests and broadcasts are JSON
 * envelopes sent over the same channel. The waiting functions drain posted events a bounded number
 * of times and then look at the log, so they depend on no clock.
 */
#include "fake_desktop_host.h"

#include "tulo/event_loop.h"
#include "tulo/method_channel.h"

namespace app_test {
namespace {

constexpr const char* kChannel = "node2uvo";
// Limits the rounds of event draining, not time, so a message that does not come ends the wait
// instead of hanging the test.
constexpr int kMaxSpins = 100;

// A static value, so that data() can return a reference even when there is nothing to refer to.
const vorna::Json& nullJson() {
  static const vorna::Json kNull;
  return kNull;
}

// A missing key, a value that is not text and an envelope that is not an object all give an empty
// string; {"id": 7} has the id "".
std::string textAt(const vorna::Json& envelope, const char* key) {
  if (!envelope.is_object()) return {};
  auto found = envelope.find(key);
  return found != envelope.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string FakeDesktopHost::Message::event() const {
  return textAt(envelope, "event");
}
std::string FakeDesktopHost::Message::id() const {
  return textAt(envelope, "id");
}
// The reference points into this message, so keep the message alive while using it.
const vorna::Json& FakeDesktopHost::Message::data() const {
  if (!envelope.is_object()) return nullJson();
  auto found = envelope.find("data");
  return found == envelope.end() ? nullJson() : *found;
}

FakeDesktopHost::FakeDesktopHost(tulo::BinaryMessenger& nativeSide) : m_messenger(nativeSide) {
  // The channel object is a temporary; the handler stays registered with the messenger under the
  // channel's name. It captures `this`, which is why the destructor has to remove it.
  tulo::MethodChannel(m_messenger, kChannel)
      .setMethodCallHandler(
          [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
            const std::string* text = call.arguments.asString();
            if (!text) return;  // neither passed on nor answered
            // Parsing with exceptions off marks bad JSON as discarded. It is then stored as null,
            // so the accessors find no fields, while the raw text is kept.
            Message message{call.method, vorna::Json::parse(*text, nullptr, false), *text};
            if (message.envelope.is_discarded()) message.envelope = nullptr;
            received.push_back(message);
            // This only acknowledges delivery; the actual answer travels as its own message,
            // matched by the request's id.
            result->success();
            if (call.method == "base_req") {
              auto found = autoReplies.find(message.event());
              if (found != autoReplies.end()) reply(message.id(), found->second);
            }
          });
}

FakeDesktopHost::~FakeDesktopHost() {
  m_messenger.setMessageHandler(kChannel, {});
}

void FakeDesktopHost::spin() {
  tulo::drainPostedEvents();
}

// `count` is the total since the host was created, not the number of new messages: with 3 already
// received, 5 waits for two more.
bool FakeDesktopHost::waitForMessages(std::size_t count) {
  for (int i = 0; i < kMaxSpins && received.size() < count; ++i) spin();
  return received.size() >= count;
}

std::optional<FakeDesktopHost::Message> FakeDesktopHost::waitFor(
    const std::function<bool(const Message&)>& match) {
  for (int i = 0; i < kMaxSpins; ++i) {
    // Scans from the oldest message each round, so one that arrived before the call matches too,
    // and repeating the call finds the same one again.
    for (const auto& message : received) {
      if (match(message)) return message;
    }
    spin();
  }
  return std::nullopt;
}

std::optional<FakeDesktopHost::Message> FakeDesktopHost::waitForRequest(const std::string& event) {
  return waitFor([&](const Message& m) { return m.method == "base_req" && m.event() == event; });
}

void FakeDesktopHost::call(const std::string& method, const tulo::EncodableValue& argument) {
  tulo::MethodChannel(m_messenger, kChannel).invokeMethod(method, argument);
}

void FakeDesktopHost::reply(const std::string& id, const vorna::Json& data,
                            std::optional<std::string> errMsg) {
  vorna::Json envelope = {{"id", id}, {"data", data}};
  // The key is present only for a failure; "data" is sent in both cases.
  if (errMsg) envelope["err_msg"] = *errMsg;
  callText("base_res", envelope.dump());
}

void FakeDesktopHost::request(const std::string& id, const std::string& event,
                              const vorna::Json& data) {
  callText("base_req", vorna::Json({{"id", id}, {"event", event}, {"data", data}}).dump());
}

// All broadcasts carry the same fixed id, so it cannot tell one from another.
void FakeDesktopHost::broadcast(const std::string& event, const vorna::Json& data) {
  callText("base_broadcast",
           vorna::Json({{"id", "host-broadcast"}, {"event", event}, {"data", data}}).dump());
}

std::vector<FakeDesktopHost::Message> FakeDesktopHost::messagesOf(const std::string& method) const {
  std::vector<Message> found;
  for (const auto& message : received) {
    if (message.method == method) found.push_back(message);
  }
  return found;
}

}  // namespace app_test
