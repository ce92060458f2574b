#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace engine_plugins::webview {

// The host's end of the page's "hostBridge": the page's shim calls
// postMessage with the JSON text of what the page posted; messageToPage
// carries the host's texts to the page. Published on the view's web channel.
// Engine thread.
class WebBridgeObject : public QObject {
  Q_OBJECT

 public:
  explicit WebBridgeObject(std::function<void(const QString&)> onMessage, QObject* parent = nullptr)
      : QObject(parent), m_onMessage(std::move(onMessage)) {}

  Q_INVOKABLE void postMessage(const QString& text) {
    if (m_onMessage) m_onMessage(text);
  }

 signals:
  void messageToPage(const QString& text);

 private:
  std::function<void(const QString&)> m_onMessage;
};

}  // namespace engine_plugins::webview
