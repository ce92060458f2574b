/*
 * Turns a system error code into one line of text that ends with the number.
 */
#include "utils/win_error.h"

#include <fmt/format.h>

namespace tessel_vuder::utils {

std::string win_error_text(pexa::win::WinError code) {
  std::string message = pexa::win::SystemMessage(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // A message made only of line breaks ends here too.
  if (message.empty()) return fmt::format("os error {}", code);
  return fmt::format("{} (os error {})", message, code);
}

}  // namespace tessel_vuder::utils
