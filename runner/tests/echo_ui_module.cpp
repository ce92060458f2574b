// A small UI module for the host tests and the desktop host demo. On
// "node2uvo" it:
// - calls "started" with its launch arguments as a JSON array of texts;
// - echoes every host call back with the same method and text;
// - notes the answer to each of its own calls as "<method>:<answer>"
//   (success, error:<code> or notImplemented) and, for the host method
//   "report", calls "answers" with the notes so far as a JSON array;
// - for the host method "sendNonText", calls "nonText" with a number;
// - for "closeWindow", closes its top-level window;
// - for "echoAs" with "<method> <text>", calls that method with that text;
// - for "plugin" with {"channel", "method", "args"} (args: an object of
//   plain values), calls the plugin and notes "<channel>.<method>:<answer>";
//   the window manager's events are noted as "event:<name>";
// - for "base_req" (the desktop host's requests), answers the envelope's id
//   as the bridge does.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include "tulo/binary_messenger.h"
#include "tulo/event_loop.h"
#include "tulo/standard_codec.h"
#include "tulo/tulo_embedder.h"
#include "tulo/ui/binding.h"

namespace {

constexpr char kChannel[] = "node2uvo";

// Plain JSON values (and objects of them) as channel values.
tulo::EncodableValue toEncodable(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double: {
      const double number = value.toDouble();
      if (number == static_cast<double>(static_cast<std::int32_t>(number)))
        return static_cast<std::int32_t>(number);
      return number;
    }
    case QJsonValue::String:
      return value.toString().toStdString();
    case QJsonValue::Object: {
      tulo::EncodableMap map;
      const QJsonObject object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it)
        map[it.key().toStdString()] = toEncodable(it.value());
      return map;
    }
    default:
      return {};
  }
}

std::string describe(const tulo::BinaryMessenger::Bytes& reply) {
  auto response = tulo::StandardMethodCodec::decodeResponse(reply);
  if (!response) return "invalid";
  if (std::holds_alternative<tulo::NotImplemented>(*response)) return "notImplemented";
  if (const auto* error = std::get_if<tulo::MethodError>(&*response)) return "error:" + error->code;
  return "success";
}

class EchoModule {
 public:
  EchoModule(tulo::BinaryMessenger& messenger, QWidget* view)
      : m_messenger(&messenger), m_view(view) {
    m_messenger->setMessageHandler(kChannel,
                                   [this](const tulo::BinaryMessenger::Bytes& message, auto reply) {
                                     onHostCall(message);
                                     reply(tulo::StandardMethodCodec::encodeSuccessEnvelope());
                                   });
    m_messenger->setMessageHandler(
        "window_manager", [this](const tulo::BinaryMessenger::Bytes& message, auto reply) {
          if (auto call = tulo::StandardMethodCodec::decodeMethodCall(message)) {
            const auto* name = call->arguments.find("eventName");
            m_answers.push_back("event:" +
                                (name && name->asString() ? *name->asString() : std::string("?")));
          }
          reply(tulo::StandardMethodCodec::encodeSuccessEnvelope());
        });
  }

  void start(const std::vector<std::string>& arguments) {
    QJsonArray list;
    for (const auto& argument : arguments) list.append(QString::fromStdString(argument));
    call("started", QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString());
  }

 private:
  void call(const std::string& method, const tulo::EncodableValue& argument,
            const std::string& channel = kChannel) {
    const std::string note = channel == kChannel ? method : channel + "." + method;
    m_messenger->send(channel, tulo::StandardMethodCodec::encodeMethodCall({method, argument}),
                      [this, note](const tulo::BinaryMessenger::Bytes& reply) {
                        m_answers.push_back(note + ":" + describe(reply));
                      });
  }

  void report() {
    QJsonArray list;
    for (const auto& answer : m_answers) list.append(QString::fromStdString(answer));
    m_answers.clear();
    m_messenger->send(
        kChannel,
        tulo::StandardMethodCodec::encodeMethodCall(
            {"answers", QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString()}));
  }

  void onHostCall(const tulo::BinaryMessenger::Bytes& message) {
    auto decoded = tulo::StandardMethodCodec::decodeMethodCall(message);
    if (!decoded) return;
    const std::string* text = decoded->arguments.asString();
    if (decoded->method == "report") {
      report();
    } else if (decoded->method == "sendNonText") {
      call("nonText", std::int32_t{7});
    } else if (decoded->method == "closeWindow") {
      QPointer<QWidget> window = m_view ? m_view->window() : nullptr;
      // Closing shuts this engine down: leave the handler first.
      if (window) tulo::postTask(window, [window] { window->close(); });
    } else if (decoded->method == "echoAs" && text) {
      const auto space = text->find(' ');
      call(text->substr(0, space),
           space == std::string::npos ? std::string() : text->substr(space + 1));
    } else if (decoded->method == "plugin" && text) {
      const QJsonObject request =
          QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
      call(request.value("method").toString().toStdString(), toEncodable(request.value("args")),
           request.value("channel").toString().toStdString());
    } else if (decoded->method == "base_req" && text) {
      const QJsonObject request =
          QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
      QJsonObject reply{{"id", request.value("id")}, {"data", QJsonValue::Null}};
      call("base_res", QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
    } else if (text) {
      call(decoded->method, *text);
    }
  }

  tulo::BinaryMessenger* m_messenger;
  QPointer<QWidget> m_view;
  std::vector<std::string> m_answers;
};

}  // namespace

extern "C" TULO_EXPORT void tulo_main(TuloEngineRef, int argc, const char* const* argv) {
  const tulo::ui::Binding& binding = tulo::ui::binding();
  // One module object per engine, gone with the engine's view.
  auto* module = new EchoModule(*binding.messenger, binding.view);
  if (binding.view) {
    QObject::connect(binding.view, &QObject::destroyed, [module] { delete module; });
  }
  module->start(std::vector<std::string>(argv, argv + argc));
}
