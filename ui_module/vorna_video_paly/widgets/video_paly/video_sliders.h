#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>

#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

class PlayTime;
class ExposureWidget;
class AiSummarySlider;

// The progress bar's geometry and time rules, as plain functions. Lengths
// are logical pixels, values percentages (0-100), times whole seconds.
namespace slider_geometry {
// How far the preview pop-up may reach past either end of the slider.
inline constexpr double kPreviewOverhang = 58.0;
inline constexpr double kTrackHeightHover = 8.0;
inline constexpr double kTrackHeight = 4.0;
inline constexpr double kThumbRadiusHover = 10.0;

double trackHeight(bool hover);
double thumbRadius(bool hover);
// The buffer marker: from the slider's left edge, `bufferRatio` (0-1) of its
// width, as high as the track and centred on it.
QRectF bufferMarkerRect(const QRectF& slider, double bufferRatio, bool hover);
// The largest left edge of the pop-up: width + 58 - previewWidth.
double previewMax(double width, double previewWidth);
// Bounds a left edge `left`: rounded, at or below -58 it is -58, at or above
// the max it is the max, else it stays as it was.
double boundPreviewLeft(double left, double width, double previewWidth);
// The seconds under pointer x of a slider `width` wide (width rounded).
int secondsAtX(double x, double width, int durationSeconds);
// (durationSeconds × value) integer-divided by 100.
int secondsAtValue(int durationSeconds, double value);
// The value under pointer x, 0 to 100.
double valueAtX(double x, double width);
// The played share in percent from whole seconds; 0 for a negative position
// or a duration of 0 or less.
double progressPercent(int positionSeconds, int durationSeconds);
// The downloaded share 0-1 of a buffered end; 0 when the duration is 0 or
// less.
double bufferRatio(int endSeconds, int durationSeconds);
}  // namespace slider_geometry

namespace internal {
class ProgressSlider;
class PreviewPopup;
}  // namespace internal

// The progress bar of the toolbar: the play times at both ends, the plain
// slider (or the chapter bar when chapters are shown and the AI summary has
// them) with the buffer marker behind it, the note strip over it when note
// marks are on, and a time pop-up that follows the pointer. It seeks at the
// end of a press or a drag. UI event loop only.
class VideoSliders : public QWidget,
                     public VideoManagerEventObserver,
                     public VideoUserSettingManagerObersver {
 public:
  static constexpr int kTopMargin = 8;
  static constexpr int kRowHeight = 16;
  static constexpr int kPreviewBottom = 38;  // pop-up bottom above the slider's bottom

  struct DragInfo {
    bool isDrag = false;
    double value = 0;
  };

  explicit VideoSliders(QWidget* parent = nullptr);
  ~VideoSliders() override;

  // The state the bar draws from.
  double progressValue = 0.0;
  bool isHover = false;
  DragInfo dragInfo;
  double _left = 0.0;
  int previewSeconds = 0;
  double bufferRatio = 0;
  bool isSectionDragging = false;
  bool showSliderSection = false;
  bool showSliderNoteMark = false;

  // The value the slider shows: the drag's while dragging.
  double sliderValue() const { return dragInfo.isDrag ? dragInfo.value : progressValue; }
  // The slider area (without the 58 px insets), in this widget's coordinates.
  QRect sliderRect() const;
  QWidget* slider() const;
  bool showsChapterBar() const { return m_chapterBar; }
  AiSummarySlider* chapterBar() const { return m_aiSlider; }
  QWidget* noteStrip() const { return m_noteStrip; }
  QWidget* previewPopup() const;
  QString previewText() const;

  // Pointer handling of the plain slider (x in the slider area).
  void onHover(double x);
  void onChanged(double value);
  void onChangeEnd(double value);
  void onPointerEnter();
  void onPointerLeave();

  void onWillSeekPos(int position, std::optional<SeekFrom> from) override;
  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override;
  void onWillPlayVideo(const MediaSource& source, VideoFromType from) override;
  void onVideoUserSettingManagerSettingChange(VideoUserSetting& setting) override;
  void onBufferUpdate(const Json& data);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setProgress(int positionSeconds, int durationSeconds);
  // Seeks to the share of the player's duration that a click made before
  // the player knew it asked for, once the player knows it.
  void seekToPendingShare();
  // Builds the plain slider or the chapter bar, as the settings and the
  // chapter task say, when the choice changed.
  void chooseBar();
  void layoutChildren();
  void redraw();
  void placePreview();
  void updatePreviewText();

  PlayTime* m_playTime = nullptr;
  QWidget* m_barHost = nullptr;
  internal::ProgressSlider* m_slider = nullptr;
  AiSummarySlider* m_aiSlider = nullptr;
  ExposureWidget* m_chapterExposure = nullptr;
  bool m_chapterBar = false;
  QWidget* m_noteStrip = nullptr;
  QPointer<internal::PreviewPopup> m_preview;
  std::shared_ptr<const ai::VMSectionSummary> m_sections;
  StateContainer<AppState>::Subscription m_sectionSubscription;
  // The toolbar is faded out (`hoverOff`).
  bool m_toolbarHidden = false;
  StateContainer<AppState>::Subscription m_hoverOffSubscription;
  std::shared_ptr<VideoUserSettingManager> m_settingManager;
  // The bar's value (0-100) of the last click or drag made while the player
  // did not know the duration yet (still opening, or failed before it
  // initialised): taken again at that share once the duration is known,
  // unless a seek from elsewhere or a new video came first.
  std::optional<double> m_pendingShare;
};

}  // namespace vorna
