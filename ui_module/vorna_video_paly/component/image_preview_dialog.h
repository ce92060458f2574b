#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <vector>

#include "vorna_video_paly/component/image_preview_helper.h"

namespace vorna::internal {

class PreviewPlaceholder;
class ZoomableImageView;

// The full-window image viewer, the page of the viewer's dialog route: a dark
// backdrop, the image area (W = width − 340 by H = height − 84, centred)
// showing the current item, the close icon and, once an image of this dialog
// was decoded, the function bar (zoom, stepping, copy, save). A tap that no
// button takes closes it, and so does Escape. UI event loop only.
class ImagePreviewDialog : public QWidget {
 public:
  enum class Phase { loading, decoded, failed };

  ImagePreviewDialog(std::vector<ImagePreviewItem> items, int index, ImagePreviewOptions options,
                     QWidget* parent = nullptr);
  ~ImagePreviewDialog() override;

  int currentIndex() const { return m_currentIndex; }
  const ImagePreviewItem& currentItem() const { return m_items[m_currentIndex]; }
  Phase phase() const { return m_phase; }
  // The decoded full image of the current item, or null.
  const QImage* imageInfo() const { return m_imageInfo.get(); }
  const QTransform& transform() const { return m_transform; }
  void setTransform(const QTransform& transform);

  void zoomIn();
  void zoomOut();
  // Each step is throttled under its own id.
  void switchToPre();
  void switchToNext();
  void copy();
  void download();
  // Pops the dialog's route.
  void closeDialog();

  // The function bar, absent until the first decode; the image area.
  QWidget* functionBar() const { return m_functionBar; }
  QWidget* imageArea() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  static QCoro::Task<> loadFull(QPointer<ImagePreviewDialog> self, int generation,
                                ImagePreviewItem item);
  static QCoro::Task<> loadPreview(QPointer<ImagePreviewDialog> self, int generation, QString url);

  void rebuildArea();
  void finishLoad(int generation, std::unique_ptr<QImage> decoded);
  void stepTo(int index);
  void buildFunctionBar();
  void relayout();

  std::vector<ImagePreviewItem> m_items;
  ImagePreviewOptions m_options;
  int m_currentIndex;
  std::unique_ptr<QImage> m_imageInfo;
  QTransform m_transform;
  Phase m_phase = Phase::loading;
  // Tells a finished load whether its item is still the one shown.
  int m_generation = 0;
  PreviewPlaceholder* m_placeholder = nullptr;
  ZoomableImageView* m_zoomView = nullptr;
  QWidget* m_close = nullptr;
  QWidget* m_functionBar = nullptr;
  // Had the keyboard when the viewer opened; gets it back when it closes.
  QPointer<QWidget> m_returnFocus;
};

}  // namespace vorna::internal
