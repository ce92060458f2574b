#pragma once

#include <memory>
#include <string_view>

namespace vorna {

// The start-up funnel reports (`sornReport`). Only the window-exhibit report
// is declared here; the built-in instance sends nothing. UI event loop only.
class SornReport {
 public:
  // Action of the window-exhibit report.
  static constexpr std::string_view kWindowExhibit = "window_exhibit";

  virtual ~SornReport() = default;

  // Sent at start-up, before the root view runs.
  virtual void winExhibitReport() {}

  static SornReport& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<SornReport> report);
};

inline SornReport& sornReport() {
  return SornReport::instance();
}

}  // namespace vorna
