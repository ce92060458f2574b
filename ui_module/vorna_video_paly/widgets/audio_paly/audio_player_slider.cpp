/*
 * Links the progress slider to the store and the audio manager and floats a time bubble in the
 * window. State flows in through the subscription, which copies it to m_vm and has rebuild()
 * configure the bar; a drag flows out through handleChanged() and handleChangedEnd() to seekTo().
 * Drag, hover, enter and leave each update the bubble's stored time, left edge or visibility, then
 * call placeBubble(), which applies all three to the widget.
 */
#include "vorna_video_paly/widgets/audio_paly/audio_player_slider.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/slider/cloud_player_progress_slider_bar.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"

namespace vorna {
namespace internal {

// The dark rounded box with the time, as wide as its text.
class TimeBubble : public QWidget {
 public:
  explicit TimeBubble(QWidget* parent) : QWidget(parent) {
    setObjectName("AudioPlayerTimeBubble");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    shadow->setColor(look::kShadeShadow);
    setGraphicsEffect(shadow);
  }
  void setText(const QString& text) {
    m_text = text;
    // The 16 px leave 8 at each side of the centred text: a text 70 wide gives a box of 86.
    const int width = QFontMetrics(look::font(12)).horizontalAdvance(text) + 16;
    resize(width, AudioPlayerSlider::kBubbleHeight);
    update();
  }
  QString text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::kPanelBubble);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setPen(look::kText);
    painter.setFont(look::font(12));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
};

}  // namespace internal

namespace {
QString timeText(double seconds) {
  // The cast drops the fraction, so 100.9 seconds read as 100.
  return QString::fromStdString(CommonUtil::formatDuration(static_cast<std::int64_t>(seconds)));
}
}  // namespace

AudioPlayerSlider::AudioPlayerSlider(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerSlider");
  setFixedHeight(progress_bar_geometry::kHeight);
  setCursor(Qt::PointingHandCursor);
  m_vm = store().state().audio;
  m_bar = new CloudPlayerProgressSliderBar({}, this);
  // The bar covers this whole widget and so gets the moves itself. Tracking makes Qt send them
  // with no button held, and the filter passes them on to the hover code.
  m_bar->setMouseTracking(true);
  m_bar->installEventFilter(this);
  rebuild();
  m_subscription = store().container().subscribe([this](const AppState& state) {
    m_vm = state.audio;
    rebuild();
  });
}

AudioPlayerSlider::~AudioPlayerSlider() {
  // The bubble is a child of the window, so it would outlive this slider. If the window has
  // already deleted it, the QPointer is null and the delete does nothing.
  delete m_bubble;
}

QWidget* AudioPlayerSlider::bubble() const {
  return m_bubble;
}

QString AudioPlayerSlider::bubbleText() const {
  return m_bubbleTime + " / " + timeText(m_vm.duration);
}

// With max 214, -0.4 gives 0, 213.6 gives 214, and 0.6 rounds to 1 and so stays 0.6.
double AudioPlayerSlider::boundary(double left, double max) {
  const double rounded = std::round(left);
  if (rounded <= 0) return 0;
  if (rounded >= max) return max;
  return left;
}

void AudioPlayerSlider::rebuild() {
  CloudPlayerProgressSliderBar::Config config;
  config.value = m_vm.playPos;
  config.max = m_vm.duration;
  config.isBuffering = m_vm.playState == PlayState::buffering;
  config.progressStyle = {3.0, 6.0};
  config.onChangeStart = [](double) {};
  config.onChanged = [this](double value) { handleChanged(value); };
  config.onChangeEnd = [this](double value) { handleChangedEnd(value); };
  m_bar->setConfig(std::move(config));
  // The bubble's text contains the duration, so a new state must refresh it as well.
  placeBubble();
}

void AudioPlayerSlider::handleChanged(double value) {
  const double w = width();
  const double share = m_vm.duration != 0 ? value / m_vm.duration * 100 : 0;
  // Centres the bubble on the dragged point. At 50 of 200 seconds on a bar 300 wide, share is 25
  // and left is 75 - 43 = 32. A duration of 0 gives share 0 and left -43, which boundary() turns
  // into 0.
  const double left = share * w / 100 - kBubbleWidth / 2.0;
  audioManager().seekTo(static_cast<int>(std::trunc(value)), true);
  m_bubbleShown = true;
  m_bubbleLeft = boundary(left, w - kBubbleWidth);
  m_bubbleTime = timeText(value);
  placeBubble();
}

void AudioPlayerSlider::handleChangedEnd(double value) {
  // The flag is true for the steps of a drag and false here, at its end.
  audioManager().seekTo(static_cast<int>(std::trunc(value)), false);
}

void AudioPlayerSlider::handleHoverTime(QPointF windowPosition) {
  // Valid only while the bar starts at kWindowLeft in its window. Window x 322 gives x 150; on a
  // bar 300 wide and a track of 200 seconds that is second 100, with the bubble at 150 - 43 = 107.
  const double x = windowPosition.x() - kWindowLeft;
  const double w = std::round(width());
  m_bubbleTime = timeText(w > 0 ? std::trunc(m_vm.duration * x / w) : 0);
  m_bubbleLeft = boundary(x - kBubbleWidth / 2.0, width() - kBubbleWidth);
  placeBubble();
}

// The bubble lives in the window, above the bar's area.
void AudioPlayerSlider::placeBubble() {
  if (!m_bubble) {
    // Until the slider is put into a window, window() is the slider itself. The bubble then waits
    // for a later call.
    if (!window() || window() == this) return;
    m_bubble = new internal::TimeBubble(window());
  }
  m_bubble->setText(bubbleText());
  const QPoint origin = mapTo(window(), QPoint(0, 0));
  // The bubble's bottom edge lies kBubbleAbove over the bar's bottom edge: a bar at y 400 and 20
  // high puts the top at 400 + 20 - 22 - 26 = 372.
  m_bubble->move(origin.x() + static_cast<int>(std::lround(m_bubbleLeft)),
                 origin.y() + height() - kBubbleAbove - kBubbleHeight);
  m_bubble->setVisible(m_bubbleShown);
  m_bubble->raise();
}

bool AudioPlayerSlider::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_bar && event->type() == QEvent::MouseMove) {
    auto* move = static_cast<QMouseEvent*>(event);
    // Moves with a button held are left to the drag path, which sets the bubble from the slider's
    // value. The event goes on to the bar in either case.
    if (move->buttons() == Qt::NoButton) handleHoverTime(m_bar->mapTo(window(), move->position()));
  }
  return QWidget::eventFilter(watched, event);
}

void AudioPlayerSlider::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_bubbleShown = true;
  placeBubble();
}

void AudioPlayerSlider::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_bubbleShown = false;
  placeBubble();
}

void AudioPlayerSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_bar->setGeometry(rect());
  placeBubble();
}

}  // namespace vorna
