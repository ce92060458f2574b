/*
 * Builds and paints the views a toast is made of: a dark rounded row, a picture recoloured to one
 * tint and a pair of moving chevrons. The row puts its icon, message and button into a layout
 * once, in its constructor, and afterwards paints only the box behind them. Each icon view has a
 * fixed size, lets mouse events through to what lies below it and paints itself. The chevrons get
 * their brightness from a running animation that asks for a repaint as it advances and that
 * follows the show and hide events of the view.
 */
#include "vorna_video_paly/component/toast/strong_toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"

namespace vorna::internal {
namespace {

constexpr int kInnerSpace = 20;
constexpr int kIconMargin = 4;
constexpr int kIconGap = 8;
constexpr int kButtonGap = 18;
// A chevron of the back-to-play mark: from this opacity at rest up to full
// opacity when lit.
constexpr double kChevronRestAlpha = 0.35;
constexpr double kChevronLitAlpha = 0.65;
const QColor kBoxColour = look::kPanelBubble;

// The 16 px radius is half of kButtonHeight, which gives the button fully round ends; a change of
// one needs a change of the other.
QString buttonStyle() {
  return QStringLiteral(
             "QPushButton { color: %1; background: %2; border: none;"
             " border-radius: 16px; padding: 0 14px; font-size: 13px; }"
             "QPushButton:hover { background: %3; }")
      .arg(look::css(look::kText), look::css(look::kVeilPressed),
           look::css(look::kVeilStrongHover));
}

}  // namespace

StrongToast::StrongToast(const QString& message, const QString& iconPath, const QString& buttonText,
                         std::function<void()> onButtonTap, QWidget* iconView, QWidget* parent)
    : QWidget(parent) {
  setObjectName("StrongToast");
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kInnerSpace, 0, kInnerSpace, 0);
  // Gaps are added by hand next to the icon and the button, so that a toast without one of them
  // has no empty gap in its place.
  row->setSpacing(0);
  // A given view wins over `iconPath`; with neither, the row starts with the message.
  QWidget* icon = iconView;
  if (!icon && !iconPath.isEmpty()) {
    icon = new QWidget(this);
    // 24 + 2 * 4 = 32 px a side, the same square as SpeedAnimation, with the image 4 px in from
    // each edge.
    icon->setFixedSize(kIconSize + 2 * kIconMargin, kIconSize + 2 * kIconMargin);
    auto* image = new TintedImage(kIconSize, iconPath, look::kText, icon);
    image->move(kIconMargin, kIconMargin);
  }
  if (icon) {
    icon->setParent(this);
    // Changing a widget's parent hides it, so a view handed in from outside has to be shown again.
    icon->show();
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addSpacing(kIconGap);
  }
  auto* text = new QLabel(message, this);
  text->setObjectName("message");
  text->setStyleSheet(look::textStyle(look::kText, 14));
  row->addWidget(text, 0, Qt::AlignVCenter);
  if (!buttonText.isEmpty()) {
    row->addSpacing(kButtonGap);
    m_button = new QPushButton(buttonText, this);
    m_button->setFixedHeight(kButtonHeight);
    // A click must not move the keyboard focus away from the widget that has it.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setStyleSheet(buttonStyle());
    m_button->setCursor(Qt::PointingHandCursor);
    QObject::connect(m_button, &QPushButton::clicked, this, [action = std::move(onButtonTap)] {
      // Calling an empty std::function throws, and the button may come without an action.
      if (action) action();
    });
    row->addWidget(m_button, 0, Qt::AlignVCenter);
  }
}

void StrongToast::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(box, kBoxColour);
}

TintedImage::TintedImage(int size, QString source, QColor tint, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_tint(tint) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The first answer is kept for the life of the view, so a source that changes later is not looked
// at again here.
bool TintedImage::pictureLoaded() const {
  if (!m_loaded) m_loaded = sourceLoads(m_source);
  return *m_loaded;
}

// The picture is drawn into a transparent image of its own, because SourceIn works on everything
// already in its target: on the widget itself it would also recolour what was painted behind.
// There it replaces each pixel's colour by the tint and scales the tint by the pixel's alpha. The
// inner block ends the first painter before the image is drawn.
void TintedImage::paintEvent(QPaintEvent*) {
  QImage image(size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_source.endsWith(".svg", Qt::CaseInsensitive))
      QSvgRenderer(m_source).render(&painter, QRectF(rect()));
    else
      painter.drawImage(QRectF(rect()), QImage(m_source));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(rect(), m_tint);
  }
  QPainter(this).drawImage(0, 0, image);
}

struct SpeedAnimation::Animation {
  EngineAnimation turn;
};

SpeedAnimation::SpeedAnimation(bool back, QWidget* parent)
    : QWidget(parent),
      m_back(back),
      m_animation(std::make_unique<Animation>(
          Animation{EngineAnimation(std::chrono::milliseconds(1000), [this] { update(); })})) {
  setObjectName(back ? "BackAnimation" : "SpeedAnimation");
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Defined here, where Animation is a complete type, as the unique_ptr needs that to delete it.
SpeedAnimation::~SpeedAnimation() = default;

// The animation runs only while the view is on screen.
void SpeedAnimation::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_animation->turn.repeat();
}

void SpeedAnimation::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_animation->turn.stop();
}

void SpeedAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_back) {
    // Half a turn about a point 4 px left of the centre.
    const QPointF pivot(kSize / 2.0 - 4, kSize / 2.0);
    // The pivot is (12, 16), so a point (x, y) lands on (24 - x, 32 - y): (9, 9) goes to (15, 23).
    // The chevrons then point left, and the one lit first is the right one.
    painter.translate(pivot);
    painter.rotate(180);
    painter.translate(-pivot);
  }
  const double t = m_animation->turn.value();
  for (int i = 0; i < 2; ++i) {
    // Each chevron brightens in its half of the cycle.
    const double phase = t * 2 - i;
    // `lit` peaks at 1 in the middle of the chevron's half and is 0.5 at both ends and outside it,
    // so the brightness never jumps. At t = 0.25 the first chevron has phase 0.5 and opacity 0.35
    // + 0.65 = 1, while the second has phase -0.5 and opacity 0.35 + 0.325 = 0.675.
    const double lit = phase >= 0 && phase < 1 ? 1.0 - std::abs(phase - 0.5) : 0.5;
    QColor colour = look::kText;
    colour.setAlphaF(std::clamp(kChevronRestAlpha + kChevronLitAlpha * lit, 0.0, 1.0));
    QPen pen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const double x = 9 + i * 9;
    const QPointF points[] = {{x, 9}, {x + 7, 16}, {x, 23}};
    painter.drawPolyline(points, 3);
  }
}

}  // namespace vorna::internal
