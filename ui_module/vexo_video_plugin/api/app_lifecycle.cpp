/*
 * Decides whether the application counts as resumed or paused and tells the observers when the
 * answer changes. Qt's application-state signal and a filter on window events are the two inputs;
 * both end in update(), which compares the new state with the last one before it walks the
 * observers. A scoped binding takes the built-in one's place through a global pointer, so nested
 * scopes must end in the reverse order of their creation.
 */
#include "vexo_video_plugin/api/app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "tulo/event_loop.h"

namespace vexo {
namespace {

// Not owned; null means that instance() hands out the built-in binding.
AppLifecycleBinding* g_override = nullptr;

bool isHiddenOrSuspended(Qt::ApplicationState state) {
  return state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
}

// Whether a top-level window of the application (not a pop-up or a tool
// tip) is shown and not minimised.
bool aWindowIsShown() {
  for (const QWindow* window : QGuiApplication::topLevelWindows()) {
    const Qt::WindowType type = window->type();
    if (type != Qt::Window && type != Qt::Dialog) continue;
    if (!window->isVisible() || window->windowStates().testFlag(Qt::WindowMinimized)) continue;
    return true;
  }
  return false;
}

}  // namespace

// Watches the application's windows being shown, hidden, minimised and
// restored, and has the binding look again on the next turn of the event
// loop, once the window's state is settled.
class AppLifecycleBinding::WindowWatcher : public QObject {
 public:
  explicit WindowWatcher(AppLifecycleBinding& binding) : m_binding(binding) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~WindowWatcher() override {
    // Asked for again, since the application object may be gone by the time the watcher is
    // destroyed.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

 protected:
  static bool isTopLevel(QObject& object) {
    if (object.isWindowType()) return true;
    return object.isWidgetType() && static_cast<QWidget&>(object).isWindow();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        // A burst of events posts one task: a window that sends WindowStateChange and Hide in the
        // same turn leads to a single update().
        if (isTopLevel(*watched) && !m_pending) {
          m_pending = true;
          tulo::postTask(this, [this] {
            // Cleared before the update, so that a window change made by an observer during it
            // posts a new look.
            m_pending = false;
            m_binding.update();
          });
        }
        break;
      default:
        break;
    }
    // False passes the event on to its receiver; the filter only watches.
    return false;
  }

 private:
  AppLifecycleBinding& m_binding;
  bool m_pending = false;
};

// Defined here and not in the header, because the unique_ptr member needs the complete
// WindowWatcher type.
AppLifecycleBinding::AppLifecycleBinding() = default;
AppLifecycleBinding::~AppLifecycleBinding() = default;

AppLifecycleBinding& AppLifecycleBinding::instance() {
  if (g_override) return *g_override;
  static AppLifecycleBinding* builtIn = [] {
    // Never deleted, so the connection made below cannot outlive the binding it captures.
    auto* binding = new AppLifecycleBinding();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      // Read before followWindows(), whose update() already uses it. No observer can be registered
      // yet, so this first state is recorded without a call.
      binding->m_applicationState = QGuiApplication::applicationState();
      binding->followWindows();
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
  // Takes out every entry of this observer and, on the way, those whose observer has died.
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
  m_applicationState = qtState;
  update();
}

void AppLifecycleBinding::followWindows() {
  if (m_windowWatcher) return;
  m_windowWatcher = std::make_unique<WindowWatcher>(*this);
  update();
}

void AppLifecycleBinding::update() {
  // Both inputs must agree for resumed: an active application whose only window is minimised is
  // paused, and so is a hidden one whatever its windows say.
  const bool shown = !isHiddenOrSuspended(m_applicationState) && (!m_windowWatcher || aWindowIsShown());
  const AppLifecycleState next = shown ? AppLifecycleState::resumed : AppLifecycleState::paused;
  if (m_state == next) return;
  m_state = next;
  // A copy: an observer may remove itself.
  const auto observers = m_observers;
  for (const auto& held : observers) {
    if (auto observer = held.lock()) observer->didChangeAppLifecycleState(next);
  }
}

ScopedAppLifecycleBinding::ScopedAppLifecycleBinding() : m_previous(g_override) {
  // Starting at resumed means that a first active state is no change and calls nobody.
  m_binding.m_state = AppLifecycleState::resumed;
  g_override = &m_binding;
}

ScopedAppLifecycleBinding::~ScopedAppLifecycleBinding() {
  g_override = m_previous;
}

}  // namespace vexo
