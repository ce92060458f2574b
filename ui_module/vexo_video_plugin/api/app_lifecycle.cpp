#include "vexo_video_plugin/api/app_lifecycle.h"

#include <QGuiApplication>
#include <algorithm>

namespace vexo {
namespace {

AppLifecycleBinding* g_override = nullptr;

AppLifecycleState stateOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  return AppLifecycleState::paused;
}

}  // namespace

AppLifecycleBinding& AppLifecycleBinding::instance() {
  if (g_override) return *g_override;
  static AppLifecycleBinding* builtIn = [] {
    auto* binding = new AppLifecycleBinding();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      binding->m_state = stateOf(QGuiApplication::applicationState());
      QObject::connect(
          app, &QGuiApplication::applicationStateChanged, app,
          [binding](Qt::ApplicationState state) { binding->handleApplicationState(state); });
    }
    return binding;
  }();
  return *builtIn;
}

void AppLifecycleBinding::addObserver(const std::shared_ptr<AppLifecycleObserver>& observer) {
  if (observer) m_observers.push_back(observer);
}

void AppLifecycleBinding::removeObserver(const std::shared_ptr<AppLifecycleObserver>& observer) {
  std::erase_if(m_observers, [&](const auto& held) {
    auto live = held.lock();
    return !live || live == observer;
  });
}

std::size_t AppLifecycleBinding::observerCount() const {
  return static_cast<std::size_t>(std::count_if(m_observers.begin(), m_observers.end(),
                                                [](const auto& held) { return !held.expired(); }));
}

void AppLifecycleBinding::handleApplicationState(Qt::ApplicationState qtState) {
  const AppLifecycleState next = stateOf(qtState);
  if (m_state == next) return;
  m_state = next;
  // A copy: an observer may remove itself.
  const auto observers = m_observers;
  for (const auto& held : observers) {
    if (auto observer = held.lock()) observer->didChangeAppLifecycleState(next);
  }
}

ScopedAppLifecycleBinding::ScopedAppLifecycleBinding() : m_previous(g_override) {
  m_binding.m_state = AppLifecycleState::resumed;
  g_override = &m_binding;
}

ScopedAppLifecycleBinding::~ScopedAppLifecycleBinding() {
  g_override = m_previous;
}

}  // namespace vexo
