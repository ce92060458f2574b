#include "vorna_video_paly/widgets/audio_paly/audio_player_hover.h"

#include <QMouseEvent>
#include <QPainter>

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"

namespace vorna {

AudioPlayerHoverIcon::AudioPlayerHoverIcon(Config config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
  setFixedSize(m_config.box);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  m_image = new ImageWidget(m_config.iconSize.width(), m_config.iconSize.height(), m_config.icon,
                            m_config.normal, this);
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_image->move((m_config.box.width() - m_config.iconSize.width()) / 2,
                (m_config.box.height() - m_config.iconSize.height()) / 2);
  show(m_config.disabled ? audio_style::kVeryPaleGrey : m_config.normal, m_config.background);
}

void AudioPlayerHoverIcon::show(QColor icon, std::optional<QColor> background) {
  m_iconColor = icon;
  m_decorationColor = background;
  m_image->setTint(icon);
  update();
}

void AudioPlayerHoverIcon::setIcon(const QString& icon) {
  if (icon == m_config.icon) return;
  m_config.icon = icon;
  delete m_image;
  m_image = new ImageWidget(m_config.iconSize.width(), m_config.iconSize.height(), icon,
                            m_iconColor, this);
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_image->move((m_config.box.width() - m_config.iconSize.width()) / 2,
                (m_config.box.height() - m_config.iconSize.height()) / 2);
  m_image->show();
}

void AudioPlayerHoverIcon::setDisabled(bool disabled) {
  if (disabled == m_config.disabled) return;
  m_config.disabled = disabled;
  show(disabled ? audio_style::kVeryPaleGrey : m_config.normal, m_decorationColor);
}

void AudioPlayerHoverIcon::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (m_config.disabled) return;
  show(m_config.hover,
       m_config.background ? std::optional<QColor>(audio_style::kPaleBlue) : std::nullopt);
}

void AudioPlayerHoverIcon::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (m_config.disabled) return;
  show(m_config.normal, m_config.background);
}

void AudioPlayerHoverIcon::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void AudioPlayerHoverIcon::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      m_config.onTap)
    m_config.onTap();
}

void AudioPlayerHoverIcon::paintEvent(QPaintEvent*) {
  if (!m_decorationColor) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(*m_decorationColor);
  const int side = std::min(width(), height());
  const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  painter.drawRoundedRect(box, 8, 8);
}

AudioPlayerHover::AudioPlayerHover(Config config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void AudioPlayerHover::setText(const QString& text) {
  if (text == m_config.text) return;
  m_config.text = text;
  update();
}

void AudioPlayerHover::setActive(bool active) {
  if (active == m_config.active) return;
  m_config.active = active;
  update();
}

void AudioPlayerHover::setBackgrounds(QColor hover, QColor normal) {
  m_config.hoverBackground = hover;
  m_config.background = normal;
  update();
}

QColor AudioPlayerHover::backgroundColor() const {
  return m_hovered && !m_config.active ? m_config.hoverBackground : m_config.background;
}

QColor AudioPlayerHover::foregroundColor() const {
  return m_hovered || m_config.active ? audio_style::kAccent : audio_style::kGrey;
}

void AudioPlayerHover::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_hovered = true;
  update();
}

void AudioPlayerHover::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovered = false;
  update();
}

void AudioPlayerHover::mousePressEvent(QMouseEvent* event) {
  event->accept();
  m_pressed = event->button() == Qt::LeftButton;
}

void AudioPlayerHover::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool click = m_pressed && rect().contains(event->position().toPoint());
  m_pressed = false;
  if (click && m_config.onPressed) m_config.onPressed();
}

void AudioPlayerHover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(backgroundColor());
  painter.drawRoundedRect(QRectF(rect()), m_config.radius, m_config.radius);
  if (m_config.text.isEmpty()) return;
  painter.setFont(look::font(12));
  painter.setPen(foregroundColor());
  painter.drawText(rect(), Qt::AlignCenter, m_config.text);
}

AudioPlayerImageButton::AudioPlayerImageButton(const char* name, int size, QString source,
                                               QColor tint, std::function<void()> action,
                                               QWidget* parent)
    : ImageWidget(size, size, std::move(source), tint, parent), m_action(std::move(action)) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
}

void AudioPlayerImageButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void AudioPlayerImageButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (rect().contains(event->position().toPoint()) && m_action) m_action();
}

}  // namespace vorna
