#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tulo/engine.h"
#include "tulo/method_channel.h"
#include "win32_window.h"
#include "win_tulo_module.h"

namespace win_tulo_module {

// The player window: a Win32Window whose client area the engine's view fills.
// Creating the window starts the engine from the project, registers the
// plugins and installs the "node2uvo" relay; closing the window on screen
// shuts the engine down and leaves the object alive (without channel and
// callback) until it is destroyed. Window thread.
class TuloWindow : public Win32Window {
 public:
  explicit TuloWindow(tulo::EngineProject project);
  ~TuloWindow() override;

  void AttachCallback(MethodCallback callback) { m_callback = callback; }
  // Sends a call to the UI module; dropped once the channel is gone.
  void InvokeMethod(const std::string& method, const std::string& argument);

 protected:
  std::intptr_t HandleWindowMessage(WindowMessage message, const MessageParams& params) override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  void RegisterMethodChannel();
  void HandleCall(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);

  std::optional<tulo::EngineProject> m_project;
  std::unique_ptr<tulo::ViewController> m_controller;
  std::unique_ptr<tulo::MethodChannel> m_channel;
  MethodCallback m_callback = nullptr;
};

}  // namespace win_tulo_module
