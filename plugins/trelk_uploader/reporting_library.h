#pragma once

#include "pexa/reporting/hobar_dunla_core.h"

namespace trelk_uploader {

// The reporting library's entry points that the plugin calls; null when the library or
// the entry point is missing.
struct ReportingEntryPoints {
  pexa::reporting::DunlaReporterInit3Fn* init3 = nullptr;
  pexa::reporting::DunlaReporterSendFn* send = nullptr;
};

// Loads the reporting library unless it is loaded already, and binds its entry points.
// Failures are written to standard output; a failed load is tried again at the next
// call, a loaded library stays loaded until the process ends. Called at each
// registration, on the window thread (no lock: nothing else touches the state).
void LoadReportingLibraryIfNeeded();

// The entry points bound so far. Window thread.
const ReportingEntryPoints& ReportingLibrary();

}  // namespace trelk_uploader
