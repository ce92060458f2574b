/*
 * Keeps the last recorded context widget and a showing flag in function-local statics. The widget
 * is held through a QPointer, which does not own it, so context() gives null once the widget has
 * been destroyed.
 */
#include "vorna_video_paly/biz/common/image_preview_helper.h"

#include <QPointer>

namespace vorna {
namespace {

QPointer<QWidget>& recordedContext() {
  static QPointer<QWidget> held;
  return held;
}

bool& showing() {
  static bool held = false;
  return held;
}

}  // namespace

QCoro::Task<> ImagePreviewHelper::show(std::vector<ImagePreviewItem> items, int index,
                                       ImagePreviewOptions options) {
  (void)items;
  (void)index;
  (void)options;
  co_return;
}

void ImagePreviewHelper::recordContext(QWidget* context) {
  recordedContext() = context;
}

QWidget* ImagePreviewHelper::context() {
  return recordedContext();
}

bool ImagePreviewHelper::isImagePreviewHelperShowing() {
  return showing();
}

}  // namespace vorna
