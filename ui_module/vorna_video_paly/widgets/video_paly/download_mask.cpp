/*
 * Lays a half-dark mask over the root overlay and suspends the caller until the mask is dismissed.
 * A left-button release on the mask and a kDownloadOnSelectPath event both lead to
 * MaskRun::close(), which removes the dialog and completes the awaited result; showPlayerMask()
 * then unsubscribes and calls onClose.
 */
#include "vorna_video_paly/widgets/video_paly/download_mask.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <memory>

#include "vexo_video_plugin/api/completer.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"

namespace vorna {
namespace {

// One showing of the mask: open until the first close.
struct MaskRun {
  bool open = true;
  QPointer<DeleteDialog> dialog;
  vexo::internal::Completer<bool> closed;

  void close() {
    if (!open) return;
    // Cleared before anything else, so a second close, from a tap and an event together, returns
    // early and the result is completed once.
    open = false;
    if (dialog) {
      // The tap that closes it may still be in the dialog's own handler.
      dialog->hide();
      dialog->deleteLater();
    }
    closed.complete(true);
  }
};

}  // namespace

DeleteDialog::DeleteDialog(QWidget* parent) : QWidget(parent) {
  setObjectName("DeleteDialog");
  if (parent) {
    setGeometry(parent->rect());
    // The filter lets the mask follow its parent's size, since no layout manages it.
    parent->installEventFilter(this);
  }
}

bool DeleteDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void DeleteDialog::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), look::kShadeHalf);
}

void DeleteDialog::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void DeleteDialog::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && onTap) onTap();
}

QCoro::Task<bool> showPlayerMask(QWidget* context, std::function<void()> onClose) {
  auto run = std::make_shared<MaskRun>();
  const std::string picked(event_names::kDownloadOnSelectPath);
  // The coroutine holds the only lasting owner of the run; the handlers keep weak references, so a
  // late call does nothing.
  const std::weak_ptr<MaskRun> weak = run;
  eventBus().on(picked, [weak](const std::any&) {
    if (auto alive = weak.lock()) alive->close();
  });
  // Without an overlay no mask appears, and only the event can end the wait.
  if (QWidget* overlay = rootOverlayOf(context)) {
    auto* dialog = new DeleteDialog(overlay);
    dialog->onTap = [weak] {
      if (auto alive = weak.lock()) alive->close();
    };
    run->dialog = dialog;
    dialog->show();
  }
  co_await run->closed;
  eventBus().off(picked);
  if (onClose) onClose();
  co_return true;
}

}  // namespace vorna
