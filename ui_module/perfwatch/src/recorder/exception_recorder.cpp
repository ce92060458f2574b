/*
 * Collects errors from the error view builder, the root error zone, the framework handler and
 * pushed ExceptionEvents, and sends them all through one function that pushes an
 * ExceptionUploadData. The constructor installs the hooks and the destructor undoes them. Route
 * events are used to check that the framework handler is still the recorder's own.
 */
#include "perfwatch/src/recorder/exception_recorder.h"

#include <memory>
#include <string>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"

namespace perfwatch {
namespace {

constexpr char kErrorWidget[] = "TULO_ERROR_WIDGET";
constexpr char kException[] = "TULO_EXCEPTION";
constexpr char kError[] = "TULO_ERROR";

void record(std::string message, std::string stack, std::string type) {
  auto data = std::make_shared<ExceptionUploadData>();
  data->message = std::move(message);
  data->stack = std::move(stack);
  data->type = std::move(type);
  PerformanceDataCenter::instance().push(std::move(data));
}

// Records the error, then hands it to `kept` when there is one. Holds no
// reference to the recorder: code that keeps it as its previous handler may
// call it at any time.
tulo::ui::FrameworkErrorHandler recordingHandler(tulo::ui::FrameworkErrorHandler kept) {
  return tulo::ui::makeFrameworkErrorHandler(
      [kept = std::move(kept)](const tulo::ui::FrameworkErrorDetails& details) {
        // Recorded before the kept handler runs, so the record is made even if that handler
        // throws. The strings are copied from details, which reaches the kept handler unchanged.
        record(details.exception, details.stack, details.isException ? kException : kError);
        if (kept && *kept) (*kept)(details);
      });
}

}  // namespace

ExceptionRecorder::ExceptionRecorder() {
  // The event subscription is made by makeRecorder once the object exists.
  m_keptBuilder = tulo::ui::errorViewBuilder();
  // The previous builder is captured by value, so this one does not depend on the recorder's
  // lifetime. Without a previous builder it returns nullptr.
  m_installedBuilder = tulo::ui::makeErrorViewBuilder(
      [kept = m_keptBuilder](const tulo::ui::FrameworkErrorDetails& details,
                             QWidget* parent) -> QWidget* {
        record(details.exception, details.stack, kErrorWidget);
        return kept && *kept ? (*kept)(details, parent) : nullptr;
      });
  tulo::ui::setErrorViewBuilder(m_installedBuilder);

  m_listener = tulo::ErrorZone::addUncaughtListener(
      &m_port, [](const tulo::ErrorZone::UncaughtError& error) {
        record(error.message, error.stack, kError);
      });

  installFrameworkHandler();
}

ExceptionRecorder::~ExceptionRecorder() {
  tulo::ErrorZone::removeUncaughtListener(m_listener);
  // Restores only while its own hook is installed; otherwise it would discard what other code has
  // put in place since. The same holds for the framework handler below.
  if (tulo::ui::errorViewBuilder() == m_installedBuilder) {
    tulo::ui::setErrorViewBuilder(m_keptBuilder);
  }
  if (tulo::ui::frameworkErrorHandler() == m_installedHandler) {
    tulo::ui::setFrameworkErrorHandler(m_keptHandler);
  }
}

// The current handler must be read before it is replaced, as it becomes the next link in the
// chain. If B has replaced the recorder's handler, the new one records and then calls B, and the
// destructor later puts back B.
void ExceptionRecorder::installFrameworkHandler() {
  m_keptHandler = tulo::ui::frameworkErrorHandler();
  m_installedHandler = recordingHandler(m_keptHandler);
  tulo::ui::setFrameworkErrorHandler(m_installedHandler);
}

void ExceptionRecorder::onReceivedEvent(const PerformanceEvent& event) {
  // This also receives the failures that dispatchEvent catches from observers, which arrive with
  // an empty stack.
  if (const auto* exception = std::get_if<ExceptionEvent>(&event)) {
    record(exception->message, exception->stack, exception->type);
    return;
  }
  // Without the comparison each route change would wrap the recorder's own handler once more, and
  // one error would be recorded several times.
  if (std::holds_alternative<RouterEvent>(event) &&
      tulo::ui::frameworkErrorHandler() != m_installedHandler) {
    installFrameworkHandler();
  }
}

std::vector<EventKind> ExceptionRecorder::subscribedEventList() const {
  return {eventKind<ExceptionEvent>(), eventKind<RouterEvent>()};
}

}  // namespace perfwatch
