#include "tulo/ui/navigator.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <algorithm>

#include "tulo/event_loop.h"

namespace tulo::ui {
namespace {

constexpr char kHomeName[] = "/";

// Awaits the pop of a route.
// It holds no owning pointer: the awaiting frame keeps the route, and an
// owning temporary in a co_await operand is released twice by this compiler.
struct PopAwaiter {
  std::vector<std::coroutine_handle<>>* waiters;
  bool popped;
  bool await_ready() const noexcept { return popped; }
  void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
  void await_resume() const noexcept {}
};

}  // namespace

void Route::removeBackHook(const BackHook& hook) {
  std::erase(m_backHooks, hook);
}

Navigator::Navigator(Route::Builder home, std::vector<NavigatorObserver*> observers,
                     QWidget* parent)
    : QWidget(parent), m_observers(std::move(observers)) {
  pushRoute(std::make_shared<Route>(kHomeName, Route::kPageRoute, std::move(home)));
}

Navigator::~Navigator() {
  // Waiters of routes still on the stack are left suspended: their frames
  // belong to their owners, which end with the navigator's window.
  for (auto& route : m_routes) route->m_waiters.clear();
}

Navigator* Navigator::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* navigator = dynamic_cast<Navigator*>(w)) return navigator;
  }
  return nullptr;
}

void Navigator::pushRoute(const std::shared_ptr<Route>& route) {
  QWidget* page = route->m_builder ? route->m_builder() : nullptr;
  if (!page) page = new QWidget();
  page->setParent(this);
  page->setGeometry(rect());
  route->m_page = page;
  route->m_popped = false;
  const Route* previous = m_routes.empty() ? nullptr : m_routes.back().get();
  m_routes.push_back(route);
  updateStage();
  page->show();
  page->raise();
  for (auto* observer : m_observers) observer->didPush(*route, previous);
}

QCoro::Task<> Navigator::push(std::shared_ptr<Route> route) {
  pushRoute(route);
  co_await PopAwaiter{&route->m_waiters, route->m_popped};
}

bool Navigator::pop() {
  if (!canPop()) return false;
  std::shared_ptr<Route> route = m_routes.back();
  m_routes.pop_back();
  updateStage();
  if (route->m_page) {
    route->m_page->hide();
    route->m_page->deleteLater();
  }
  route->m_page = nullptr;
  route->m_popped = true;
  for (auto* observer : m_observers) observer->didPop(*route, m_routes.back().get());
  auto waiters = std::move(route->m_waiters);
  route->m_waiters.clear();
  for (auto waiter : waiters) {
    // Later, so that the popping code runs on first.
    tulo::postTask(QCoreApplication::instance(), [waiter] { waiter.resume(); });
  }
  return true;
}

bool Navigator::maybePop() {
  if (!canPop()) return false;
  const auto hooks = m_routes.back()->m_backHooks;
  for (const auto& hook : hooks) {
    if (hook && *hook && !(*hook)()) return false;
  }
  return pop();
}

void Navigator::updateStage() {
  // A page is on stage unless an opaque route lies above it.
  bool covered = false;
  for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
    if ((*it)->m_page) (*it)->m_page->setVisible(!covered);
    if ((*it)->opaque()) covered = true;
  }
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& route : m_routes) {
    if (route->m_page) route->m_page->setGeometry(rect());
  }
}

}  // namespace tulo::ui
