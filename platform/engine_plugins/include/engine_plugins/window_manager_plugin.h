#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tulo/clock.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"

namespace engine_plugins {

// The window-manager plugin: operates the top-level window that holds the
// engine's view (found when a call arrives, so the host may place the view
// after registering the plugins) and reports that window's events to the UI
// module as "onEvent" calls. With prevent-close on, a close request of the
// window is refused and reported as the "close" event instead. Engine thread.
class WindowManagerPlugin : public QObject, public tulo::Plugin {
 public:
  using Handler = std::function<void(WindowManagerPlugin& self, QWidget& window,
                                     const tulo::EncodableValue& args, tulo::MethodResult& result)>;

  static void registerWithRegistrar(tulo::PluginRegistrar& registrar);

  // `view` is the engine's view; its top-level window is the one operated.
  WindowManagerPlugin(tulo::BinaryMessenger& messenger, QWidget* view);
  ~WindowManagerPlugin() override;

  bool preventClose() const { return m_preventClose; }
  void setPreventClose(bool on) { m_preventClose = on; }
  bool skipTaskbar() const { return m_skipTaskbar; }
  void setSkipTaskbar(bool on) { m_skipTaskbar = on; }
  // Gives the window the geometry `target` (client area), at once or, when
  // `animate` is set, in a few steps on the engine clock that end exactly at
  // the target. A new move replaces a running one.
  void moveWindow(QWidget& window, const QRect& target, bool animate);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handle(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);
  // The view's top-level window, watched for its events from now on.
  QWidget* window();
  void sendEvent(const char* name);

  tulo::MethodChannel m_channel;
  QPointer<QWidget> m_view;
  QPointer<QWidget> m_watched;
  void animationStep();

  bool m_preventClose = false;
  tulo::Timer m_animation;
  QPointer<QWidget> m_animated;
  QRect m_animationFrom;
  QRect m_animationTo;
  int m_animationStep = 0;
  // Linux has no taskbar entry to drop; the choice is kept and answered.
  bool m_skipTaskbar = false;
};

}  // namespace engine_plugins
