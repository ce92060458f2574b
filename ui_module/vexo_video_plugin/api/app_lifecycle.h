#pragma once

#include <Qt>
#include <memory>
#include <optional>
#include <vector>

namespace vexo {

enum class AppLifecycleState { resumed, inactive, paused, detached };

// Told when the application's life-cycle state changes.
class AppLifecycleObserver {
 public:
  virtual ~AppLifecycleObserver() = default;
  virtual void didChangeAppLifecycleState(AppLifecycleState state) = 0;
};

// The application's life cycle as the player sees it. On the desktop, the
// inactive and paused states mean that the player window is minimised or
// hidden, never merely that it lost focus: a picture-in-picture window is
// there to be watched while another application has the focus. Qt's
// application state therefore counts only when it says hidden or suspended
// (paused); active and inactive (focus) both leave it resumed. A binding
// that follows the windows (the built-in one does) is paused, too, while no
// top-level window of the application is shown and not minimised. Only
// changes count; the state at start is none. Observers are held weakly.
// Engine thread.
class AppLifecycleBinding {
 public:
  AppLifecycleBinding();
  ~AppLifecycleBinding();
  AppLifecycleBinding(const AppLifecycleBinding&) = delete;
  AppLifecycleBinding& operator=(const AppLifecycleBinding&) = delete;

  // The binding in force: a ScopedAppLifecycleBinding's, else the built-in one
  // (connected to the application on first use).
  static AppLifecycleBinding& instance();

  void addObserver(const std::shared_ptr<AppLifecycleObserver>& observer);
  void removeObserver(const std::shared_ptr<AppLifecycleObserver>& observer);

  // A Qt application state; observers hear it when it changes the state.
  void handleApplicationState(Qt::ApplicationState state);
  // From now on, follows whether a top-level window of the application is
  // shown and not minimised (its showing, hiding, minimising and restoring,
  // seen on the next turn of the event loop).
  void followWindows();
  std::optional<AppLifecycleState> state() const { return m_state; }

  std::size_t observerCount() const;

 private:
  friend class ScopedAppLifecycleBinding;
  class WindowWatcher;
  // Works out the state and tells the observers when it changed.
  void update();

  std::optional<AppLifecycleState> m_state;
  Qt::ApplicationState m_applicationState = Qt::ApplicationActive;
  std::unique_ptr<WindowWatcher> m_windowWatcher;
  std::vector<std::weak_ptr<AppLifecycleObserver>> m_observers;
};

// Installs a fresh binding that hears only handleApplicationState, and the
// windows once followWindows is called (tests).
class ScopedAppLifecycleBinding {
 public:
  ScopedAppLifecycleBinding();
  ~ScopedAppLifecycleBinding();
  ScopedAppLifecycleBinding(const ScopedAppLifecycleBinding&) = delete;
  ScopedAppLifecycleBinding& operator=(const ScopedAppLifecycleBinding&) = delete;

  AppLifecycleBinding& binding() { return m_binding; }

 private:
  AppLifecycleBinding m_binding;
  AppLifecycleBinding* m_previous;
};

}  // namespace vexo
