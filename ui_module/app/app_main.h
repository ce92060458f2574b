#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "perfwatch/performance_events.h"

namespace vorna {

class RootView;

// The one numeric setting of the performance monitor's start-up configuration.
inline constexpr std::int64_t kStartupInteractionWindowMs = 500;
// Type of the exception events of the start-up error guard.
inline constexpr const char* kStartupErrorType = "Tulo_Error";

// The module's start-up, on the UI event loop: root binding; on a desktop
// platform the launch step of the desktop channel and the window service's
// initialisation (started, not awaited); then, inside the start-up error
// guard, the report uploader, the performance monitor, the store, the root
// view, the window-exhibit report and the root view run. Returns without
// waiting for the work it starts. Errors of the steps before the guard
// propagate; every uncaught error inside the guard, also of coroutines and
// timers started there, becomes one exception event for the performance
// monitor.
void appMain(const std::vector<std::string>& arguments);

// The entry point's body: runs appMain with the argument texts and lets
// nothing escape; an error before the start-up guard ends the start-up and is
// written to standard error.
void appEntry(int argc, const char* const* argv) noexcept;

// Puts the root view in the engine's view (or shows it on its own when no
// engine view exists) and builds its content.
void runApp(std::unique_ptr<RootView> root);

// The exception event of the start-up guard for `error`: its text, its type
// name as the stack (exceptions carry no stack trace) and "Tulo_Error".
perfwatch::ExceptionEvent startupExceptionEvent(std::exception_ptr error);

// Drops the root view shown without an engine view (tests).
void resetRootViewForTesting();

}  // namespace vorna
