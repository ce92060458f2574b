/*
 * Replaces the browser with canned replies and one plain picture, and keeps a list of the calls
 * received. One WebviewScript is shared by the plugin and the backend of each scripted view: they
 * record into it and ask it for failures and answers. In the other direction, events and calls to
 * the UI module go from the script through the attached plugin to a view, looked up by texture id
 * each time, so a disposed view is simply not found.
 */
#include "webview_windows_ex/webview_script.h"

#include <QColor>
#include <QImage>

#include "engine_plugins/script_form.h"
#include "webview_names.h"
#include "webview_plugin_impl.h"

namespace engine_plugins::webview {
namespace {

using script::Json;

// A JSON value as a channel value: integers as int32 when they fit.
tulo::EncodableValue fromJson(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // 2147483647 becomes an int32, while 2147483648 stays an int64.
    if (number >= INT32_MIN && number <= INT32_MAX) return static_cast<std::int32_t>(number);
    return number;
  }
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    tulo::EncodableList list;
    for (const auto& item : value) list.push_back(fromJson(item));
    return list;
  }
  if (value.is_object()) {
    tulo::EncodableMap map;
    for (const auto& [key, item] : value.items()) map.emplace(key, fromJson(item));
    return map;
  }
  // A JSON null ends up here as an empty value.
  return {};
}

// The scripted page: records, answers from the script, draws a solid frame.
class ScriptedBackend : public ViewBackend {
 public:
  // Draws once, when the view is made, so the texture has a picture before any page is asked for.
  // The frame stays 64 by 64: a later "setSize" is recorded and answered but draws nothing.
  ScriptedBackend(ViewHost& host, std::shared_ptr<WebviewScript> script)
      : m_host(host), m_script(std::move(script)) {
    const auto color = m_script->frameColor();
    QImage frame(64, 64, QImage::Format_RGBA8888);
    frame.fill(QColor(color.r, color.g, color.b));
    m_host.showFrame(frame);
  }

  void handle(const tulo::MethodCall& call, tulo::MethodResult& result) override {
    m_script->record({m_host.textureId(), call.method, call.arguments});
    // The order decides which reply wins: an unknown method is refused whatever the script says, a
    // failure beats an answer, and a method with neither succeeds with no value.
    if (!isViewMethod(call.method)) {
      result.notImplemented();
    } else if (const auto* failure = m_script->failureFor(call.method)) {
      result.error(failure->code, failure->message);
    } else if (const auto* answer = m_script->answerFor(call.method)) {
      result.success(*answer);
    } else {
      result.success();
    }
  }

 private:
  ViewHost& m_host;
  std::shared_ptr<WebviewScript> m_script;
};

}  // namespace

std::unique_ptr<ViewBackend> makeScriptedBackend(ViewHost& host,
                                                 std::shared_ptr<WebviewScript> script) {
  return std::make_unique<ScriptedBackend>(host, std::move(script));
}

std::shared_ptr<WebviewScript> WebviewScript::fromFile(const std::filesystem::path& path) {
  const auto form = script::readScriptFile(path, "webview.ex.win", "falling back to the browser");
  // A null result makes registerWebviewPlugin go on with browser views.
  if (!form) return nullptr;
  auto result = std::make_shared<WebviewScript>();
  for (const auto& [method, value] : form->answers) result->answer(method, fromJson(value));
  result->m_failures = form->failures;
  // Without a colour in the file, the script keeps its default one.
  if (form->frameColor) result->m_color = *form->frameColor;
  return result;
}

// Replaces an earlier failure of the method but leaves its answer stored; the failure hides that
// answer as long as it stands.
void WebviewScript::fail(const std::string& method, std::string code, std::string message) {
  m_failures[method] = Failure{std::move(code), std::move(message)};
}

// Drops the failure as well as the answer, so a view method goes back to a plain success.
void WebviewScript::clearAnswer(const std::string& method) {
  m_answers.erase(method);
  m_failures.erase(method);
}

// Returns copies in order of arrival, from the plugin's channel and the views together; later
// calls do not change them.
std::vector<RecordedCall> WebviewScript::callsOf(const std::string& method) const {
  std::vector<RecordedCall> found;
  for (const auto& call : m_calls) {
    if (call.method == method) found.push_back(call);
  }
  return found;
}

// A method called twice is listed twice.
std::vector<std::string> WebviewScript::methods() const {
  std::vector<std::string> found;
  for (const auto& call : m_calls) found.push_back(call.method);
  return found;
}

std::vector<std::int64_t> WebviewScript::views() const {
  return m_plugin ? m_plugin->viewIds() : std::vector<std::int64_t>{};
}

// False when no plugin is attached, no view has this id, or nobody listens to the view's events.
bool WebviewScript::emitEvent(std::int64_t textureId, const std::string& type,
                              const tulo::EncodableValue& value) {
  View* view = m_plugin ? m_plugin->view(textureId) : nullptr;
  return view && view->sendEvent(type, value);
}

// True says only that the view was found and the call sent; the reply comes through `onAnswer`. On
// false, `onAnswer` is dropped without being called.
bool WebviewScript::callUiModule(std::int64_t textureId, const std::string& method,
                                 const tulo::EncodableValue& arguments,
                                 std::function<void(const tulo::MethodResponse&)> onAnswer) {
  View* view = m_plugin ? m_plugin->view(textureId) : nullptr;
  if (!view) return false;
  view->callUiModule(method, arguments, std::move(onAnswer));
  return true;
}

// The pointer leads into the script's own table, so use it before the script changes. Null means
// nothing is scripted; a scripted JSON null gives a pointer to an empty value instead.
const tulo::EncodableValue* WebviewScript::answerFor(const std::string& method) const {
  const auto found = m_answers.find(method);
  return found == m_answers.end() ? nullptr : &found->second;
}

const WebviewScript::Failure* WebviewScript::failureFor(const std::string& method) const {
  const auto found = m_failures.find(method);
  return found == m_failures.end() ? nullptr : &found->second;
}

}  // namespace engine_plugins::webview
