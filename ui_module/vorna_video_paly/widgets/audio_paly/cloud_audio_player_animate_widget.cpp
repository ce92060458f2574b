/*
 * Draws the record player and decides whether the audio counts as playing. Store notifications
 * pass through audioPlayingFlag() to follow(), which steers two animations: one swings the
 * tonearm, the other turns the record and restarts itself after each full turn. Their ticks only
 * ask for a repaint, and paintEvent() reads both positions afresh, so no angle is stored in the
 * widget.
 */
#include "vorna_video_paly/widgets/audio_paly/cloud_audio_player_animate_widget.h"

#include <QPainter>
#include <QPainterPath>
#include <numbers>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"
#include "vorna_video_paly/widgets/audio_paly/audio_playing.h"

namespace vorna {
namespace {

// This is the side of the record image; audio_style::kRecordSize, 140, is the side of the card
// around it. The qualified name matters wherever both are used.
constexpr int kRecordSize = 116;
constexpr QSize kLeverSize{47, 160};
constexpr int kLeverRight = 10;
constexpr int kCloudSize = 20;
constexpr int kCloudInset = 4;
constexpr double kCardRadius = 8;

// The point of a box given in alignment coordinates (−1 to 1 on each axis).
QPointF aligned(QSizeF box, double x, double y) {
  // For a 47 × 160 box, (0.9, -0.8) is the point (44.65, 16): -1 is the left or top edge, 0 the
  // middle and 1 the right or bottom edge.
  return {(x + 1) / 2 * box.width(), (y + 1) / 2 * box.height()};
}

// Moves the pivot to the origin, turns, and moves it back, so the pivot itself stays in place.
// QPainter::rotate() takes degrees, hence the conversion from radians. The turn adds to the
// painter's current transform, so callers save and restore around it.
void rotateAbout(QPainter& painter, QPointF pivot, double radians) {
  painter.translate(pivot);
  painter.rotate(radians * 180 / std::numbers::pi);
  painter.translate(-pivot);
}

}  // namespace

bool audioPlayingFlag(const AudioState& audio) {
  switch (audio.playState) {
    case PlayState::playing:
      return true;
    case PlayState::pause:
    case PlayState::stop:
      return false;
    // States other than the three above do not say whether sound is running, so the player is
    // asked directly.
    default:
      return playerReadings().isPlaying();
  }
}

CloudAudioPlayerAnimateWidget::CloudAudioPlayerAnimateWidget(QWidget* parent)
    : QWidget(parent),
      m_background(audio_style::image("audio_play_box_bg.png")),
      m_record(audio_style::image("audio_play_box.png")),
      m_lever(audio_style::image("audio_play_box_lever.png")),
      m_cloud(audio_style::image("audio_player_Cloud.png")) {
  setObjectName("CloudAudioPlayerAnimateWidget");
  setFixedSize(sizeHint());
  const auto redraw = [this] { update(); };
  m_boxAnimation = std::make_unique<EngineAnimation>(
      kBoxDuration, redraw, [this](EngineAnimation::Status status) {
        // Only a finished turn restarts the loop. Value 1 is a full turn and looks the same as 0,
        // so the jump back in reset() cannot be seen.
        if (status != EngineAnimation::Status::completed) return;
        m_boxAnimation->reset();
        m_boxAnimation->forward();
      });
  m_leverAnimation = std::make_unique<EngineAnimation>(
      kLeverDuration, redraw, [this](EngineAnimation::Status status) {
        if (status == EngineAnimation::Status::completed) m_boxAnimation->forward();
      });
  m_leverAnimation->forward();
  m_boxAnimation->forward();
  // Both animations exist by now, which follow() needs as it dereferences them.
  m_subscription = store().container().subscribe(
      [this](const AppState& state) { follow(audioPlayingFlag(state.audio)); });
}

// Defined here because the header only forward-declares EngineAnimation, and unique_ptr needs the
// complete type to delete it.
CloudAudioPlayerAnimateWidget::~CloudAudioPlayerAnimateWidget() = default;

QSize CloudAudioPlayerAnimateWidget::sizeHint() const {
  // 140 + 16 = 156 px on both axes: the card plus the gap at its right, and the card plus the
  // tonearm's overhang above it.
  return {audio_style::kRecordSize + kRightGap, audio_style::kRecordSize + kLeverOverhang};
}

double CloudAudioPlayerAnimateWidget::leverValue() const {
  return m_leverAnimation->value();
}
double CloudAudioPlayerAnimateWidget::boxValue() const {
  return m_boxAnimation->value();
}
bool CloudAudioPlayerAnimateWidget::boxRunning() const {
  return m_boxAnimation->isAnimating();
}

// May be called repeatedly with the same value, so each animation is started only if it is not
// already heading for or resting at the wanted end. The tonearm swings back on a pause, but the
// record just stops.
void CloudAudioPlayerAnimateWidget::follow(bool playing) {
  if (playing) {
    if (m_leverAnimation->status() != EngineAnimation::Status::forward &&
        m_leverAnimation->status() != EngineAnimation::Status::completed)
      m_leverAnimation->forward();
    if (!m_boxAnimation->isAnimating()) m_boxAnimation->forward();
  } else {
    if (m_leverAnimation->status() != EngineAnimation::Status::reverse &&
        m_leverAnimation->status() != EngineAnimation::Status::dismissed)
      m_leverAnimation->reverse();
    m_boxAnimation->stop();
  }
  update();
}

void CloudAudioPlayerAnimateWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  // With the half-pixel inset the card is 139 × 139 at (0.5, 16.5), so its 1 px border falls on
  // whole pixels and its centre is (70, 86).
  const QRectF card(0.5, kLeverOverhang + 0.5, audio_style::kRecordSize - 1,
                    audio_style::kRecordSize - 1);

  // The card: the background image, cover, with rounded corners and a thin
  // border.
  QPainterPath shape;
  shape.addRoundedRect(card, kCardRadius, kCardRadius);
  painter.save();
  painter.setClipPath(shape);
  painter.drawImage(card, m_background);
  // The clip is dropped before the border is drawn, as it would cut away the outer half of the
  // line.
  painter.restore();
  painter.setPen(QPen(audio_style::kBorder, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);

  // The record, turned about its centre.
  const QPointF centre = card.center();
  painter.save();
  rotateAbout(painter, centre, boxValue() * 2 * std::numbers::pi);
  painter.drawImage(QRectF(centre.x() - kRecordSize / 2.0, centre.y() - kRecordSize / 2.0,
                           kRecordSize, kRecordSize),
                    m_record);
  painter.restore();

  // The tonearm: a fixed turn about its pivot, then the swing.
  const QRectF lever(audio_style::kRecordSize - kLeverRight - kLeverSize.width(), 0,
                     kLeverSize.width(), kLeverSize.height());
  painter.save();
  painter.translate(lever.topLeft());
  // The two turns have different pivots, (44.65, 16) and (37.6, 22.4), so they cannot be merged
  // into one angle. The swing adds up to 0.05 turn, or 18 degrees clockwise, to a rest of about
  // -19.8 degrees.
  rotateAbout(painter, aligned(lever.size(), 0.9, -0.8), kLeverRest);
  rotateAbout(painter, aligned(lever.size(), 0.6, -0.72),
              leverValue() * kLeverTurn * 2 * std::numbers::pi);
  painter.drawImage(QRectF(QPointF(0, 0), lever.size()), m_lever);
  painter.restore();

  // The cloud badge at the bottom left.
  painter.drawImage(
      QRectF(kCloudInset, card.bottom() - kCloudInset - kCloudSize, kCloudSize, kCloudSize),
      m_cloud);
}

}  // namespace vorna
