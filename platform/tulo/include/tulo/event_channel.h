#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tulo/binary_messenger.h"
#include "tulo/encodable_value.h"
#include "tulo/standard_codec.h"

namespace tulo {

// Where a stream handler sends its events: data, errors and the end of the
// stream, in the standard method encoding. Safe to use from any thread (a
// player may produce events on its own threads) as long as the engine lives.
class EventSink {
 public:
  EventSink(BinaryMessenger& messenger, std::string channel);

  void success(const EncodableValue& event = {});
  void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
  // After this the subscriber is done; later events are not seen.
  void endOfStream();

 private:
  BinaryMessenger* m_messenger;
  std::string m_channel;
};

// Starts and stops the event stream of an event channel. Engine thread.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // A subscriber listens; return an error to refuse.
  virtual std::optional<MethodError> onListen(const EncodableValue& arguments, std::unique_ptr<EventSink> events) = 0;
  // The subscriber cancelled; stop sending.
  virtual std::optional<MethodError> onCancel(const EncodableValue& arguments) = 0;
};

// A StreamHandler made of two functions.
class StreamHandlerFunctions : public StreamHandler {
 public:
  using OnListen = std::function<std::optional<MethodError>(const EncodableValue&, std::unique_ptr<EventSink>)>;
  using OnCancel = std::function<std::optional<MethodError>(const EncodableValue&)>;

  StreamHandlerFunctions(OnListen onListen, OnCancel onCancel)
      : m_onListen(std::move(onListen)), m_onCancel(std::move(onCancel)) {}

  std::optional<MethodError> onListen(const EncodableValue& arguments, std::unique_ptr<EventSink> events) override {
    return m_onListen ? m_onListen(arguments, std::move(events)) : std::nullopt;
  }
  std::optional<MethodError> onCancel(const EncodableValue& arguments) override {
    return m_onCancel ? m_onCancel(arguments) : std::nullopt;
  }

 private:
  OnListen m_onListen;
  OnCancel m_onCancel;
};

// A named event channel on the native side. The UI module subscribes with the
// method "listen" and unsubscribes with "cancel"; a second "listen" while one
// is active cancels the first. The stream handler stays installed when the
// channel object is destroyed. Engine thread.
class EventChannel {
 public:
  EventChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return m_name; }

  // An empty handler removes the channel's handler.
  void setStreamHandler(std::unique_ptr<StreamHandler> handler);

 private:
  BinaryMessenger* m_messenger;
  std::string m_name;
};

}  // namespace tulo
