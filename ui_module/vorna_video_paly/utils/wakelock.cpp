/*
 * Asks the host over a method channel to hold or release the display's wake lock. enable and
 * disable both go through toggle, which turns failures into console lines, so that playback does
 * not depend on the plugin.
 */
#include "vorna_video_paly/utils/wakelock.h"

#include <exception>
#include <string>

#include "tulo/encodable_value.h"
#include "tulo/ui/method_channel.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/wakelock_names.h"

namespace vorna {
namespace {
using WakelockSlot = internal::InstanceSlot<Wakelock, Wakelock>;
constexpr char kWakelockTag[] = "Wakelock";
}  // namespace

QCoro::Task<> Wakelock::enable() {
  co_await toggle(true);
}
QCoro::Task<> Wakelock::disable() {
  co_await toggle(false);
}

QCoro::Task<> Wakelock::toggle(bool enable) {
  tulo::EncodableMap arguments{
      {tulo::EncodableValue(wakelock_names::kEnable), tulo::EncodableValue(enable)}};
  try {
    const tulo::ui::MethodChannel channel(wakelock_names::kChannel);
    // A named local, so that the arguments live until the channel has answered.
    const tulo::EncodableValue value(std::move(arguments));
    co_await channel.invokeMethod(wakelock_names::kToggle, value);
  } catch (const tulo::ui::MissingPluginException& e) {
    VnConsole::info(std::string("no wake lock: ") + e.what(), kWakelockTag);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("wake lock failed: ") + e.what(), kWakelockTag, false);
  }
}

Wakelock& Wakelock::instance() {
  return WakelockSlot::get();
}
void Wakelock::setInstance(std::shared_ptr<Wakelock> wakelock) {
  WakelockSlot::set(std::move(wakelock));
}

}  // namespace vorna
