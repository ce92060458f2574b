/*
 * Builds the clickable pieces of the audio screen on top of TapButton. The icon button stores its
 * current colours and swaps them on enter and leave, while the text frame works its colours out
 * anew at each paint from hovered() and its active flag. Both give TapButton an empty action at
 * first, then a lambda that looks up the action in their own config at the click. The setters for
 * icon, text and flags return early on an unchanged value, so a caller may repeat them on each
 * state change without a repaint.
 */
#include "vorna_video_paly/widgets/audio_paly/audio_player_hover.h"

#include <QPainter>

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"

namespace vorna {

AudioPlayerHoverIcon::AudioPlayerHoverIcon(Config config, QWidget* parent)
    : TapButton({}, parent), m_config(std::move(config)) {
  // The action as it stands at the click: a rebuild may give another.
  setOnTap([this] {
    // The copy keeps the callable alive while it runs, whatever it does to this button; an empty
    // action is skipped.
    if (auto action = m_config.onTap) action();
  });
  setFixedSize(m_config.box);
  setAttribute(Qt::WA_Hover);
  m_image = new ImageWidget(m_config.iconSize.width(), m_config.iconSize.height(), m_config.icon,
                            m_config.normal, this);
  // Lets mouse events land on the button itself and not on the image that covers its middle.
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Centres the icon: a box 32 wide with an icon 20 wide puts it at (32 - 20) / 2 = 6.
  m_image->move((m_config.box.width() - m_config.iconSize.width()) / 2,
                (m_config.box.height() - m_config.iconSize.height()) / 2);
  show(m_config.disabled ? audio_style::kVeryPaleGrey : m_config.normal, m_config.background);
}

// Hides QWidget::show() inside this class and has nothing to do with visibility. It keeps both
// colours because paintEvent() and setIcon() need them later.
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
  // The new image starts in m_iconColor, not in the normal colour, so a hover or disabled tint
  // survives the change of icon.
  m_image = new ImageWidget(m_config.iconSize.width(), m_config.iconSize.height(), icon,
                            m_iconColor, this);
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_image->move((m_config.box.width() - m_config.iconSize.width()) / 2,
                (m_config.box.height() - m_config.iconSize.height()) / 2);
  // A child added to a parent that is already visible stays hidden until it is shown; the
  // constructor's image appears together with its parent.
  m_image->show();
}

void AudioPlayerHoverIcon::setDisabled(bool disabled) {
  if (disabled == m_config.disabled) return;
  m_config.disabled = disabled;
  show(disabled ? audio_style::kVeryPaleGrey : m_config.normal, m_decorationColor);
}

void AudioPlayerHoverIcon::enterEvent(QEnterEvent* event) {
  TapButton::enterEvent(event);
  if (m_config.disabled) return;
  // A button configured without a background gets none under the pointer either.
  show(m_config.hover,
       m_config.background ? std::optional<QColor>(audio_style::kPaleBlue) : std::nullopt);
}

void AudioPlayerHoverIcon::leaveEvent(QEvent* event) {
  TapButton::leaveEvent(event);
  if (m_config.disabled) return;
  show(m_config.normal, m_config.background);
}

void AudioPlayerHoverIcon::paintEvent(QPaintEvent*) {
  if (!m_decorationColor) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(*m_decorationColor);
  // The background is the largest centred square: a widget of 40 x 32 gives side 32 at x 4, y 0.
  const int side = std::min(width(), height());
  const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  painter.drawRoundedRect(box, 8, 8);
}

AudioPlayerHover::AudioPlayerHover(Config config, QWidget* parent)
    : TapButton({}, parent), m_config(std::move(config)) {
  setOnTap([this] {
    if (auto action = m_config.onPressed) action();
  });
  setShownText(m_config.text);
  // The colours are chosen in paintEvent(), so the frame needs a repaint on enter and leave, which
  // this attribute asks of Qt.
  setAttribute(Qt::WA_Hover);
}

void AudioPlayerHover::setText(const QString& text) {
  if (text == m_config.text) return;
  m_config.text = text;
  setShownText(text);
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
  // Being active wins over the pointer here, whereas for the text either one gives the accent
  // colour.
  return hovered() && !m_config.active ? m_config.hoverBackground : m_config.background;
}

QColor AudioPlayerHover::foregroundColor() const {
  return hovered() || m_config.active ? audio_style::kAccent : audio_style::kGrey;
}

void AudioPlayerHover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(backgroundColor());
  painter.drawRoundedRect(QRectF(rect()), m_config.radius, m_config.radius);
  // A frame that holds a child has no text and paints just its background.
  if (m_config.text.isEmpty()) return;
  painter.setFont(look::font(12));
  painter.setPen(foregroundColor());
  painter.drawText(rect(), Qt::AlignCenter, m_config.text);
}

AudioPlayerImageButton::AudioPlayerImageButton(const char* name, int size, QString source,
                                               QColor tint, std::function<void()> action,
                                               QWidget* parent)
    : TapButton(std::move(action), parent) {
  setObjectName(name);
  setFixedSize(size, size);
  // As large as the button, so it needs no placing.
  auto* image = new ImageWidget(size, size, std::move(source), tint, this);
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace vorna
