/*
 * Ranks the machine's usable network interfaces to find one connection kind, and serves it both on
 * request and as a stream. The "check" method reads the source afresh, while the stream compares
 * each reading with m_lastKind and sends only differences. Listening sets the sink and starts the
 * timer; cancelling undoes both.
 */
#include "engine_plugins/connectivity_plugin.h"

#include <QNetworkInterface>

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "tulo/engine.h"

namespace engine_plugins {

namespace {

// A usable interface is up, running, not the loopback and has an address.
bool usable(const QNetworkInterface& interface) {
  const auto flags = interface.flags();
  // Running is asked for besides up, because an enabled interface without a link, such as an
  // unplugged cable, is up but not running.
  return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning) &&
         !flags.testFlag(QNetworkInterface::IsLoopBack) && !interface.addressEntries().isEmpty();
}

// Kinds from the most to the least preferred.
int rank(const std::string& kind) {
  static const char* const order[] = {connectivity::kEthernet, connectivity::kWifi,
                                      connectivity::kVpn, connectivity::kOther};
  for (int i = 0; i < 4; ++i) {
    if (kind == order[i]) return i;
  }
  // "none" falls through to here; 5 is above the listed ranks 0 to 3, so any usable interface
  // beats it.
  return 5;
}

std::string kindOf(const QNetworkInterface& interface) {
  switch (interface.type()) {
    case QNetworkInterface::Ethernet:
      return connectivity::kEthernet;
    case QNetworkInterface::Wifi:
      return connectivity::kWifi;
    case QNetworkInterface::Virtual:
      return connectivity::kVpn;
    default:
      return connectivity::kOther;
  }
}

}  // namespace

std::string currentConnectivityKind() {
  std::string best = connectivity::kNone;
  for (const auto& interface : QNetworkInterface::allInterfaces()) {
    if (!usable(interface)) continue;
    const std::string kind = kindOf(interface);
    // A lower rank wins. With a virtual interface and then wifi, best goes from none (5) to vpn
    // (2) to wifi (1); a later "other" (3) changes nothing.
    if (rank(kind) < rank(best)) best = kind;
  }
  return best;
}

void ConnectivityPlugin::registerWithRegistrar(tulo::PluginRegistrar& registrar) {
  registrar.addPlugin(
      std::make_unique<ConnectivityPlugin>(registrar.messenger(), currentConnectivityKind));
}

ConnectivityPlugin::ConnectivityPlugin(tulo::BinaryMessenger& messenger, KindSource source)
    : m_methods(messenger, connectivity::kMethodChannel),
      m_events(messenger, connectivity::kEventChannel),
      m_source(std::move(source)) {
  // Only the interval is set here; the timer first runs when a listener subscribes.
  m_timer.setInterval(kPollIntervalMs);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
  m_methods.setMethodCallHandler(
      [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
        if (call.method == connectivity::kCheck) {
          result->success(m_source());
        } else {
          result->notImplemented();
        }
      });
  m_events.setStreamHandler(std::make_unique<tulo::StreamHandlerFunctions>(
      [this](const tulo::EncodableValue&,
             std::unique_ptr<tulo::EventSink> sink) -> std::optional<tulo::MethodError> {
        m_sink = std::move(sink);
        // Remembering the kind that is sent first keeps the next poll from sending it again.
        m_lastKind = m_source();
        m_sink->success(m_lastKind);
        m_timer.start();
        return std::nullopt;
      },
      [this](const tulo::EncodableValue&) -> std::optional<tulo::MethodError> {
        m_sink.reset();
        m_timer.stop();
        return std::nullopt;
      }));
}

// Both handlers capture this, so they are taken off the channels before the members they use are
// destroyed.
ConnectivityPlugin::~ConnectivityPlugin() {
  m_methods.setMethodCallHandler({});
  m_events.setStreamHandler({});
}

void ConnectivityPlugin::poll() {
  // poll is public and may be called while nobody listens; then the source isn't even read.
  if (!m_sink) return;
  std::string kind = m_source();
  if (kind == m_lastKind) return;
  m_lastKind = std::move(kind);
  m_sink->success(m_lastKind);
}

}  // namespace engine_plugins

extern "C" void ConnectivityPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::ConnectivityPlugin::registerWithRegistrar(
      *tulo::pluginRegistrarFromRef(registrar));
}
