#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tulo::ui {

// One page on a navigator: an optional name, a kind ("PageRoute" hides the
// pages below it; "DialogRoute" keeps them on stage) and the page widget,
// built when the route is pushed. Back hooks are asked by maybePop; one that
// answers false keeps the route. Engine thread.
class Route {
 public:
  static constexpr char kPageRoute[] = "PageRoute";
  static constexpr char kDialogRoute[] = "DialogRoute";

  using Builder = std::function<QWidget*()>;
  using BackHook = std::shared_ptr<std::function<bool()>>;

  Route(std::optional<std::string> name, std::string kind, Builder builder)
      : m_name(std::move(name)), m_kind(std::move(kind)), m_builder(std::move(builder)) {}

  const std::optional<std::string>& name() const { return m_name; }
  const std::string& kind() const { return m_kind; }
  bool opaque() const { return m_kind != kDialogRoute; }
  // The page while the route is on a navigator, else null.
  QWidget* page() const { return m_page; }
  bool isActive() const { return m_page != nullptr; }

  void addBackHook(BackHook hook) { m_backHooks.push_back(std::move(hook)); }
  void removeBackHook(const BackHook& hook);

 private:
  friend class Navigator;
  std::optional<std::string> m_name;
  std::string m_kind;
  Builder m_builder;
  QPointer<QWidget> m_page;
  std::vector<BackHook> m_backHooks;
  bool m_popped = false;
  std::vector<std::coroutine_handle<>> m_waiters;
};

// Hears every push and pop of a navigator, with the route and the one below.
class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(const Route& /*route*/, const Route* /*previousRoute*/) {}
  virtual void didPop(const Route& /*route*/, const Route* /*previousRoute*/) {}
};

// A stack of pages filling this widget, the newest on top. The home route
// "/" is pushed when the navigator is made. Engine thread.
class Navigator : public QWidget {
 public:
  // `observers` are not owned and must outlive the navigator.
  Navigator(Route::Builder home, std::vector<NavigatorObserver*> observers,
            QWidget* parent = nullptr);
  ~Navigator() override;

  // The nearest navigator at or above `widget`, else null.
  static Navigator* of(QWidget* widget);

  // Shows the route's page on top; completes when the route is popped.
  QCoro::Task<> push(std::shared_ptr<Route> route);
  // Closes the top route (never the home route). Whether one was closed.
  bool pop();
  // Closes the top route unless one of its back hooks refuses. Whether it
  // was closed.
  bool maybePop();

  bool canPop() const { return m_routes.size() > 1; }
  const std::vector<std::shared_ptr<Route>>& routes() const { return m_routes; }
  std::shared_ptr<Route> topRoute() const { return m_routes.back(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void pushRoute(const std::shared_ptr<Route>& route);
  void updateStage();

  std::vector<std::shared_ptr<Route>> m_routes;
  std::vector<NavigatorObserver*> m_observers;
};

}  // namespace tulo::ui
