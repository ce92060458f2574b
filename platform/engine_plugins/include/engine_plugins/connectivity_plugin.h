#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "tulo/event_channel.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"

namespace engine_plugins {

// The network connectivity plugin: "check" on the method channel answers the
// current connection kind ("wifi", "ethernet", "vpn", "other" or "none"); the
// event channel sends the kind when a listener subscribes and after every
// change, found by polling while someone listens. Engine thread.
class ConnectivityPlugin : public QObject, public tulo::Plugin {
 public:
  using KindSource = std::function<std::string()>;
  static constexpr int kPollIntervalMs = 2000;

  // Registers a plugin that reads the network interfaces of this machine.
  static void registerWithRegistrar(tulo::PluginRegistrar& registrar);

  ConnectivityPlugin(tulo::BinaryMessenger& messenger, KindSource source);
  ~ConnectivityPlugin() override;

  // Reads the kind and sends it to the listener when it changed.
  void poll();

 private:
  tulo::MethodChannel m_methods;
  tulo::EventChannel m_events;
  KindSource m_source;
  std::unique_ptr<tulo::EventSink> m_sink;
  std::string m_lastKind;
  QTimer m_timer;
};

// The kind of this machine's best connection, from its network interfaces.
std::string currentConnectivityKind();

}  // namespace engine_plugins
