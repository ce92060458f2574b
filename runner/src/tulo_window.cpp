/*
 * Runs the engine inside the window. Creation builds the controller, registers the plugins,
 * installs the method channel and then shows the engine's view. A call from the UI module passes
 * through the channel to HandleCall and on to the attached callback, while InvokeMethod sends the
 * other way. Closing the window releases controller and channel, so methods that can run later
 * test them for null.
 */
#include "tulo_window.h"

#include <QWidget>
#include <cstdio>
#include <exception>

#include "host_constants.h"
#include "host_log.h"
#include "plugin_registration.h"

Q_LOGGING_CATEGORY(lcWinTuloModule, "win_tulo_module")

namespace win_tulo_module {

TuloWindow::TuloWindow(tulo::EngineProject project) : m_project(std::move(project)) {}

// The base destructor's Destroy no longer reaches this class's OnWindowDestroyed, so the engine is
// released here.
TuloWindow::~TuloWindow() {
  if (m_channel) m_channel->setMethodCallHandler({});
  m_channel.reset();
  m_controller.reset();
  m_project.reset();
}

void TuloWindow::InvokeMethod(const std::string& method, const std::string& argument) {
  if (!m_channel) return;
  m_channel->invokeMethod(method, tulo::EncodableValue(argument));
}

std::intptr_t TuloWindow::HandleWindowMessage(WindowMessage message, const MessageParams& params) {
  if (m_controller) {
    // A result from the engine ends the handling; the base class then does not see the message.
    if (auto result = m_controller->handleTopLevelWindowProc(
            GetHandle(), static_cast<unsigned int>(message), 0, 0)) {
      return *result;
    }
  }
  if (message == WindowMessage::kFontChange && m_controller) m_controller->reloadSystemFonts();
  return Win32Window::HandleWindowMessage(message, params);
}

bool TuloWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;
  QWidget* window = GetHandle();
  const double ratio = window->devicePixelRatioF();
  // Widget sizes are logical, the controller gets physical pixels: a width of 1280 at ratio 1.5
  // gives 1920.
  m_controller = std::make_unique<tulo::ViewController>(static_cast<int>(window->width() * ratio),
                                                        static_cast<int>(window->height() * ratio),
                                                        *m_project);
  if (!m_controller->engine() || !m_controller->view()) return false;
  registerEnginePlugins(m_controller->engine());
  RegisterMethodChannel();
  SetChildContent(m_controller->view());
  return true;
}

// Create also gets here through Destroy, before a first channel exists, and drops a callback
// attached earlier.
void TuloWindow::OnWindowDestroyed() {
  if (m_channel) m_channel->setMethodCallHandler({});
  m_controller.reset();
  m_channel.reset();
  m_callback = nullptr;
}

void TuloWindow::RegisterMethodChannel() {
  m_channel = std::make_unique<tulo::MethodChannel>(*m_controller->messenger(), kMethodChannelName);
  m_channel->setMethodCallHandler(
      [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
        HandleCall(call, std::move(result));
      });
  qCDebug(lcWinTuloModule, "method channel %s installed", kMethodChannelName);
}

// A call whose argument is not a text is neither passed on nor answered: its
// result goes unanswered.
void TuloWindow::HandleCall(const tulo::MethodCall& call,
                            std::unique_ptr<tulo::MethodResult> result) {
  const std::string* text = call.arguments.asString();
  if (!text) return;
  const std::string method = call.method;
  const std::string argument = *text;
  if (m_callback) {
    try {
      m_callback(method.c_str(), argument.c_str());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      std::fflush(stderr);
      result->error(kUnknownCppError);
      // Returning here keeps success from answering a second time.
      return;
    }
  }
  // Reached without a callback too: a text call is then still answered with success.
  result->success();
}

}  // namespace win_tulo_module
