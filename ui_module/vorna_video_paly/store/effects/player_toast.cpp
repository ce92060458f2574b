/*
 * Keeps one replaceable toast function and forwards each message to it, or reports the slot as
 * empty while none is installed.
 */
#include "vorna_video_paly/store/effects/player_toast.h"

#include <utility>

#include "vorna_video_paly/utils/empty_slot.h"

namespace vorna {
namespace {

PlayerToast& installed() {
  // Built on first use, so calls during static initialisation find it constructed.
  static PlayerToast held;
  return held;
}

[[maybe_unused]] const bool kToastSlots = internal::registerSlotProbes({
    {"playerToast", [] { return static_cast<bool>(installed()); }},
});

}  // namespace

void showPlayerToast(const std::string& text, PlayerToastKind kind) {
  if (const PlayerToast& show = installed()) {
    show(text, kind);
  } else {
    reportEmptySlot("playerToast");
  }
}

void installPlayerToast(PlayerToast show) {
  installed() = std::move(show);
}

}  // namespace vorna
