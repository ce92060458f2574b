// Probes of the testing build for the file records and the folder scan:
// injected file-system failures, the scan's file-count limit and batch delay,
// the most per-entry tasks the last scan had in flight, and the longest build
// of a batch's objects.

#include <napi.h>

#include <chrono>
#include <string>

#include "files/file_info_objects.h"
#include "module/testing_probe.h"
#include "pexa/win/io_faults.h"
#include "scan/scan_data.h"

namespace mardel {

namespace {

// injectIoFault(kind "stat" | "opendir", pathPart, count, errno)
Napi::Value InjectIoFault(const Napi::CallbackInfo& info) {
  const std::string kind = info[0].As<Napi::String>();
  const auto call = kind == "opendir" ? pexa::win::IoCall::OpenDir : pexa::win::IoCall::Stat;
  pexa::win::InjectIoFault(call, info[1].As<Napi::String>().Utf8Value(),
                           info[2].As<Napi::Number>().Int32Value(),
                           info[3].As<Napi::Number>().Int32Value());
  return info.Env().Undefined();
}

Napi::Value ClearIoFaults(const Napi::CallbackInfo& info) {
  pexa::win::ClearIoFaults();
  return info.Env().Undefined();
}

// setScanFileCountLimit(n): applies to scans started afterwards.
Napi::Value SetFileCountLimit(const Napi::CallbackInfo& info) {
  SetScanFileCountLimit(static_cast<std::uint64_t>(info[0].As<Napi::Number>().Int64Value()));
  return info.Env().Undefined();
}

// setScanBatchDelay(ms): how long armed deliveries wait for more records.
Napi::Value SetBatchDelay(const Napi::CallbackInfo& info) {
  SetScanBatchDelay(std::chrono::milliseconds(info[0].As<Napi::Number>().Int64Value()));
  return info.Env().Undefined();
}

Napi::Value MostInFlight(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), LastScanMostInFlight());
}

// takeLongestObjectBuilds() -> { wallMs, cpuMs }, and starts counting again.
Napi::Value LongestObjectBuilds(const Napi::CallbackInfo& info) {
  const ObjectBuildTimes times = TakeLongestObjectBuilds();
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("wallMs", times.wallMs);
  result.Set("cpuMs", times.cpuMs);
  return result;
}

constexpr TestingProbe kScanProbes[] = {
    {"injectIoFault", &InjectIoFault},
    {"clearIoFaults", &ClearIoFaults},
    {"setScanFileCountLimit", &SetFileCountLimit},
    {"setScanBatchDelay", &SetBatchDelay},
    {"lastScanMostInFlight", &MostInFlight},
    {"takeLongestObjectBuilds", &LongestObjectBuilds},
};

}  // namespace

void DefineScanTestingExports(Napi::Env env, Napi::Object testing) {
  for (const auto& probe : kScanProbes) testing.Set(probe.name, Napi::Function::New(env, probe.fn));
}

}  // namespace mardel
