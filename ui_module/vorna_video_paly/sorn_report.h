#pragma once

#include <memory>
#include <string_view>

namespace vorna {

// The start-up funnel reports (`sornReport`). Only the reports the
// foundation sends are declared here; the built-in instance sends nothing.
// UI event loop only.
class SornReport {
 public:
  // Action of the window-exhibit report.
  static constexpr std::string_view kWindowExhibit = "window_exhibit";

  virtual ~SornReport() = default;

  // Sent at start-up, before the root view runs.
  virtual void winExhibitReport() {}
  // Sent each time the desktop channel applies cookies fetched for a new
  // player ("data_init").
  virtual void dataInitReport() {}
  // Reopens the funnel with the start time `t0` (milliseconds since the
  // epoch): a reused window measures the coming play from the moment the
  // desktop application asked for it.
  virtual void setInitTime(double t0) { (void)t0; }

  static SornReport& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<SornReport> report);
};

inline SornReport& sornReport() {
  return SornReport::instance();
}

}  // namespace vorna
