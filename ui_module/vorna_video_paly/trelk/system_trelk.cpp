/*
 * Samples memory use by running two system commands one after the other and sends the outcome as
 * one monitor record. reportMemoryInfo first checks the platform, then claimSample checks the
 * remote switch and the interval against state shared by all calls. Only then do the commands run,
 * and sendSample parses the `top` text and chooses between a success and a failure record. A
 * command that yields no output text ends the run without a record.
 */
#include "vorna_video_paly/trelk/system_trelk.h"

#include <fmt/format.h>
#include <tulo/platform.h>

#include <QCoreApplication>
#include <optional>

#include "vorna_video_paly/trelk/memory_text.h"
#include "vorna_video_paly/trelk/process_runner.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/trelk/trelk_messages.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/json.h"

namespace vorna {
namespace {

constexpr std::int64_t kDefaultIntervalSeconds = 300;

// Read from the remote configuration at first use and held for the module's
// life.
struct MemorySampleState {
  // Empty means not read yet, which differs from a stored false: once false is held, the
  // configuration is not asked again until the state is reset.
  std::optional<bool> enabled;
  std::optional<std::int64_t> intervalSeconds;
  std::optional<double> lastSampleMillis;
};

MemorySampleState& state() {
  static MemorySampleState sampleState;
  return sampleState;
}

// Whether a sample may be taken now; records now as the latest sample time.
bool claimSample(double now) {
  auto& s = state();
  if (!s.enabled) {
    s.enabled = CMSServiceShared().getValue<bool>(cms_keys::kMemoryEnable).value_or(false);
  }
  if (!*s.enabled) return false;
  // The first sample has no predecessor, so it skips the interval check and the interval is not
  // read until the next claim.
  if (s.lastSampleMillis) {
    if (!s.intervalSeconds) {
      s.intervalSeconds = CMSServiceShared()
                              .getValue<std::int64_t>(cms_keys::kMemoryInterval)
                              .value_or(kDefaultIntervalSeconds);
    }
    // Whole seconds, rounded down: with an interval of 300, a gap of 299999 ms counts as 299 and
    // is refused, while 300000 ms passes.
    auto elapsedSeconds = static_cast<std::int64_t>(now - *s.lastSampleMillis) / 1000;
    if (elapsedSeconds < *s.intervalSeconds) return false;
  }
  // The time is recorded before the commands run, so a run that fails later still uses up the
  // interval. A refused call leaves the time unchanged.
  s.lastSampleMillis = now;
  return true;
}

std::map<std::string, std::string> sampleData(const std::string& top, const std::string& vmStat,
                                              const memory_text::MemoryTexts& texts) {
  Json extracted = Json::array({texts.used, texts.free, texts.process});
  return {{std::string(trelk_messages::kTopOutput), top},
          {std::string(trelk_messages::kVmStatOutput), vmStat},
          {std::string(trelk_messages::kExtractedTexts), tryJSONEncode(extracted).value_or("")}};
}

void sendSample(const std::string& top, const std::string& vmStat, double startMillis) {
  auto texts = memory_text::extract(top);
  auto used = memory_text::toMegabytes(texts.used);
  auto free = memory_text::toMegabytes(texts.free);
  auto process = memory_text::toMegabytes(texts.process);
  // A missing figure counts as 0, so one of the two is enough for a total. With "15G" and "812M"
  // it is 15360 + 812 = 16172.
  std::int64_t total = used.value_or(0) + free.value_or(0);

  Monitor monitor;
  monitor.code = TrelkCode::memory;
  monitor.data = sampleData(top, vmStat, texts);
  // Also keeps the percentage below from dividing by zero. The failure record still carries the
  // raw outputs and the extracted texts.
  if (total == 0 || !process) {
    monitor.msg = std::string(trelk_messages::kMemorySampleFailed);
    Trelk::fail(monitor);
    return;
  }
  monitor.msg = std::string(trelk_messages::kMemorySampled);
  monitor.value = static_cast<double>(*process);
  monitor.c1 = texts.process;
  monitor.c2 = fmt::format("{}", total);
  // Share of the process in the total, in percent: 150 of 16172 gives "0.93".
  monitor.c3 =
      fmt::format("{:.2f}", static_cast<double>(*process) / static_cast<double>(total) * 100);
  monitor.c4 = texts.free;
  (*monitor.data)[std::string(trelk_messages::kSampleCost)] =
      fmt::format("{}", static_cast<std::int64_t>(CommonUtil::currentTimeMillis() - startMillis));
  Trelk::success(monitor);
}

// "-pid <own pid> -l 1": one sample of this process.
std::vector<std::string> topArguments() {
  namespace m = trelk_messages;
  // Limiting `top` to this process makes its row the last line, where extract looks for it. The
  // sample count makes `top` exit; without it the runner, which has no time limit, would keep
  // waiting.
  return {std::string(m::kTopPidArgument), fmt::format("{}", QCoreApplication::applicationPid()),
          std::string(m::kTopSamplesArgument), std::string(m::kTopSamples)};
}

}  // namespace

QCoro::Task<> reportMemoryInfo() {
  if (tulo::currentPlatform() != tulo::Platform::MacOS) co_return;
  // Taken before both commands, so the reported cost covers them as well as the parsing.
  const double start = CommonUtil::currentTimeMillis();
  if (!claimSample(start)) co_return;

  auto vmStat =
      co_await ProcessRunner::instance().run(std::string(trelk_messages::kVmStatCommand), {});
  if (!vmStat) co_return;
  auto top = co_await ProcessRunner::instance().run(std::string(trelk_messages::kTopCommand),
                                                    topArguments());
  if (!top) co_return;
  sendSample(*top, *vmStat, start);
}

namespace internal {

void resetMemorySampleState() {
  // With all three values empty, the next claim reads the switch again and is not held back by the
  // interval.
  state() = {};
}

}  // namespace internal
}  // namespace vorna
