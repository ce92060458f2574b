#pragma once

#include <memory>
#include <string_view>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// The start-up funnel (`sornReport`): each step from the desktop
// application's open request to the first frame goes out as one
// "platform_pc_caspen" event with its time since `t0`. The steps that follow
// the player's events are sent once per opening: the funnel is open from the
// opening (or the next setInitTime) until the first frame. Nothing is awaited.
// UI event loop only.
class SornReport : public std::enable_shared_from_this<SornReport> {
 public:
  // Action of the window-exhibit report.
  static constexpr std::string_view kWindowExhibit = "window_exhibit";

  // Reads `t0` from the launch arguments; without a number there, the
  // creation time stands in for it.
  SornReport();
  virtual ~SornReport() = default;

  // Sent at start-up, before the root view runs.
  virtual void winExhibitReport();
  // Sent each time the desktop channel applies cookies fetched for a new
  // player ("data_init").
  virtual void dataInitReport();
  // The play or audio information has loaded ("api_init"); then the
  // play-timing report of the request.
  virtual void apiInitReport();
  // The user closed the window ("close_window", with the time the window
  // was open).
  virtual void closeWinReport();
  // Starts the play-timing reports and listens to the player's events on the
  // event bus. Only the first call registers; later calls do nothing.
  virtual void initialization();
  // Reopens the funnel with the start time `t0` (milliseconds since the
  // epoch): a reused window measures the coming play from the moment the
  // desktop application asked for it.
  virtual void setInitTime(double t0);

  double t0() const { return m_t0; }
  double openTime() const { return m_openTime; }

  static SornReport& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<SornReport> report);

 private:
  void send(std::string_view action, bool withWindowTime = false);
  double _dt() const;
  void _pluginReport();
  void _sourceLoadReport();
  void _videoStartReport();

  double m_t0;
  double m_openTime;
  bool m_initialized = false;
};

inline SornReport& sornReport() {
  return SornReport::instance();
}

namespace internal {
// Whether the funnel's player steps are still to be sent (module-wide).
bool funnelOpen();
// Test seam: the funnel as at module start (open).
void resetFunnel();
}  // namespace internal

}  // namespace vorna
