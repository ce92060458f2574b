#pragma once

// ReadMediaDuration: the duration of a media address, read through at most
// three private players that drain one module-wide queue and are reused from
// request to request. The export runs on the script thread; the drainers run
// on workers and settle each request on the script thread.

#include <napi.h>

namespace mardel {

void DefineReadMediaDuration(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
