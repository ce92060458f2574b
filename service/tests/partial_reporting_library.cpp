// Reporting libraries that lack one export each (the one named by the
// compile definition), for the binding's missing-export paths.

#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_log;
}

#ifndef OMIT_INIT
EXPORT std::int32_t DunlaReporter_Init(const char*, const char*, const char*, const char*,
                                       std::int32_t, std::uint8_t) {
  return 0;
}
#endif
EXPORT void DunlaReporter_AddGlobalInfo(const char*, const char*) {}
EXPORT void* JSONLog_Create(const char*) {
  return &g_log;
}
#ifndef OMIT_PUT
EXPORT void JSONLog_Put(void*, const char*, const char*) {}
#endif
#ifndef OMIT_SEND
EXPORT void JSONLog_SendRightNow(void*) {}
#endif
EXPORT void JSONLog_Destroy(void*) {}
