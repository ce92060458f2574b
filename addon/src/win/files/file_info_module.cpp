// The file-record fill with the module's runtime: samples go to the reporter
// aggregation, the retry pause runs on the module's I/O service.

#include <chrono>

#include "files/file_info.h"
#include "module/mardel_module.h"
#include "reporting/reporters.h"

namespace mardel {

namespace {

kit::task<void> RetryPause() {
  co_await TheRuntime().Io().ScheduleAfter(std::chrono::milliseconds(100));
  co_await TheRuntime().Pool().Schedule();
}

}  // namespace

const FillServices& ModuleFillServices() {
  static const FillServices services{
      [](std::string category, std::uint64_t value, std::int32_t code, std::string message) {
        ReportAsync(std::move(category), value, code, std::move(message));
      },
      [] { return RetryPause(); },
  };
  return services;
}

kit::task<bool> FillFileInfoAsync(FileInfo& info, std::int32_t retry, int folder) {
  return FillFileInfoAsync(info, retry, ModuleFillServices(), folder);
}

}  // namespace mardel
