#pragma once

#include <functional>
#include <string>

namespace vorna {

// The kinds of the player's short messages; each shows its own icon.
enum class PlayerToastKind { volume, speed, back };

// Shows a short message over the player without waiting for it; one that
// cannot be shown (no display context yet) is written to the console and
// dropped. The video manager and the keyboard handler show theirs through
// it; the body is the window's toast, which the composition root fills in
// (without it, an empty slot, nothing shows). UI event loop only.
void showPlayerToast(const std::string& text, PlayerToastKind kind);

using PlayerToast = std::function<void(const std::string& text, PlayerToastKind kind)>;
void installPlayerToast(PlayerToast show);

}  // namespace vorna
