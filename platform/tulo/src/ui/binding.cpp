#include "tulo/ui/binding.h"

#include "../internal.h"

#include <stdexcept>

#include <QLayout>
#include <QLayoutItem>
#include <QVBoxLayout>
#include <QWidget>

namespace tulo::ui {
// Not in an anonymous namespace: the engine replaces it through setBinding.
Binding g_binding;

const Binding& binding() { return g_binding; }

BinaryMessenger& defaultMessenger() {
  if (!g_binding.messenger) {
    throw std::logic_error("no engine messenger: the UI module runs outside an engine");
  }
  return *g_binding.messenger;
}

}  // namespace tulo::ui

namespace tulo::internal {

void setBinding(const ui::Binding& binding) { ui::g_binding = binding; }

}  // namespace tulo::internal

namespace tulo::ui {

ScopedBinding::ScopedBinding(const Binding& binding) : m_previous(g_binding) { g_binding = binding; }

ScopedBinding::~ScopedBinding() { g_binding = m_previous; }

bool setRootWidget(QWidget* root) {
  QWidget* view = g_binding.view;
  if (!view || !root) {
    return false;
  }
  QLayout* layout = view->layout();
  if (!layout) {
    layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  // One root at a time: a new root replaces the previous one.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget(); old && old != root) {
      old->deleteLater();
    }
    delete item;
  }
  layout->addWidget(root);
  root->show();
  // Lays the root out now, so that the view can be drawn before it is shown.
  layout->activate();
  return true;
}

}  // namespace tulo::ui
