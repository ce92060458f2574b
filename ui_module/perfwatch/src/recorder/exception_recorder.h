#pragma once

#include <QObject>
#include <vector>

#include "perfwatch/src/observer/timing_observer.h"
#include "tulo/error_zone.h"
#include "tulo/ui/framework_errors.h"

namespace perfwatch {

// Turns the UI module's errors into ExceptionUploadData records: framework
// errors ("TULO_EXCEPTION" for a std::exception, else "TULO_ERROR"), errors
// shown by the error view ("TULO_ERROR_WIDGET"), errors that reach the root
// error zone ("TULO_ERROR", recorded when the event loop delivers them) and
// pushed ExceptionEvents (their own type). The hooks pass every error on to
// what was installed before them. On a route change the recorder takes the
// framework handler back from code that replaced it, still passing errors on
// to the replacement.
class ExceptionRecorder : public BaseRecorder {
 public:
  ExceptionRecorder();
  // Puts back what it replaced when its own hooks are still in force.
  ~ExceptionRecorder() override;

  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

 private:
  void installFrameworkHandler();

  tulo::ui::ErrorViewBuilder m_keptBuilder;
  tulo::ui::ErrorViewBuilder m_installedBuilder;
  tulo::ui::FrameworkErrorHandler m_keptHandler;
  tulo::ui::FrameworkErrorHandler m_installedHandler;
  // Where the root zone's errors are delivered.
  QObject m_port;
  tulo::ErrorZone::ListenerId m_listener = 0;
};

}  // namespace perfwatch
