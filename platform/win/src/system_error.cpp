/*
 * Lets WinError codes travel as std::system_error: the category gets its text from SystemMessage,
 * trims the line ends and falls back to the number when nothing is left.
 */
#include "pexa/win/system_error.h"

namespace pexa::win {
namespace {

class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int code) const override {
    std::string text = SystemMessage(static_cast<WinError>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) text = "Unknown error " + std::to_string(code);
    return text;
  }
};

}  // namespace

const std::error_category& WindowsCategory() noexcept {
  // One shared instance, because standard error codes compare categories by address.
  static const WindowsErrorCategory category;
  return category;
}

std::system_error WindowsError(WinError code, const std::string& what) {
  return std::system_error(static_cast<int>(code), WindowsCategory(), what);
}

}  // namespace pexa::win
