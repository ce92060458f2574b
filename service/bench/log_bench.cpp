// Cost of the per-record work of the service log and of the command-line parse.
#include <benchmark/benchmark.h>

#include "app/cmd_args.h"
#include "utils/log.h"

namespace {

// Times one formatted record per iteration, with a message that mixes Chinese text and ASCII.
void BM_FormatLogLine(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessel_vuder::utils::log::format_log_line(
        tessel_vuder::utils::log::Level::Info, "tessel_vuder::updater::app_updater",
        "下载进度: progress >> 42%"));
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_ParseCmdArgs(benchmark::State& state) {
  // Built once outside the timed loop, so only the parse is measured. Five text options, each
  // given once with its value, take the successful path to the end.
  const std::vector<std::string> argv = {"tessel_vuder", "--mode", "normal",      "-a",
                                         "update",       "-u",     "app-elevate", "-s",
                                         "Downloaded",   "--uenv", "pre"};
  for (auto _ : state) benchmark::DoNotOptimize(tessel_vuder::app::parse_cmd_args(argv));
}
BENCHMARK(BM_ParseCmdArgs);

}  // namespace

BENCHMARK_MAIN();
