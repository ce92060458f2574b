/*
 * Opens the viewer as a dialog route and waits in a coroutine until that route ends. Two
 * function-local static QPointers hold the shared state: the recorded context, which gives the
 * navigator, and the open dialog, which the route's builder fills in and which blocks a second
 * viewer while it is set.
 */
#include "vorna_video_paly/component/image_preview_helper.h"

#include <QPointer>
#include <algorithm>
#include <memory>

#include "tulo/ui/navigator.h"
#include "vorna_video_paly/component/image_preview_dialog.h"

namespace vorna {
namespace {

QPointer<QWidget>& recordedContext() {
  static QPointer<QWidget> held;
  return held;
}

// The open viewer's page; null while none is open (also when its navigator
// went away with the window).
QPointer<QWidget>& openDialog() {
  static QPointer<QWidget> held;
  return held;
}

}  // namespace

QCoro::Task<> ImagePreviewHelper::show(std::vector<ImagePreviewItem> items, int index,
                                       ImagePreviewOptions options) {
  if (isImagePreviewHelperShowing() || items.empty()) co_return;
  QWidget* context = recordedContext();
  auto* navigator = context ? tulo::ui::Navigator::of(context) : nullptr;
  if (!navigator) co_return;
  // Read before the list is moved into the builder, and valid only because an empty list has
  // already returned. With 3 items, index 7 becomes 2 and -1 becomes 0.
  const int first = std::clamp(index, 0, static_cast<int>(items.size()) - 1);
  auto route = std::make_shared<tulo::ui::Route>(
      std::nullopt, tulo::ui::Route::kDialogRoute,
      [items = std::move(items), first, options = std::move(options)]() -> QWidget* {
        auto* dialog = new internal::ImagePreviewDialog(items, first, options);
        openDialog() = dialog;
        return dialog;
      });
  // Named task: g++ 12 destroys temporaries of a co_await expression twice.
  auto showing = navigator->push(route);
  const QPointer<QWidget> mine = openDialog();
  co_await std::move(showing);
  // Clears the entry only if it still names this call's dialog, so a viewer opened since then
  // stays recorded.
  if (openDialog() == mine) openDialog() = nullptr;
}

void ImagePreviewHelper::recordContext(QWidget* context) {
  recordedContext() = context;
}

QWidget* ImagePreviewHelper::context() {
  return recordedContext();
}

bool ImagePreviewHelper::isImagePreviewHelperShowing() {
  return !openDialog().isNull();
}

}  // namespace vorna
