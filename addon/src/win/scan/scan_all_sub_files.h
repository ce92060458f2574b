#pragma once

// The ScanAllSubFiles export: checks its arguments, reads the options into
// the scan state, starts the scan task and answers the close function
// "CloseScanFiles". Script thread.

#include <napi.h>

namespace mardel {

void DefineScanAllSubFiles(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
