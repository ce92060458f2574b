#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_plugins/script_parts.h"
#include "tulo/encodable_value.h"
#include "tulo/standard_codec.h"

namespace engine_plugins::webview {

class WebviewPlugin;

// One call the UI module made: on the plugin channel (textureId 0) or on a
// view's channel.
struct RecordedCall {
  std::int64_t textureId = 0;
  std::string method;
  tulo::EncodableValue arguments;
};

// What the scriptable web view does: it records every call, answers
// "initialize" with a real texture holding a solid frame, answers every other
// method with null unless a test set an answer or a failure, and lets a test
// send any event of a view or call the UI module on a view's channel. Shared
// by the test that writes it and the plugin that plays it. Engine thread.
class WebviewScript {
 public:
  // The script of a script file (engine_plugins/script_form.h: answers,
  // failures, frameColor; JSON values become channel values). Null, with one
  // line on standard error, when the file is refused: the plugin then runs
  // the browser.
  static std::shared_ptr<WebviewScript> fromFile(const std::filesystem::path& path);

  // The answer to `method` on a view's channel instead of null.
  void answer(const std::string& method, tulo::EncodableValue value) {
    m_answers[method] = std::move(value);
  }
  // `method` (also "initialize") fails with this error.
  void fail(const std::string& method, std::string code, std::string message = {});
  void clearAnswer(const std::string& method);
  void setFrameColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { m_color = {r, g, b}; }

  const std::vector<RecordedCall>& calls() const { return m_calls; }
  std::vector<RecordedCall> callsOf(const std::string& method) const;
  // The method names in call order.
  std::vector<std::string> methods() const;
  void clearCalls() { m_calls.clear(); }

  // The texture ids of the live views, oldest first.
  std::vector<std::int64_t> views() const;
  // Sends {"type", "value"} on the view's event channel; false when there is
  // no such view or nobody listens.
  bool emitEvent(std::int64_t textureId, const std::string& type,
                 const tulo::EncodableValue& value = {});
  // Calls `method` on the view's channel; `onAnswer` gets the UI module's
  // answer. False when there is no such view.
  bool callUiModule(std::int64_t textureId, const std::string& method,
                    const tulo::EncodableValue& arguments,
                    std::function<void(const tulo::MethodResponse&)> onAnswer = {});

  // Used by the plugin.
  using Failure = script::Failure;
  using Color = script::Color;
  void record(RecordedCall call) { m_calls.push_back(std::move(call)); }
  const tulo::EncodableValue* answerFor(const std::string& method) const;
  const Failure* failureFor(const std::string& method) const;
  Color frameColor() const { return m_color; }
  void attach(WebviewPlugin* plugin) { m_plugin = plugin; }
  void detach(WebviewPlugin* plugin) {
    if (m_plugin == plugin) m_plugin = nullptr;
  }

 private:
  std::map<std::string, tulo::EncodableValue> m_answers;
  std::map<std::string, Failure> m_failures;
  Color m_color{0, 0, 255};
  std::vector<RecordedCall> m_calls;
  WebviewPlugin* m_plugin = nullptr;
};

}  // namespace engine_plugins::webview
