#include "tulo/message_hub.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"

namespace tulo {
namespace {

struct Installed {
  BinaryMessenger::MessageHandler handler;
  ErrorZone zone;
};

class Endpoint final : public BinaryMessenger {
 public:
  Endpoint(QObject* context, const char* sideName) : m_context(context), m_sideName(sideName) {}

  void connect(Endpoint* peer) { m_peer = peer; }

  // After this, sends are dropped and handlers are gone.
  void close() {
    m_closed = true;
    m_handlers.clear();
  }

  void send(const std::string& channel, Bytes message, ReplyHandler onReply) override {
    if (m_closed) {
      return;
    }
    // The reply runs in the sender's zone, whoever answers.
    const ErrorZone senderZone = ErrorZone::current();
    Endpoint* peer = m_peer;
    postTask(m_context, ErrorZone::current(),
             [peer, channel, message = std::move(message), onReply = std::move(onReply), senderZone]() mutable {
               peer->deliver(channel, message, std::move(onReply), senderZone);
             });
  }

  void setMessageHandler(const std::string& channel, MessageHandler handler) override {
    if (m_closed) {
      return;
    }
    if (handler) {
      m_handlers.insert_or_assign(channel, Installed{std::move(handler), ErrorZone::current()});
    } else {
      m_handlers.erase(channel);
    }
  }

 private:
  void deliver(const std::string& channel, const Bytes& message, ReplyHandler onReply, const ErrorZone& senderZone) {
    auto replied = std::make_shared<std::atomic<bool>>(false);
    // The reply may be called after the hub is gone (a plugin keeping a
    // result past engine shutdown): then it is dropped.
    QPointer<QObject> context = m_context;
    const char* sideName = m_sideName;
    Reply reply = [replied, context, channel, onReply = std::move(onReply), senderZone, sideName](Bytes answer) {
      if (replied->exchange(true)) {
        std::fprintf(stderr, "tulo: a second reply to a message on channel \"%s\" (%s side) was refused\n",
                     channel.c_str(), sideName);
        return;
      }
      if (!onReply || !context) {
        return;
      }
      postTask(context, senderZone,
               [onReply, answer = std::move(answer)] { onReply(answer); });
    };
    const auto it = m_handlers.find(channel);
    if (it == m_handlers.end()) {
      reply({});
      return;
    }
    // A copy: the handler may replace or remove itself.
    const Installed installed = it->second;
    ErrorZone::Scope scope(installed.zone);
    try {
      installed.handler(message, reply);
    } catch (...) {
      installed.zone.report(std::current_exception());
      if (!replied->load()) {
        reply({});
      }
    }
  }

  QObject* m_context;
  std::atomic<bool> m_closed{false};
  const char* m_sideName;
  Endpoint* m_peer = nullptr;
  std::map<std::string, Installed> m_handlers;
};

}  // namespace

struct MessageHub::Impl {
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  Endpoint uiModule{context.get(), "UI module"};
  Endpoint native{context.get(), "native"};
};

MessageHub::MessageHub() : m_impl(std::make_unique<Impl>()) {
  m_impl->uiModule.connect(&m_impl->native);
  m_impl->native.connect(&m_impl->uiModule);
}

MessageHub::~MessageHub() {
  // Channels and subscriptions of a UI module may keep pointers to the two
  // sides past the engine's end (module-level objects live until the process
  // exits). The sides are therefore closed, not freed: their sends are
  // dropped. Pending deliveries go with the context.
  m_impl->uiModule.close();
  m_impl->native.close();
  m_impl->context.reset();
  static std::vector<std::unique_ptr<Impl>> closedHubs;
  closedHubs.push_back(std::move(m_impl));
}

BinaryMessenger& MessageHub::uiModuleSide() { return m_impl->uiModule; }

BinaryMessenger& MessageHub::nativeSide() { return m_impl->native; }

}  // namespace tulo
