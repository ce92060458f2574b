#include "vorna_video_paly/component/icon_button.h"

#include <QMouseEvent>

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {
IconButton::IconButton(int boxSize, int iconSize, QString icon, std::optional<QColor> tint,
                       std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_iconSize(iconSize), m_tint(tint), m_onTap(std::move(onTap)) {
  setFixedSize(boxSize, boxSize);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(look::tooltipStyle());
  setIcon(icon);
}

void IconButton::setIcon(const QString& icon) {
  if (icon == m_icon && m_image) return;
  m_icon = icon;
  delete m_image;
  m_image = new ImageWidget(m_iconSize, m_iconSize, icon, m_tint, this);
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  const int inset = (width() - m_iconSize) / 2;
  m_image->setGeometry(inset, inset, m_iconSize, m_iconSize);
  m_image->show();
}

void IconButton::mousePressEvent(QMouseEvent* event) {
  // The press stays with the button, so that the layer below does not take
  // it as the start of a drag.
  event->accept();
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      m_onTap) {
    m_onTap();
  }
}

}  // namespace vorna
