#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorna {

// The play-timing reports (`videoReport`): the stages of opening a video as
// monitor records of the category videoPlay, measured from the window's
// open request for the first video, from the end of the play-information
// request for later ones and from the switch for a resolution switch; a
// playback error as a failed record; the player's periodic statistics as a
// caspenStatInfo record. Nothing is awaited. UI event loop only.
class VideoReportBase : public std::enable_shared_from_this<VideoReportBase> {
 public:
  // Reads `t0` from the launch arguments; without a number there, the
  // creation time stands in for it.
  VideoReportBase();
  virtual ~VideoReportBase() = default;

  // The play-information request of a file starts (`filePath` may be absent
  // for audio files).
  virtual void apiReportPre(std::optional<std::string> fid, std::optional<std::string> filePath);
  // The play information has loaded.
  virtual void apiFinishReport();
  // The user switches to the resolution, before the new source opens.
  virtual void toggleImageQualityReportPre(std::optional<std::string> resolution);
  // Listens to the player's events on the event bus. Only the first call
  // registers; later calls do nothing.
  virtual void initialization();
  // The player's statistics values (texts by key).
  virtual void reportCaspenStatInfo(const std::map<std::string, std::string>& info);
  // A playback error; `error` is the event's argument.
  virtual void trelkReportFail(const std::any& error);

  double t0() const { return m_t0; }
  bool isFirstPlay() const { return m_isFirstPlay; }
  bool isToggle() const { return m_isToggle; }
  // When the play-information request finished (milliseconds since the
  // epoch); 0 before it has.
  double apiEndTime() const { return m_apiEndTime; }

  static VideoReportBase& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<VideoReportBase> report);

 private:
  void _reportT1();
  void _playSuccessReport();
  void _reportT3();

  double m_t0;
  double m_apiStartTime = 0;
  double m_toggleStartTime = 0;
  double m_apiEndTime = 0;
  bool m_isFirstPlay = true;
  bool m_isToggle = false;
  std::string m_toggleResolution;
  bool m_initialized = false;
};

inline VideoReportBase& videoReport() {
  return VideoReportBase::instance();
}

// What the play-timing reports read of the video being played: its file id
// and name, and for a playback error the codecs of the resolution being
// played (`hasEntry` false when the index lies outside the list).
struct PlayedVideo {
  std::string fid;
  std::string fileName;
  bool hasEntry = false;
  std::optional<std::string> audioCodec;
  std::optional<std::string> videoCodec;
};
// Filled by the composition root before the window starts; without it (an
// empty slot) the reports name no video.
void installPlayedVideo(std::function<PlayedVideo()> read);

namespace internal {
// The launch argument "t0" as a number, else now (with a console line).
double launchT0();
}  // namespace internal

}  // namespace vorna
