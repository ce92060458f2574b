/*
 * Draws a row of two round buttons that report "back to top" and "back to the playing position"
 * through one callback, each with a label bubble shown while the pointer is over it. Enter, leave
 * and hide events all go through setHovered, which creates, places, shows or hides the bubble and
 * repaints the button. The bubble is a child of a separate layer widget rather than of the button,
 * so the button has to position, hide and delete it itself.
 */
#include "vorna_video_paly/biz/ai/ai_summary_float_panel.h"

#include <QEnterEvent>
#include <QPainter>
#include <cmath>

#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

constexpr char kBackTop[] = "回到顶部";
constexpr char kBackPlay[] = "返回播放位置";
const QColor kButtonColor = look::kButtonFloat;
const QColor kButtonHover = look::kButtonFloatHover;
const QColor kBubbleColor = look::kPanelBubbleDark;

// bubbleRect measures the label with the same kLabelSize and with kLabelWeight. A change of font
// here has to be matched there, or the bubble's width no longer fits its text.
QFont labelFont() {
  return look::font(static_cast<int>(AiSummaryFloatButton::kLabelSize), QFont::Medium);
}

// The label bubble: a dark rounded box with the label centred in it. It
// takes no pointer input, so it never steals the hover of the button.
class FloatBubble : public QWidget {
 public:
  FloatBubble(QString label, QWidget* parent) : QWidget(parent), m_label(std::move(label)) {
    setObjectName("AiSummaryFloatBubble");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBubbleColor);
    painter.drawRoundedRect(rect(), 4, 4);
    painter.setFont(labelFont());
    painter.setPen(look::kText);
    painter.drawText(rect(), Qt::AlignCenter, m_label);
  }

 private:
  QString m_label;
};

}  // namespace

AiSummaryFloatButton::AiSummaryFloatButton(std::function<void()> action, QString icon,
                                           QString label, QWidget* bubbleLayer, QWidget* parent)
    : TapButton(std::move(action), parent),
      m_label(std::move(label)),
      m_bubbleLayer(bubbleLayer),
      m_icon(new ImageWidget(kIconSize, kIconSize, std::move(icon), look::kText, this)) {
  setObjectName("AiSummaryFloatButton");
  setAccessibleName(m_label);
  setFixedSize(kSize, kSize);
  // The icon covers the middle of the button, so it lets the mouse through for clicks to reach the
  // button beneath.
  m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_icon->setGeometry((kSize - kIconSize) / 2, (kSize - kIconSize) / 2, kIconSize, kIconSize);
}

AiSummaryFloatButton::~AiSummaryFloatButton() {
  // Qt deletes children with their parent, but the bubble's parent is the layer, so it would
  // outlive the button without this. Deleting null is harmless when no hover ever created one.
  delete m_bubble.data();
}

// Null before the first hover and also while the bubble exists but is hidden.
QWidget* AiSummaryFloatButton::bubble() const {
  return m_bubble && m_bubble->isVisible() ? m_bubble.data() : nullptr;
}

// In the button's own coordinates, centred horizontally and starting kBubbleRise above its top
// edge. The width is rounded up so the text is not cut. For example, a label 71.2 wide gets 72,
// and on a button 40 wide it would start at x = -16, sticking out equally on both sides.
QRect AiSummaryFloatButton::bubbleRect() const {
  const double w = CommonUtil::getTextWidth(m_label.toStdString(), kLabelSize, kLabelWeight).width;
  const int width = static_cast<int>(std::ceil(w));
  return QRect(static_cast<int>(std::lround((kSize - width) / 2.0)), -kBubbleRise, width,
               kBubbleHeight);
}

void AiSummaryFloatButton::placeBubble() {
  if (!m_bubble) return;
  QWidget* layer = m_bubble->parentWidget();
  const QRect local = bubbleRect();
  // mapTo needs the layer to be an ancestor of the button. Only the corner is mapped, since the
  // size is the same in both coordinate systems.
  m_bubble->setGeometry(QRect(mapTo(layer, local.topLeft()), local.size()));
  m_bubble->raise();
}

void AiSummaryFloatButton::setHovered(bool hovered) {
  // Lets the leave and hide handlers both report false without doing the work twice.
  if (m_hovered == hovered) return;
  m_hovered = hovered;
  if (hovered) {
    // Without a layer the bubble goes into the button's top-level window. The choice counts only
    // when the bubble is created; later hovers reuse it where it is.
    QWidget* layer = m_bubbleLayer ? m_bubbleLayer.data() : window();
    if (!m_bubble) m_bubble = new FloatBubble(m_label, layer);
    placeBubble();
    m_bubble->show();
  } else if (m_bubble) {
    m_bubble->hide();
  }
  // The fill colour depends on m_hovered, so the button itself has to be repainted too.
  update();
}

void AiSummaryFloatButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_hovered ? kButtonHover : kButtonColor);
  painter.drawEllipse(rect());
}

void AiSummaryFloatButton::enterEvent(QEnterEvent* event) {
  TapButton::enterEvent(event);
  setHovered(true);
}

void AiSummaryFloatButton::leaveEvent(QEvent* event) {
  TapButton::leaveEvent(event);
  setHovered(false);
}

// Keeps an existing bubble aligned when the button moves within its parent; before the first hover
// there is nothing to place.
void AiSummaryFloatButton::moveEvent(QMoveEvent* event) {
  TapButton::moveEvent(event);
  placeBubble();
}

void AiSummaryFloatButton::hideEvent(QHideEvent* event) {
  TapButton::hideEvent(event);
  // Hiding the button does not by itself hide a bubble that belongs to another widget, so the
  // hover state is cleared here.
  setHovered(false);
}

// Each button's lambda holds its own copy of onEvent, so the callback lives as long as the buttons
// do.
AiSummaryFloatPanel::AiSummaryFloatPanel(std::function<void(DocFloatEvent)> onEvent,
                                         QWidget* bubbleLayer, QWidget* parent)
    : QWidget(parent),
      m_backTop(new AiSummaryFloatButton([onEvent] { onEvent(DocFloatEvent::backTop); },
                                         ai_views::kAssets + "video_player_panel_backtop.svg",
                                         QString::fromUtf8(kBackTop), bubbleLayer, this)),
      m_backPlay(new AiSummaryFloatButton([onEvent] { onEvent(DocFloatEvent::backPlay); },
                                          ai_views::kAssets + "ai_summary_float_play.svg",
                                          QString::fromUtf8(kBackPlay), bubbleLayer, this)) {
  setObjectName("AiSummaryFloatPanel");
  const int size = AiSummaryFloatButton::kSize;
  m_backTop->move(0, 0);
  m_backPlay->move(size + kGap, 0);
  // Two buttons and the gap between them: a size of 40 and a gap of 8 would give 88 by 40, with
  // the second button at x = 48.
  setFixedSize(2 * size + kGap, size);
}

}  // namespace vorna
