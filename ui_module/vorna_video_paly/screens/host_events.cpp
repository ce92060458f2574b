// The handlers of the events the desktop application sends to the module:
// they drive the managers, the window service and the reports, which the
// bridge below them does not know, so the composition root hands the table
// down to the bridge.
#include "vorna_video_paly/screens/host_events.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/bridge/bridge_keys.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

// Each handler is a coroutine that takes the event's JSON by value, reads the fields it needs and
// passes them to a manager, the window service, the desktop channel or the event bus. requireData
// and numberText throw std::invalid_argument on unsuitable input, so a handler stops before acting
// on it. The handlers keep no state; the table at the end ties event names to functions.
const Json& requireData(const Json& data, std::string_view key) {
  if (!data.is_object()) throw std::invalid_argument(std::string(key) + " needs data");
  return jsonField(data, key);
}

// The value at `key` as a text holding a finite decimal number; a JSON
// number is refused like any other non-text.
double numberText(const Json& data, std::string_view key) {
  const Json& value = requireData(data, key);
  if (!value.is_string()) throw std::invalid_argument(std::string(key) + " is not a number text");
  auto number = Tools::parseDoubleText(value.get_ref<const std::string&>());
  // NaN has to stop here: it compares false with both limits, so it would slip through the range
  // test in audioSeekTo.
  if (!number || !std::isfinite(*number)) {
    throw std::invalid_argument(std::string(key) + " is not a number text");
  }
  return *number;
}

// The start time is parsed first, so a text that is not a number throws before the base parameters
// change or the event goes out. The parameters reach the bridge ahead of the event.
QCoro::Task<> videoChanged(Json data) {
  sornReport().setInitTime(numberText(data, bridge_keys::host::kT0));
  JsonMap params;
  params.emplace(bridge_keys::host::kVideoEntryType, bridge_keys::host::kOriginalWindow);
  params.emplace(bridge_keys::host::kBType, Json(jsonField(data, bridge_keys::host::kType)));
  params.emplace(bridge_keys::host::kBStype, Json(jsonField(data, bridge_keys::host::kSubType)));
  params.emplace(bridge_keys::host::kBFrom, Json(jsonField(data, bridge_keys::host::kFrom)));
  bridge4uvo().baseParams(std::move(params));
  eventBus().emit(std::string(event_names::kVideoChanged), data);
  // Nothing above suspends; co_return makes this a coroutine, so an exception ends up in the
  // returned task instead of leaving the call directly.
  co_return;
}

// Same order as videoChanged, but only the entry type is set.
QCoro::Task<> audioChanged(Json data) {
  sornReport().setInitTime(numberText(data, bridge_keys::host::kT0));
  JsonMap params;
  params.emplace(bridge_keys::host::kAudioEntryType, bridge_keys::host::kOriginalWindow);
  bridge4uvo().baseParams(std::move(params));
  eventBus().emit(std::string(event_names::kAudioChanged), data);
  co_return;
}

QCoro::Task<> close(Json) {
  co_await windowService().manualClose();
}

QCoro::Task<> audioPlay(Json) {
  CaspenController::instance().play();
  co_return;
}

QCoro::Task<> audioPause(Json) {
  audioManager().pause();
  co_return;
}

QCoro::Task<> audioSeekTo(Json data) {
  // Truncation goes toward zero, so "12.9" seeks to 12. The limits are tested on the double,
  // because casting a value outside the range of int is undefined behaviour.
  const double seconds = std::trunc(numberText(data, bridge_keys::host::kPosition));
  if (seconds < std::numeric_limits<int>::min() || seconds > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("position out of range");
  }
  audioManager().seekTo(static_cast<int>(seconds), false);
  co_return;
}

QCoro::Task<> audioSetSpeed(Json data) {
  audioManager().handleSpeed(numberText(data, bridge_keys::host::kSpeed));
  co_return;
}

QCoro::Task<> audioSetVolume(Json data) {
  audioManager().handleVolume(numberText(data, bridge_keys::host::kVolume));
  co_return;
}

QCoro::Task<> downloadOnSelectPath(Json) {
  eventBus().emit(std::string(event_names::kDownloadOnSelectPath));
  co_return;
}

QCoro::Task<> updateCookies(Json data) {
  // Null data ends quietly as nothing to update, while other data that is not an object throws in
  // requireData.
  if (data.is_null()) co_return;
  const Json& text = requireData(data, bridge_keys::host::kStr);
  if (!text.is_string()) throw std::invalid_argument("str is not a text");
  desktopChannel().updateCookies(text.get<std::string>());
}

// A new handler needs a row here and a larger array size: a surplus row does not compile, a
// missing one leaves an empty entry.
constexpr std::array<HostEvent, 10> kHostEvents{{
    {bridge_keys::host::kVideoChanged, &videoChanged},
    {bridge_keys::host::kClose, &close},
    {bridge_keys::host::kAudioChanged, &audioChanged},
    {bridge_keys::host::kAudioPlay, &audioPlay},
    {bridge_keys::host::kAudioPause, &audioPause},
    {bridge_keys::host::kAudioSeekTo, &audioSeekTo},
    {bridge_keys::host::kAudioSetSpeed, &audioSetSpeed},
    {bridge_keys::host::kAudioSetVolume, &audioSetVolume},
    {bridge_keys::host::kDownloadOnSelectPath, &downloadOnSelectPath},
    {bridge_keys::host::kUpdateCookies, &updateCookies},
}};

}  // namespace

std::span<const HostEvent> packageHostEvents() {
  return kHostEvents;
}

}  // namespace vorna
