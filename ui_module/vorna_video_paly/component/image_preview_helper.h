#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace vorna {

// One image of the full-window viewer: the full image (shown, copied and
// saved), an optional low-resolution version shown while the full one loads
// or after it failed, and the file name offered when saving.
struct ImagePreviewItem {
  QString url;
  std::optional<QString> previewUrl;
  QString name;

  // Whether a low-resolution version is given (absent or "" means none).
  bool hasPreview() const { return previewUrl && !previewUrl->isEmpty(); }
  bool operator==(const ImagePreviewItem&) const = default;
};

// Named options of ImagePreviewHelper::show.
struct ImagePreviewOptions {
  // A false flag hides that button of the function bar.
  bool enableCopy = true;
  bool enableDownload = true;
  // Run after the copy or the save was started.
  std::function<void()> onCopy;
  std::function<void()> onDownload;
  // Run once per load of the current item: true when its full image arrived,
  // false when it failed.
  std::function<void(const ImagePreviewItem& item, bool ok)> onLoadFinish;
};

// Opens the full-window image viewer as a dialog over the player window, in
// the display context the video screen records on each build. One viewer at
// a time. UI event loop only.
class ImagePreviewHelper {
 public:
  // Shows `items` starting at `index` and completes when the viewer closes.
  // Completes at once, doing nothing, while a viewer is open, before the
  // video screen recorded its context, or for an empty list.
  static QCoro::Task<> show(std::vector<ImagePreviewItem> items, int index,
                            ImagePreviewOptions options = {});
  // The video screen's display context, recorded on every build.
  static void recordContext(QWidget* context);
  static QWidget* context();
  static bool isImagePreviewHelperShowing();
};

}  // namespace vorna
