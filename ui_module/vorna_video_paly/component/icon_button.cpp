/*
 * Fills a fixed square button with one centred image child, which is replaced when the icon
 * changes.
 */
#include "vorna_video_paly/component/icon_button.h"

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {
IconButton::IconButton(int boxSize, int iconSize, QString icon, std::optional<QColor> tint,
                       std::function<void()> onTap, QWidget* parent)
    : TapButton(std::move(onTap), parent), m_iconSize(iconSize), m_tint(tint) {
  // Must come before setIcon, which reads width() to centre the image: a box of 40 with an icon of
  // 24 gets an inset of 8.
  setFixedSize(boxSize, boxSize);
  setStyleSheet(look::tooltipStyle());
  setIcon(icon);
}

void IconButton::setIcon(const QString& icon) {
  if (icon == m_icon && m_image) return;
  m_icon = icon;
  delete m_image;
  m_image = new ImageWidget(m_iconSize, m_iconSize, icon, m_tint, this);
  // Lets clicks fall through to the button itself.
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  const int inset = (width() - m_iconSize) / 2;
  m_image->setGeometry(inset, inset, m_iconSize, m_iconSize);
  m_image->show();
}

}  // namespace vorna
