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

// The application's life cycle as the player sees it. The built-in binding
// follows Qt's application state (active → resumed, inactive → inactive,
// hidden or suspended → paused); only changes count, the state at start is
// none. Observers are held weakly. Engine thread.
class AppLifecycleBinding {
 public:
  // The binding in force: a ScopedAppLifecycleBinding's, else the built-in one
  // (connected to the application on first use).
  static AppLifecycleBinding& instance();

  void addObserver(const std::shared_ptr<AppLifecycleObserver>& observer);
  void removeObserver(const std::shared_ptr<AppLifecycleObserver>& observer);

  // A Qt application state; observers hear it when it changes the state.
  void handleApplicationState(Qt::ApplicationState state);
  std::optional<AppLifecycleState> state() const { return m_state; }

  std::size_t observerCount() const;

 private:
  friend class ScopedAppLifecycleBinding;
  std::optional<AppLifecycleState> m_state;
  std::vector<std::weak_ptr<AppLifecycleObserver>> m_observers;
};

// Installs a fresh binding that only hears handleApplicationState (tests).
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
