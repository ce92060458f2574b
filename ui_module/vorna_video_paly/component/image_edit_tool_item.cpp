#include "vorna_video_paly/component/image_edit_tool_item.h"

#include <QLabel>
#include <QPainter>

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {
namespace {

const QColor kBackground = look::kShadeStrong;
const QColor kBorder = look::kVeilActive;
const QColor kBorderHovered = look::kVeilEdgeHover;
constexpr int kTipGap = 4;

// The tool's own tip: white 12 px text on a dark box with 4 px corners.
QString tipStyle() {
  return QStringLiteral(
             "color: %1; background-color: %2; border-radius: 4px;"
             " padding: 4px 6px; font-size: 12px;")
      .arg(look::css(look::kText), look::css(look::kShadeCard));
}

}  // namespace

ImageEditToolItem::ImageEditToolItem(QString tooltip, QString icon, std::function<void()> onTap,
                                     QWidget* parent)
    : TapButton(std::move(onTap), parent), m_tooltip(std::move(tooltip)), m_icon(std::move(icon)) {
  setFixedSize(kSize, kSize);
  setAccessibleName(m_tooltip);
  m_image = new ImageWidget(kIconSize, kIconSize, m_icon, std::nullopt, this);
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  const int inset = (kSize - kIconSize) / 2;
  m_image->setGeometry(inset, inset, kIconSize, kIconSize);
}

ImageEditToolItem::~ImageEditToolItem() {
  delete m_tip;
}

QLabel* ImageEditToolItem::tooltipLabel() const {
  return m_tip;
}

void ImageEditToolItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(hovered() ? kBorderHovered : kBorder, 1));
  painter.setBrush(kBackground);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void ImageEditToolItem::enterEvent(QEnterEvent* event) {
  TapButton::enterEvent(event);
  showTip(true);
}

void ImageEditToolItem::leaveEvent(QEvent* event) {
  TapButton::leaveEvent(event);
  showTip(false);
}

void ImageEditToolItem::showTip(bool hovered) {
  // The old tip goes later, not here: Qt sends enter and leave events while
  // it walks the window's children (as the window hides), and the tip is
  // one of them.
  if (m_tip) {
    m_tip->hide();
    m_tip->deleteLater();
    m_tip = nullptr;
  }
  if (!hovered || m_tooltip.isEmpty()) return;
  // The label lives in the window, above everything, so that no parent
  // clips it; it is centred below the button.
  QWidget* host = window();
  m_tip = new QLabel(m_tooltip, host);
  m_tip->setObjectName("ImageEditToolItemTip");
  m_tip->setStyleSheet(tipStyle());
  m_tip->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_tip->adjustSize();
  const QPoint below = mapTo(host, QPoint(width() / 2, height() + kTipGap));
  m_tip->move(below.x() - m_tip->width() / 2, below.y());
  m_tip->show();
  m_tip->raise();
}

}  // namespace vorna
