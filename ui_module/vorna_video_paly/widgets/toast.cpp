/*
 * Shows a short message over the video screen and hides it again after a set time. A request goes
 * from the controller through the debounce to the registered widget, which stores the text,
 * repaints and starts its hide timer. The controller holds one widget at a time, the last one
 * created.
 */
#include "vorna_video_paly/widgets/toast.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

constexpr int kInnerSpace = 12;
const QColor kBoxColour = look::kPanelBubble;

}  // namespace

VnToastController& vnToast() {
  // Allocated once and not deleted, so widgets destroyed late during shutdown can still reach the
  // controller.
  static auto* instance = new VnToastController;
  return *instance;
}

void VnToastController::show() {
  CommonUtil::debounce([] {
    auto& controller = vnToast();
    // The widget is looked up when the debounced call runs, not when it was requested, so one that
    // has gone in between is skipped.
    if (auto* widget = controller.widget()) widget->toastShowTextStyle(kShowFor, kText);
  });
}

VnToastWidget::VnToastWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("VnToastWidget");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  vnToast().registerWidget(this);
}

VnToastWidget::~VnToastWidget() {
  // Only the registered widget clears the entry; an older one destroyed later must not unregister
  // its successor.
  if (vnToast().widget() == this) vnToast().registerWidget(nullptr);
}

void VnToastWidget::toastShowTextStyle(std::chrono::milliseconds duration, const QString& text) {
  // Without this an earlier message's timer could hide the new one too soon. A 3000 ms message
  // shown again after 2000 ms is hidden at 5000 ms.
  m_hideTimer.cancel();
  m_shown = true;
  m_text = text;
  update();
  m_hideTimer = tulo::Timer::singleShot(duration, [this] { _hide(); });
}

void VnToastWidget::_hide() {
  m_shown = false;
  m_text.clear();
  update();
}

void VnToastWidget::paintEvent(QPaintEvent*) {
  if (!m_shown) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFont font = look::font(14);
  painter.setFont(font);
  const QFontMetrics metrics(painter.font());
  const QSize textSize = metrics.size(Qt::TextSingleLine, m_text);
  // The padding is 12 px on each side, so a text of 100 × 20 gets a box of 124 × 44.
  QRect box(QPoint(0, 0), textSize + QSize(2 * kInnerSpace, 2 * kInnerSpace));
  box.moveCenter(rect().center());
  QPainterPath path;
  path.addRoundedRect(QRectF(box), 8, 8);
  painter.fillPath(path, kBoxColour);
  painter.setPen(look::kText);
  painter.drawText(box, Qt::AlignCenter, m_text);
}

}  // namespace vorna
