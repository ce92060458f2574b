/*
 * Paints the parts of a menu: a bordered box, text and icon buttons, and a divider. MenuButton's
 * setters request a repaint only when the value changes, and its paintEvent asks background() for
 * the fill before drawing the icon and label. MenuIconButton reuses that background with an empty
 * label and lays an image widget over it.
 */
#include "vorna_video_paly/component/menu_parts.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QWheelEvent>

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {
namespace {

constexpr double kMenuBorderWidth = 0.5;
const QColor kMenuBorder = look::kVeilPressed;
const QColor kDivider = look::kMenuDivider;
constexpr int kIconSize = 16;

}  // namespace

MenuBox::MenuBox(QColor background, double radius, QWidget* parent)
    : QWidget(parent), m_background(background), m_radius(radius) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void MenuBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double inset = kMenuBorderWidth / 2;
  // The pen is centred on the path, so moving the path in by 0.25 keeps the whole 0.5 px border
  // inside the widget. The corner radius shrinks by the same amount to keep the outer curve at
  // m_radius.
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  painter.setPen(QPen(kMenuBorder, kMenuBorderWidth));
  painter.setBrush(m_background);
  painter.drawRoundedRect(box, m_radius - inset, m_radius - inset);
}

MenuButton::MenuButton(QString text, Look look, std::function<void()> onClick, QWidget* parent)
    : TapButton(std::move(onClick), parent), m_text(std::move(text)), m_look(std::move(look)) {
  // The painted text is also the button's name for assistive tools.
  setShownText(m_text);
  setAttribute(Qt::WA_Hover);
  // Reads m_look because the parameter has been moved from. That parameter does not hide the
  // namespace, since lookup before :: ignores variables.
  setFont(look::font(m_look.fontPx));
}

void MenuButton::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  setShownText(m_text);
  update();
}

void MenuButton::setSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  update();
}

QColor MenuButton::background() const {
  if (m_selected && m_look.selectedBackground) return *m_look.selectedBackground;
  // A selected button gets no hover highlight, even when it has no selected background and ends up
  // transparent.
  if (hovered() && m_look.hoverHighlight && !m_selected) return kHighlight;
  return Qt::transparent;
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = background();
  if (fill.alpha() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), m_look.radius, m_look.radius);
  }
  QRect text = rect();
  // Only left-aligned labels are inset; a centred one is laid out over the full width.
  if (m_look.alignment & Qt::AlignLeft) text.setLeft(m_look.inset);
  if (!m_look.trailingIcon.isEmpty()) {
    const QRect icon(width() - m_look.inset - kIconSize, (height() - kIconSize) / 2, kIconSize,
                     kIconSize);
    if (m_look.trailingIcon.endsWith(".svg")) {
      QSvgRenderer(m_look.trailingIcon).render(&painter, icon);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(icon, QImage(m_look.trailingIcon));
    }
    // Ends the label 4 px before the icon: with a width of 120 and an inset of 8 the icon starts
    // at 96 and the label's right edge is 92.
    text.setRight(icon.left() - 4);
  }
  painter.setPen(look::kText);
  painter.drawText(text, static_cast<int>(m_look.alignment), m_text);
}

MenuIconButton::MenuIconButton(QString icon, std::function<void()> onClick, QWidget* parent)
    : MenuButton(QString(), Look{.radius = 6}, std::move(onClick), parent) {
  setFixedSize(kSize, kSize);
  setIcon(icon);
}

void MenuIconButton::setIcon(const QString& icon) {
  if (icon == m_icon) return;
  m_icon = icon;
  delete m_image;
  m_image = new ImageWidget(kSize, kSize, icon, look::kText, this);
  // Lets the pointer through the image, so clicks, hover and the wheel reach the button beneath.
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_image->setGeometry(0, 0, kSize, kSize);
  // A child added to a parent that is already visible stays hidden until it is shown.
  m_image->show();
}

void MenuIconButton::wheelEvent(QWheelEvent* event) {
  // Accepted before any check, so the wheel does not go on to the parent even when there is
  // nothing to report.
  event->accept();
  // Phase markers of touch-pad scrolling carry no movement.
  if (event->angleDelta().isNull() && event->pixelDelta().isNull()) return;
  if (onWheel) onWheel(event->angleDelta().y());
}

MenuDivider::MenuDivider(int width, QWidget* parent) : QWidget(parent) {
  setFixedSize(width, 1);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuDivider::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), kDivider);
}

}  // namespace vorna
