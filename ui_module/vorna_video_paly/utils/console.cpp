/*
 * Both bodies are empty: a message is neither formatted nor stored.
 */
#include "vorna_video_paly/utils/console.h"

namespace vorna {

void VnConsole::info(std::string_view, std::optional<std::string_view>) {}

void VnConsole::error(std::string_view, std::optional<std::string_view>, bool) {}

}  // namespace vorna
