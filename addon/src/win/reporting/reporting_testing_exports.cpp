// Probes of the testing build for the reporting paths: they call the native
// operations that the file, watch and media code call in the shipped module.
// The last argument `fromWorker`, when true, makes the call from a thread of
// its own, as those callers do.

#include <napi.h>

#include <map>
#include <string>
#include <thread>

#include "module/testing_probe.h"
#include "reporting/facts.h"
#include "reporting/reporters.h"

namespace mardel {

namespace {

// Runs `fn` in place, or on a new thread when the argument at the index is truthy; a missing
// argument means in place. The probes convert their script arguments before calling this, since
// `fn` may run where Node-API values must not be touched.
template <typename F>
void Call(const Napi::CallbackInfo& info, std::size_t fromWorkerIndex, F fn) {
  if (info.Length() > fromWorkerIndex && info[fromWorkerIndex].ToBoolean()) {
    std::thread worker(std::move(fn));
    // Joining before the return keeps the probes' locals alive while `fn` uses them by reference,
    // and the native call has returned by the time script code continues.
    worker.join();
  } else {
    fn();
  }
}

// [[key, value], ...] with texts, integers and booleans.
Dimensions ReadDimensions(const Napi::Value& value) {
  Dimensions dimensions;
  // A missing or non-array argument means no dimensions rather than an error.
  if (!value.IsArray()) return dimensions;
  Napi::Array list = value.As<Napi::Array>();
  // Pairs are appended in list order, and a repeated key is kept as a second entry.
  for (std::uint32_t i = 0; i < list.Length(); ++i) {
    Napi::Array pair = list.Get(i).As<Napi::Array>();
    std::string key = pair.Get(0u).As<Napi::String>();
    Napi::Value v = pair.Get(1u);
    if (v.IsBoolean()) {
      dimensions.emplace_back(key, DimensionValue{v.As<Napi::Boolean>().Value()});
    } else if (v.IsNumber()) {
      // Fractions are cut off on the way to 32 bits: 2.7 becomes 2.
      dimensions.emplace_back(key, DimensionValue{v.As<Napi::Number>().Int32Value()});
    } else {
      // Anything else goes by its script text, so null arrives as "null".
      dimensions.emplace_back(key, DimensionValue{v.ToString().Utf8Value()});
    }
  }
  return dimensions;
}

// reportAsync(category, value, code, message, fromWorker)
Napi::Value ReportAsyncProbe(const Napi::CallbackInfo& info) {
  std::string category = info[0].As<Napi::String>();
  // Read as signed and then converted, so a negative number wraps: -1 becomes 2^64 - 1.
  auto value = static_cast<std::uint64_t>(info[1].As<Napi::Number>().Int64Value());
  std::int32_t code = info[2].As<Napi::Number>().Int32Value();
  std::string message = info[3].As<Napi::String>();
  Call(info, 4, [&] { ReportAsync(category, value, code, message); });
  return info.Env().Undefined();
}

// submitReport(category, message, dimensions, fromWorker)
Napi::Value SubmitReportProbe(const Napi::CallbackInfo& info) {
  std::int32_t category = info[0].As<Napi::Number>().Int32Value();
  std::string message = info[1].As<Napi::String>();
  Dimensions dimensions = ReadDimensions(info[2]);
  Call(info, 3, [&] { SubmitReport(category, message, dimensions); });
  return info.Env().Undefined();
}

// reportMediaEvent(name, value, success, message, dimensions, fromWorker)
Napi::Value ReportMediaEventProbe(const Napi::CallbackInfo& info) {
  std::string name = info[0].As<Napi::String>();
  std::int32_t value = info[1].As<Napi::Number>().Int32Value();
  // Converted by truthiness, so a missing argument counts as false.
  bool success = info[2].ToBoolean();
  std::string message = info[3].As<Napi::String>();
  Dimensions dimensions = ReadDimensions(info[4]);
  // The captured strings and dimensions are passed as copies, because the operation takes them by
  // value.
  Call(info, 5, [&] { ReportMediaEvent(name, value, success, message, dimensions); });
  return info.Env().Undefined();
}

// postFact(category, {key: text, ...}, fromWorker)
Napi::Value PostFactProbe(const Napi::CallbackInfo& info) {
  std::string category = info[0].As<Napi::String>();
  // Sorted by key, so the order of the object's properties does not reach PostFact.
  std::map<std::string, std::string> fields;
  Napi::Object object = info[1].As<Napi::Object>();
  // Includes enumerable properties inherited through the prototype chain, not just the object's
  // own.
  Napi::Array keys = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    std::string key = keys.Get(i).ToString();
    fields[key] = object.Get(key).ToString().Utf8Value();
  }
  Call(info, 2, [&] { PostFact(category, fields); });
  return info.Env().Undefined();
}

// {firstKey: first, secondKey: second}
Napi::Object NumberPair(Napi::Env env, const char* firstKey, double first, const char* secondKey,
                        double second) {
  Napi::Object result = Napi::Object::New(env);
  result.Set(firstKey, first);
  result.Set(secondKey, second);
  return result;
}

// flushWaits() -> {current, most}
Napi::Value FlushWaitsProbe(const Napi::CallbackInfo& info) {
  FlushWaitCounts counts = FlushWaits();
  // The integer counts widen to double without loss, which lets both statistics probes share one
  // helper.
  return NumberPair(info.Env(), "current", counts.current, "most", counts.most);
}

// statisticsFlushes() -> {flushes, shortestGapMs}
Napi::Value StatisticsFlushesProbe(const Napi::CallbackInfo& info) {
  FlushTimes times = StatisticsFlushes();
  return NumberPair(info.Env(), "flushes", times.flushes, "shortestGapMs", times.shortestGapMs);
}

// The names script code sees, next to their handlers; a probe added here is exported by the loop
// below without further changes.
constexpr TestingProbe kReportingProbes[] = {
    {"reportAsync", &ReportAsyncProbe},
    {"submitReport", &SubmitReportProbe},
    {"reportMediaEvent", &ReportMediaEventProbe},
    {"postFact", &PostFactProbe},
    {"flushWaits", &FlushWaitsProbe},
    {"statisticsFlushes", &StatisticsFlushesProbe},
};

}  // namespace

void DefineReportingTestingExports(Napi::Env env, Napi::Object testing) {
  for (const auto& probe : kReportingProbes) {
    // Sets the functions on the object the caller passes in, replacing a property of the same
    // name.
    testing.Set(probe.name, Napi::Function::New(env, probe.fn));
  }
}

}  // namespace mardel
