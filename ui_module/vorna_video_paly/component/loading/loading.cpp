/*
 * Draws a spinning ring with a caption and keeps both placed as the widget is resized. The
 * controller in LoadingState calls tick() on the ring, which builds a new painter value from the
 * owner's angle and config and asks for a repaint if it differs from the last one painted. Loading
 * owns the config and starts or stops the controller when visibility changes.
 */
#include "vorna_video_paly/component/loading/loading.h"

#include <QLabel>
#include <QPainter>
#include <numbers>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {
namespace {

// The caption's centre sits this share of the half-height below the centre.
constexpr double kCaptionDrop = 0.15;

}  // namespace

namespace internal {

void LoadingInsidePainter::paint(QPainter& painter, QSizeF size) const {
  const double d = std::min(size.width(), size.height());
  painter.setRenderHint(QPainter::Antialiasing);
  // The stroke is centred on the circle of diameter d - strokeWidth, so the
  // ring's outer edge fills the square (0, 0, d, d).
  const double inset = strokeWidth / 2;
  // With d = 40 and a stroke of 6 the square is (3, 3, 34, 34), and half the stroke reaches back
  // out to 0 and 40.
  const QRectF square(inset, inset, d - strokeWidth, d - strokeWidth);
  // drawArc takes sixteenths of a degree and counts them counter-clockwise, so the sign is
  // flipped: the default sweep of about 0.942 rad is 54 degrees and becomes -864.
  const auto degrees16 = [](double radians) {
    return static_cast<int>(std::lround(-radians * 180.0 / std::numbers::pi * 16));
  };
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(ringColour, strokeWidth, Qt::SolidLine, Qt::RoundCap));
  painter.drawEllipse(square);
  painter.setPen(QPen(arcColour, strokeWidth, Qt::SolidLine, Qt::RoundCap));
  // Angles grow clockwise from the positive x axis, as on screen.
  painter.drawArc(square, degrees16(startAngle), degrees16(sweepAngle));
}

bool LoadingInsidePainter::shouldRepaint(const LoadingInsidePainter& old) const {
  return startAngle != old.startAngle || sweepAngle != old.sweepAngle ||
         strokeWidth != old.strokeWidth || ringColour != old.ringColour;
}

// The rotation of one indicator, created with it.
class LoadingState {
 public:
  LoadingState(std::chrono::milliseconds period, std::function<void()> onTick)
      : _controller(period, std::move(onTick)) {}
  double _animation() const { return _controller.value(); }
  EngineAnimation _controller;
};

namespace {

class LoadingRing : public QWidget {
 public:
  LoadingRing(const Loading& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    setObjectName("LoadingRing");
    setAttribute(Qt::WA_TranslucentBackground);
  }
  void tick() {
    LoadingInsidePainter next = painter();
    // m_last changes only in paintEvent, so ticks that arrive before the repaint still compare
    // with what was last drawn.
    if (next.shouldRepaint(m_last)) update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter canvas(this);
    m_last = painter();
    m_last.paint(canvas, size());
  }

 private:
  LoadingInsidePainter painter() const {
    LoadingInsidePainter p;
    p.startAngle = m_owner.startAngle();
    p.strokeWidth = m_owner.config().strokeWidth;
    p.arcColour = m_owner.config().foreground;
    p.ringColour = m_owner.config().background;
    return p;
  }
  const Loading& m_owner;
  LoadingInsidePainter m_last;
};

}  // namespace
}  // namespace internal

Loading::Loading(Config config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
  setObjectName("Loading");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* ring = new internal::LoadingRing(*this, this);
  m_ring = ring;
  auto* caption = new QLabel(m_config.text, this);
  caption->setObjectName("LoadingCaption");
  caption->setAlignment(Qt::AlignCenter);
  caption->setStyleSheet(look::textStyle(look::kText, 12));
  m_caption = caption;
  // The state is made after the ring because its callback captures it. As a member it is also
  // destroyed before the QWidget base deletes the child ring.
  m_state = std::make_unique<internal::LoadingState>(m_config.period, [ring] { ring->tick(); });
  setVisible(m_config.visible);
  if (m_config.visible) m_state->_controller.repeat();
}

Loading::~Loading() = default;

void Loading::setConfig(Config config) {
  // Read before the config is replaced. The controller is touched only when visibility changes, so
  // a new text or colour does not restart the rotation.
  const bool wasVisible = m_config.visible;
  m_config = std::move(config);
  static_cast<QLabel*>(m_caption)->setText(m_config.text);
  setVisible(m_config.visible);
  if (wasVisible && !m_config.visible) m_state->_controller.stop();
  if (!wasVisible && m_config.visible) m_state->_controller.repeat();
  relayout();
  m_ring->update();
}

bool Loading::isAnimating() const {
  return m_state->_controller.isAnimating();
}

double Loading::startAngle() const {
  // A controller value of 0.25 gives pi / 2, the bottom of the ring, since angles run clockwise.
  return m_state->_animation() * 2 * std::numbers::pi;
}

void Loading::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void Loading::relayout() {
  QRect ring(0, 0, kRingSize, kRingSize);
  ring.moveCenter(rect().center());
  m_ring->setGeometry(ring);
  const QSize text = m_caption->sizeHint();
  // For a height of 200 and a caption 16 high, 92 * 1.15 = 105.8 rounds to 106, which puts the
  // caption's centre 14 below the middle.
  const double top = (height() - text.height()) / 2.0 * (1 + kCaptionDrop);
  m_caption->setGeometry(0, static_cast<int>(std::lround(top)), width(), text.height());
}

}  // namespace vorna
