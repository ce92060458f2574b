#pragma once

// How mardel hands its measurements to script code.
//
// - Reporters (RegisterTrelkReporter) receive one record object per reported
//   event through `report`; records come from SubmitReport and
//   ReportMediaEvent and wait in a queue until a reporter is registered.
// - Tracers (RegisterTracer) receive operation statistics: ReportAsync sums
//   samples per category, and at most every 500 ms each tracer gets one
//   "api_stat" span per category through `startSpan`, `setAttribute` and `end`.
//
// Receivers are called on the script thread, from a snapshot of the lists
// taken under the receiver lock, so a receiver may register or unregister
// receivers while it is called; the change counts from the next delivery. An
// error thrown by a receiver is written to standard error and delivery goes on.
//
// The native operations may be called from any thread; the exports run on the
// script thread.

#include <napi.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "reporting/report_record.h"
#include "reporting/reporter_registry.h"

namespace mardel {

// One timing sample: category, value (usually milliseconds), code (0 for
// success) and message.
void ReportAsync(std::string category, std::uint64_t value, std::int32_t code, std::string message);

// Samples of one category summed by the caller (AddSampleTo), as if each had
// gone through ReportAsync: a worker that takes many samples sums them itself
// and hands them on now and then.
void ReportAsyncSamples(std::string_view category, const StatAggregate& samples);

// One record for the reporters.
void SubmitReport(std::int32_t category, std::string message, const Dimensions& dimensions);

// A media player event record (category 194): the message, or the name when
// the message is empty, with the event's own dimensions after the caller's.
void ReportMediaEvent(std::string name, std::int32_t value, bool success, std::string message,
                      Dimensions dimensions);

// The location tag of the media player installation, sent with every media
// event once the player has been set up; empty before.
void SetMediaLocationTag(std::string tag);

// The record's script object. Throws std::runtime_error off the script thread.
Napi::Object ReportRecordToObject(Napi::Env env, const ReportRecord& record);

// How many flush tasks wait for the next flush time right now, and the most
// that ever did at once (for tests).
struct FlushWaitCounts {
  int current;
  int most;
};
FlushWaitCounts FlushWaits();

// How many flushes handed statistics on, and the shortest time in whole
// milliseconds between two of them, -1 before the second (for tests).
struct FlushTimes {
  double flushes;
  double shortestGapMs;
};
FlushTimes StatisticsFlushes();

// Export definitions (see the export table in main.cpp).
void DefineRegisterTrelkReporter(Napi::Env env, Napi::Object exports, const char* name);
void DefineReportTest(Napi::Env env, Napi::Object exports, const char* name);
void DefineUnRegisterTrelkReporters(Napi::Env env, Napi::Object exports, const char* name);
void DefineRegisterTracer(Napi::Env env, Napi::Object exports, const char* name);
void DefineUnRegisterTracers(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
