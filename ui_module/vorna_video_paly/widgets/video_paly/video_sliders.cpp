/*
 * Runs the player's progress bar. Geometry helpers convert between pointer positions, percent
 * values and seconds; a plain slider or a chapter bar shows the position, and a pop-up shows the
 * time or a thumbnail. Pointer input updates hover, drag and preview state in VideoSliders, and
 * the end of a drag sends a seek. Player notices, store changes, buffer events and setting changes
 * write to the same object, mostly ending in redraw(), which picks the bar before it updates it. A
 * click made before the duration is known is kept as a percentage and sought again later.
 */
#include "vorna_video_paly/widgets/video_paly/video_sliders.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/note/note_time_blocks_slider.h"
#include "vorna_video_paly/biz/preview_thumbnail/preview_thumbnail.h"
#include "vorna_video_paly/biz/series/exposure_widget.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/widgets/video_paly/ai_summary_slider.h"
#include "vorna_video_paly/widgets/video_paly/control_bar.h"
#include "vorna_video_paly/widgets/video_paly/full_width_track_shape.h"
#include "vorna_video_paly/widgets/video_paly/toolbar_style.h"

namespace vorna {

namespace slider_geometry {

double trackHeight(bool hover) {
  return hover ? kTrackHeightHover : kTrackHeight;
}

// A radius of 0 at rest makes the slider's paintEvent leave the thumb out.
double thumbRadius(bool hover) {
  return hover ? kThumbRadiusHover : 0.0;
}

// The ratio is clamped here because bufferRatio() does not do it: 65 s buffered of a 60 s video
// gives about 1.08 and is drawn as a full bar.
QRectF bufferMarkerRect(const QRectF& slider, double ratio, bool hover) {
  const QRectF track = FullWidthTrackShape::getPreferredRect(slider, trackHeight(hover));
  return {track.left(), track.top(), slider.width() * std::clamp(ratio, 0.0, 1.0), track.height()};
}

// The largest left edge, at which the pop-up's right side stands kPreviewOverhang beyond the bar's
// right end.
double previewMax(double width, double previewWidth) {
  return width + kPreviewOverhang - previewWidth;
}

double boundPreviewLeft(double left, double width, double previewWidth) {
  // Rounding serves the comparison with the limits only. A position inside them comes back
  // unrounded, so 12.4 stays 12.4, and placePreview() rounds it when it moves the pop-up.
  const double rounded = std::round(left);
  const double max = previewMax(width, previewWidth);
  if (rounded <= -kPreviewOverhang) return -kPreviewOverhang;
  if (rounded >= max) return max;
  return left;
}

// The width is rounded to whole pixels and the result cut to whole seconds: x 100 on a 300 pixel
// bar of a 100 s video gives 33. A bar with no width gives 0 instead of dividing by zero.
int secondsAtX(double x, double width, int durationSeconds) {
  const double whole = std::round(width);
  if (whole <= 0) return 0;
  return static_cast<int>(std::trunc(x / whole * durationSeconds));
}

int secondsAtValue(int durationSeconds, double value) {
  // Values are percentages from 0 to 100, and the fraction of a second is dropped: 33.3 of a 90 s
  // video is 29.97, so 29.
  return static_cast<int>(std::trunc(durationSeconds * value / 100.0));
}

double valueAtX(double x, double width) {
  if (width <= 0) return 0;
  // Qt keeps sending moves to the pressed widget when the pointer leaves it, so x can lie outside.
  // On a 300 pixel bar, -20 gives 0 and 450 gives 100.
  return std::clamp(x / width * 100.0, 0.0, 100.0);
}

// 30 s of 120 s gives 25. A negative position or an unknown duration gives 0.
double progressPercent(int positionSeconds, int durationSeconds) {
  if (positionSeconds < 0 || durationSeconds <= 0) return 0.0;
  // A position told past the end (a seek's target) reads as the end.
  return std::min(static_cast<double>(positionSeconds) / durationSeconds * 100.0, 100.0);
}

double bufferRatio(int endSeconds, int durationSeconds) {
  if (durationSeconds <= 0) return 0.0;
  return static_cast<double>(endSeconds) / durationSeconds;
}

}  // namespace slider_geometry

namespace {

constexpr char kBufferUpdateEvent[] = "onBufferUpdate";
constexpr char kBufferRangeKey[] = "bufferRange";
constexpr char kResultKey[] = "result";
constexpr char kSeekStat[] = "play_seek";
constexpr int kPreviewHeight = 30;
constexpr int kPreviewPadding = 6;
constexpr double kBufferOpacity = 0.22;
constexpr double kRestOpacity = 0.2;
constexpr double kBufferRadius = 18;

// Cuts to whole seconds, so 59.9 s counts as 59. Millisecond values can be passed too, as they
// convert to microseconds without loss.
int sliderSeconds(std::chrono::microseconds duration) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Copies the two slider switches from the loaded user setting, without a
// redraw, once the setting has been loaded.
QCoro::Task<> copySettingWhenLoaded(std::shared_ptr<VideoUserSettingManager> manager,
                                    QPointer<VideoSliders> bar) {
  // The manager is held by value so that it outlives the wait, while the bar is a guarded pointer
  // because it may be destroyed before the setting arrives. A null setting leaves the switches as
  // they were.
  auto loading = manager->setting();
  std::shared_ptr<VideoUserSetting> setting = co_await std::move(loading);
  if (bar && setting) {
    bar->showSliderSection = setting->showSliderSection;
    bar->showSliderNoteMark = setting->showSliderNoteMark;
  }
}

}  // namespace

namespace internal {

// The plain slider: track, buffer marker and thumb, drawn from the bar's
// state, with the bar's pointer handling. It never takes focus, so arrow keys
// keep reaching the screen.
class ProgressSlider : public QWidget {
 public:
  explicit ProgressSlider(VideoSliders& bar, QWidget* parent) : QWidget(parent), m_bar(bar) {
    // Without tracking, Qt sends moves only while a button is held, and onHover() would not be
    // called.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setObjectName("ProgressSlider");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const bool hover = m_bar.isHover;
    painter.setPen(Qt::NoPen);
    // The buffer marker is painted first, so the track drawn next lies over it.
    painter.setBrush(look::at(look::kText, kBufferOpacity));
    painter.drawRoundedRect(slider_geometry::bufferMarkerRect(box, m_bar.bufferRatio, hover),
                            kBufferRadius, kBufferRadius);
    const QRectF track =
        FullWidthTrackShape::getPreferredRect(box, slider_geometry::trackHeight(hover));
    // A value of 25 on a 400 pixel track puts the thumb 100 pixels from its left end.
    const double thumbX = track.left() + track.width() * m_bar.sliderValue() / 100.0;
    FullWidthTrackShape::paint(painter, track, thumbX, look::kText,
                               look::at(look::kText, kRestOpacity));
    if (const double radius = slider_geometry::thumbRadius(hover); radius > 0) {
      painter.setBrush(look::kText);
      painter.drawEllipse(QPointF(thumbX, track.center().y()), radius, radius);
    }
  }
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    m_bar.onPointerEnter();
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    // During a drag the bar stays in its hover look when the pointer strays off it; the release
    // handler makes up for the skipped leave.
    if (!m_pressed) m_bar.onPointerLeave();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = true;
    m_bar.onChanged(slider_geometry::valueAtX(event->position().x(), width()));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (m_pressed) {
      m_bar.onChanged(slider_geometry::valueAtX(event->position().x(), width()));
    } else {
      m_bar.onHover(event->position().x());
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release counts only if the press began on this slider with the left button.
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    m_bar.onChangeEnd(slider_geometry::valueAtX(event->position().x(), width()));
    // A drag that ended outside the bar now gets the leave that was held back while pressed.
    if (!rect().contains(event->position().toPoint())) m_bar.onPointerLeave();
  }

 private:
  VideoSliders& m_bar;
  bool m_pressed = false;
};

// The time pop-up above the slider: a dark rounded box with the time,
// shown only while the pointer is over the bar. It lies in the root overlay
// (or the window) so that it can stand above the toolbar, and takes no
// pointer input.
class PreviewPopup : public QWidget {
 public:
  explicit PreviewPopup(QWidget* parent) : QWidget(parent) {
    setObjectName("VideoSlidersPreview");
    toolbar_style::setReadout(*this);
  }
  // The frame thumbnail box for `seconds` instead of the time.
  void setThumbnail(int seconds) {
    // The thumbnail is made on first use and kept; setText() only hides it.
    if (!m_thumbnail) {
      m_thumbnail = new PreviewThumbnail(PreviewThumbnail::kFrameSize, this);
      // The inset applies to the left, top and right but not the bottom: 200 by 157 gives a 186 by
      // 150 thumbnail that ends on the lower edge.
      m_thumbnail->setGeometry(kThumbnailInset, kThumbnailInset,
                               kThumbnailBox.width() - 2 * kThumbnailInset,
                               kThumbnailBox.height() - kThumbnailInset);
    }
    // paintEvent() draws m_text in either mode, so it must be empty while the thumbnail shows.
    m_text.clear();
    m_thumbnail->show();
    m_thumbnail->setPos(seconds);
    resize(kThumbnailBox);
    update();
  }
  PreviewThumbnail* thumbnail() const { return m_thumbnail; }
  void setText(const QString& text) {
    if (m_thumbnail) m_thumbnail->hide();
    m_text = text;
    // The pop-up is resized to its text at once, since callers read its width straight afterwards
    // to place it. Text 40 pixels wide gives a box of 52.
    const int width = QFontMetrics(font()).horizontalAdvance(m_text) + 2 * kPreviewPadding;
    resize(width, kPreviewHeight);
    update();
  }
  const QString& text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    toolbar_style::paintShade(painter, QRectF(rect()), 8);
    painter.setPen(look::kText);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  static constexpr QSize kThumbnailBox{200, 157};
  static constexpr int kThumbnailInset = 7;

  QString m_text;
  PreviewThumbnail* m_thumbnail = nullptr;
};

}  // namespace internal

VideoSliders::VideoSliders(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoSliders");
  setFixedHeight(kTopMargin + kRowHeight);
  m_playTime = new PlayTime(this);
  m_barHost = new QWidget(this);
  m_noteStrip = new note::NoteTimeBlocksSlider(this);
  m_noteStrip->hide();

  videoObservers().addObserver(this);
  const VideoManagerQueries& manager = videoQueries();
  m_settingManager = manager.settingManager();
  if (m_settingManager) {
    m_settingManager->addObserver(this);
    // Until the setting arrives, the bar works with the switches' initial values.
    tulo::spawn(copySettingWhenLoaded(m_settingManager, QPointer<VideoSliders>(this)));
  }
  // The bus cannot drop one listener: once the bar is gone it does nothing.
  eventBus().on(kBufferUpdateEvent,
                [self = QPointer<VideoSliders>(this)](const std::any& argument) {
                  if (self) self->onBufferUpdate(eventJson(argument));
                });
  // The present chapters are read here; the subscription below handles later changes.
  m_sections = store().state().aiSummary->sectionSummary;
  m_sectionSubscription = store().container().connect<std::shared_ptr<const ai::VMSectionSummary>>(
      [](const AppState& state) { return state.aiSummary->sectionSummary; },
      [this](const std::shared_ptr<const ai::VMSectionSummary>& sections) {
        m_sections = sections;
        redraw();
      });
  // The pop-up and a note mark's card lie over the window, outside the
  // toolbar's fade: they go when the toolbar goes, also with the pointer
  // still over the bar.
  m_toolbarHidden = store().state().video.hoverOff;
  m_hoverOffSubscription = store().container().connect<bool>(
      [](const AppState& state) { return state.video.hoverOff; },
      [this](bool hidden) {
        // Must be stored before placePreview(), which reads it to decide whether the pop-up shows.
        m_toolbarHidden = hidden;
        if (hidden) static_cast<note::NoteTimeBlocksSlider*>(m_noteStrip)->hideCardOfMarks();
        placePreview();
      });
  setProgress(sliderSeconds(manager.playPos()), sliderSeconds(manager.duration()));
  // Comes last because it lays out the children and reads the chapters, both of which must be in
  // place by then.
  chooseBar();
}

VideoSliders::~VideoSliders() {
  videoObservers().removeObserver(this);
  if (m_settingManager) m_settingManager->removeObserver(this);
  // The pop-up is a child of the overlay or window, so Qt does not delete it along with the bar.
  // If that host went first, the guarded pointer is already null.
  if (m_preview) delete m_preview.data();
}

// The bar is inset on both sides by the distance the pop-up may overhang. The layout and the
// pointer calculations both use this rectangle, so an x from the slider counts from its left edge;
// a very narrow widget gives width 0, not a negative one.
QRect VideoSliders::sliderRect() const {
  const int inset = static_cast<int>(slider_geometry::kPreviewOverhang);
  return {inset, kTopMargin, std::max(0, width() - 2 * inset), kRowHeight};
}

QWidget* VideoSliders::slider() const {
  if (m_aiSlider) return m_aiSlider;
  return m_slider;
}

QWidget* VideoSliders::previewPopup() const {
  return m_preview.data();
}

QString VideoSliders::previewText() const {
  return m_preview ? m_preview->text() : QString();
}

void VideoSliders::onHover(double x) {
  const QRect area = sliderRect();
  previewSeconds =
      slider_geometry::secondsAtX(x, area.width(), sliderSeconds(videoQueries().duration()));
  // The text is set before the width is read, because a new text changes the pop-up's width. At x
  // 100 on a 400 pixel bar of a 200 s video the time is 50 s, and a pop-up 40 wide is centred with
  // its left edge at 80.
  updatePreviewText();
  const double previewWidth = m_preview ? m_preview->width() : 0;
  _left = slider_geometry::boundPreviewLeft(x - previewWidth / 2, area.width(), previewWidth);
  redraw();
}

// Called on the press and on each move of a drag. It changes only what the bar shows; the player
// is not told until onChangeEnd().
void VideoSliders::onChanged(double value) {
  clearFocus();
  dragInfo = {true, value};
  isHover = true;
  const QRect area = sliderRect();
  previewSeconds = slider_geometry::secondsAtValue(sliderSeconds(videoQueries().duration()), value);
  updatePreviewText();
  const double previewWidth = m_preview ? m_preview->width() : 0;
  _left = slider_geometry::boundPreviewLeft(value * area.width() / 100.0 - previewWidth / 2,
                                            area.width(), previewWidth);
  redraw();
}

void VideoSliders::onChangeEnd(double value) {
  const int known = videoQueries().durationInSeconds();
  // Before the player knows the duration, the seek goes where the file's
  // own duration puts it (a player that failed before it initialised opens
  // its stream again there), and the click is taken again at its share once
  // the player tells the duration.
  m_pendingShare = known > 0 ? std::nullopt : std::optional<double>(value);
  // If the player reports 0 and the file says 200 s, a click at 25 seeks to 50 s and keeps the
  // share 25. Should the player later report 240 s, seekToPendingShare() goes to 60 s.
  const int duration = known > 0 ? known : sliderSeconds(videoQueries().duration());
  videoCommands().seekTo(slider_geometry::secondsAtValue(duration, value), SeekFrom::sliderbar);
  // Ends the drag but keeps the value it ended at.
  dragInfo = {false, value};
  // A failed video goes nowhere: the bar stays where it was.
  if (!store().state().video.error) progressValue = value;
  redraw();
  bridge4uvo().click(kSeekStat, JsonMap{{"c", "function"}, {"d", "seek"}});
  EpisodeUpdateListAction episodes;
  episodes.episodes = BizEpisodeService::shared().episodes;
  store().dispatch(std::move(episodes));
}

void VideoSliders::onPointerEnter() {
  isHover = true;
  redraw();
}

void VideoSliders::onPointerLeave() {
  clearFocus();
  isHover = false;
  redraw();
}

// Only stores the percentage; callers that need it on screen call redraw() themselves.
void VideoSliders::setProgress(int positionSeconds, int durationSeconds) {
  progressValue = slider_geometry::progressPercent(positionSeconds, durationSeconds);
}

void VideoSliders::onWillSeekPos(int position, std::optional<SeekFrom> from) {
  // A seek from elsewhere replaces a click that waits for the duration.
  if (from != SeekFrom::sliderbar) m_pendingShare.reset();
  // While a chapter is being dragged, the pointer decides the position. The share has already been
  // dealt with above, so a seek from elsewhere clears it even then.
  if (isSectionDragging) return;
  setProgress(position, sliderSeconds(videoQueries().duration()));
  redraw();
}

void VideoSliders::onDidUpdateProgress(std::chrono::milliseconds position,
                                       std::chrono::milliseconds duration) {
  // Also puts off the pending seek: it waits for a notice that comes after the drag.
  if (isSectionDragging) return;
  setProgress(sliderSeconds(position), sliderSeconds(duration));
  redraw();
  // After this notice has reached every observer.
  if (m_pendingShare && duration.count() > 0)
    tulo::postTask(this, [this] { seekToPendingShare(); });
}

// Several progress notices may each post this before the first one runs, and a new video may clear
// the share meanwhile. So both values are checked again, and the exchange empties the share so
// that one click seeks once.
void VideoSliders::seekToPendingShare() {
  const int duration = videoQueries().durationInSeconds();
  if (!m_pendingShare || duration <= 0) return;
  const double value = *std::exchange(m_pendingShare, std::nullopt);
  videoCommands().seekTo(slider_geometry::secondsAtValue(duration, value), SeekFrom::sliderbar);
}

void VideoSliders::onWillPlayVideo(const MediaSource&, VideoFromType) {
  // The share belongs to a click on the previous video and must not move the new one.
  m_pendingShare.reset();
  bufferRatio = 0;
  progressValue = 0.0;
  dragInfo = {};
  _left = 0.0;
  previewSeconds = 0;
  updatePreviewText();
  redraw();
}

void VideoSliders::onVideoUserSettingManagerSettingChange(VideoUserSetting& setting) {
  // Changes to other user settings also arrive here and need no redraw.
  if (setting.showSliderSection == showSliderSection &&
      setting.showSliderNoteMark == showSliderNoteMark)
    return;
  showSliderSection = setting.showSliderSection;
  showSliderNoteMark = setting.showSliderNoteMark;
  redraw();
}

void VideoSliders::onBufferUpdate(const Json& data) {
  // The range is read as a list of pairs in milliseconds, of which only the end of the first is
  // used: [[0, 45000]] in a 180 s video gives 45 s and a ratio of 0.25. A missing or malformed
  // range leaves 0, an empty marker.
  int end = 0;
  if (const auto ranges = data.find(kBufferRangeKey);
      ranges != data.end() && ranges->is_array() && !ranges->empty()) {
    const Json& first = ranges->front();
    if (first.is_array() && first.size() >= 2 && first[1].is_number())
      end = static_cast<int>(first[1].get<double>() / 1000);
  }
  const auto result = data.find(kResultKey);
  // Only a numeric 1 counts as finished; a missing or other result stores false.
  const bool finished = result != data.end() && result->is_number() && result->get<double>() == 1;
  bufferRatio = slider_geometry::bufferRatio(end, sliderSeconds(videoQueries().duration()));
  UpdateVideoStateAction action;
  action.isFinishDownload = finished;
  store().dispatch(std::move(action));
  redraw();
}

void VideoSliders::chooseBar() {
  // The chapter bar needs the switch on, a successful summary and at least one chapter; otherwise
  // the plain slider is used.
  const bool chapters = showSliderSection && m_sections && m_sections->model &&
                        m_sections->model->status == ai::AITaskStatus::success &&
                        !m_sections->model->data.empty();
  // redraw() comes through here each time, so the present bar is kept unless its kind changes.
  // Rebuilding it on every redraw would destroy the slider in the middle of a drag. The first call
  // finds neither bar and goes on.
  if ((m_slider || m_aiSlider) && chapters == m_chapterBar) return;
  m_chapterBar = chapters;
  delete m_chapterExposure;
  delete m_slider;
  m_chapterExposure = nullptr;
  // The chapter slider was handed to the exposure widget, so it has no delete of its own here. The
  // pointers are cleared because slider(), redraw() and layoutChildren() test them.
  m_aiSlider = nullptr;
  m_slider = nullptr;
  if (chapters) {
    // The chapter bar reports the chosen position; the seek is the plain
    // slider's own.
    m_aiSlider = new AiSummarySlider(
        [this](double value) {
          // The drag flag falls after the seek call, so notices that arrive during that call do
          // not move the bar.
          onChangeEnd(value);
          isSectionDragging = false;
        },
        [this](bool dragging) { isSectionDragging = dragging; });
    // Its exposure is reported at each insertion.
    m_chapterExposure = new ExposureWidget(
        [] {
          videoStat().report(ai::AISummaryStat::expoPreviewAiSection, videoQueries().statBizArgs());
        },
        m_aiSlider, m_barHost);
    m_chapterExposure->show();
  } else {
    m_slider = new internal::ProgressSlider(*this, m_barHost);
    m_slider->show();
  }
  layoutChildren();
}

void VideoSliders::layoutChildren() {
  const QRect area = sliderRect();
  // The play time spans the full width, while the bar and note strip keep to the inset rectangle.
  // The slider's own geometry starts at 0, 0 because its parent already sits there.
  m_playTime->setGeometry(0, kTopMargin, width(), kRowHeight);
  m_barHost->setGeometry(area);
  if (m_chapterExposure) m_chapterExposure->setGeometry(0, 0, area.width(), area.height());
  if (m_slider && !m_chapterExposure) m_slider->setGeometry(0, 0, area.width(), area.height());
  m_noteStrip->setGeometry(area);
  // Raised so that the note marks stay above the bar beneath them.
  m_noteStrip->raise();
  placePreview();
}

void VideoSliders::placePreview() {
  // The pop-up is first made once the bar is on screen. A hidden bar returns here, which is why
  // hideEvent() hides the pop-up itself.
  if (!isVisible()) return;
  if (!m_preview) {
    QWidget* overlay = rootOverlayOf(this);
    QWidget* host = overlay ? overlay : window();
    // A bar that is its own window has nothing above it to hold the pop-up, so it goes without
    // one.
    if (!host || host == this) return;
    m_preview = new internal::PreviewPopup(host);
    // A new pop-up is filled at once, which gives it the height used for the move below.
    updatePreviewText();
  }
  QWidget* host = m_preview->parentWidget();
  const QRect area = sliderRect();
  // The pop-up is placed in its host's coordinates, so the bar's lower left corner goes through
  // the window to reach them.
  const QPoint bottomLeft =
      host->mapFrom(window(), mapTo(window(), QPoint(area.left(), area.bottom() + 1)));
  m_preview->move(bottomLeft.x() + static_cast<int>(std::lround(_left)),
                  bottomLeft.y() - kPreviewBottom - m_preview->height());
  const bool shown = isHover && !m_toolbarHidden;
  m_preview->setVisible(shown);
  if (shown) m_preview->raise();
}

void VideoSliders::updatePreviewText() {
  // Without a pop-up nothing is lost: previewSeconds keeps the time, and placePreview() fills the
  // pop-up when it makes one.
  if (!m_preview) return;
  if (isPreviewThumbnailEnabled()) {
    m_preview->setThumbnail(previewSeconds);
  } else {
    m_preview->setText(QString::fromStdString(CommonUtil::formatDuration(previewSeconds)));
  }
}

void VideoSliders::redraw() {
  // Comes first because it may replace the sliders that the lines below update.
  chooseBar();
  m_noteStrip->setVisible(showSliderNoteMark);
  placePreview();
  if (m_slider) m_slider->update();
  if (m_aiSlider) {
    // The chapter bar is handed its values, while the plain slider reads them from this object
    // when it paints. Missing chapters are passed as an empty list.
    m_aiSlider->setConfig(sliderValue(), bufferRatio,
                          m_sections && m_sections->model ? m_sections->model->data
                                                          : std::vector<ai::AISectionSummary>{});
  }
  update();
}

void VideoSliders::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

void VideoSliders::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The pop-up has another parent, so Qt does not move it along with the bar.
  placePreview();
}

void VideoSliders::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (m_preview) m_preview->hide();
}

}  // namespace vorna
