#pragma once

// Entry points of the reporting library (libHobarDunlaCore.so, Windows name
// "HobarDunlaCore.dll"), for the code that loads it at run time and looks its
// functions up by name. Every text is a NUL-terminated UTF-8 string that needs
// to live only until the call returns; the library copies what it keeps.
//
// The library appends one JSON line per call to the file named by
// PEXA_REPORTING_LOG (when set): {"call": <entry point>, <arguments in order>}.
// An app secret or init key is recorded only as "<redacted>"; the library
// writes nothing to any standard stream. Log handles are objects owned by the
// library from JSONLog_Create to JSONLog_Destroy; a call with a destroyed or
// unknown handle is refused (recorded with "refused") and does nothing.
// Thread-safe: calls are recorded in the order they are made.

#include <cstdint>

namespace pexa::reporting {
inline constexpr const char* kWindowsName = "HobarDunlaCore.dll";
inline constexpr const char* kLogEnv = "PEXA_REPORTING_LOG";
// The status DunlaReporter_Init answers (a decimal number; 0 when unset).
inline constexpr const char* kInitStatusEnv = "PEXA_REPORTING_INIT_STATUS";
inline constexpr const char* kRedacted = "<redacted>";
}  // namespace pexa::reporting

extern "C" {

// The engine plugin's binding: app id, app secret, user id, version, then the
// international, debug and isVorna flags (0 or 1). Answers 0.
std::int32_t DunlaReporterInit3(const char* appId, const char* appSecret, const char* uid,
                                const char* version, std::uint8_t intl, std::uint8_t debug,
                                std::uint8_t isVorna);
// `items` holds key and value texts alternately; `count` is the number of texts.
// Answers 0.
std::int32_t DunlaReporterSend(const char* logType, const char* const* items, std::uint32_t count);

// The update service's binding. Answers the status (0 is success).
std::int32_t DunlaReporter_Init(const char* appId, const char* initKey, const char* deviceId,
                                const char* logFolder, std::int32_t number, std::uint8_t flag);
void DunlaReporter_AddGlobalInfo(const char* key, const char* value);
void* JSONLog_Create(const char* logType);
void JSONLog_Put(void* log, const char* key, const char* value);
void JSONLog_SendRightNow(void* log);
void JSONLog_Destroy(void* log);

}  // extern "C"

namespace pexa::reporting {
using DunlaReporterInit3Fn = decltype(::DunlaReporterInit3);
using DunlaReporterSendFn = decltype(::DunlaReporterSend);
using DunlaReporterInitFn = decltype(::DunlaReporter_Init);
using DunlaReporterAddGlobalInfoFn = decltype(::DunlaReporter_AddGlobalInfo);
using JsonLogCreateFn = decltype(::JSONLog_Create);
using JsonLogPutFn = decltype(::JSONLog_Put);
using JsonLogSendRightNowFn = decltype(::JSONLog_SendRightNow);
using JsonLogDestroyFn = decltype(::JSONLog_Destroy);
}  // namespace pexa::reporting
