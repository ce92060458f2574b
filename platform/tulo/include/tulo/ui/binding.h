#pragma once

class QWidget;

namespace tulo {
class BinaryMessenger;
class TextureRegistrar;
}  // namespace tulo

namespace tulo::ui {

// What the engine gives the UI module it runs: the UI-module side of the
// messenger, the texture registrar and the view to draw in. The engine
// installs its binding before it calls the module's entry point; tests install
// their own with ScopedBinding. Engine thread.
struct Binding {
  BinaryMessenger* messenger = nullptr;
  TextureRegistrar* textures = nullptr;
  QWidget* view = nullptr;
};

// The binding in force (all null when no engine runs).
const Binding& binding();

// The binding's messenger; throws std::logic_error when there is none.
BinaryMessenger& defaultMessenger();

// Makes `binding` the one in force for its lifetime; nests.
class ScopedBinding {
 public:
  explicit ScopedBinding(const Binding& binding);
  ~ScopedBinding();
  ScopedBinding(const ScopedBinding&) = delete;
  ScopedBinding& operator=(const ScopedBinding&) = delete;

 private:
  Binding m_previous;
};

// Puts `root` into the engine's view, filling it; the view takes ownership.
// Returns false (and leaves `root` alone) when there is no view.
bool setRootWidget(QWidget* root);

}  // namespace tulo::ui
