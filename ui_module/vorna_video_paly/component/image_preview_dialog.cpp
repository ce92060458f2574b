/*
 * Shows one picture of a list over the whole window, from loading to zooming and stepping.
 * rebuildArea puts up a zoom view when a decoded image is held, else a placeholder whose fetches
 * it starts. finishLoad stores the decoded image and calls rebuildArea again, or turns the
 * placeholder into an error row. Stepping drops the image and starts over. Each rebuild raises
 * m_generation, by which a fetch that resumes late sees that its result is no longer wanted. The
 * dialog owns image and matrix; the zoom view paints from them and hands back changed matrices.
 */
#include "vorna_video_paly/component/image_preview_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cmath>

#include "tulo/error_zone.h"
#include "tulo/ui/navigator.h"
#include "vorna_video_paly/component/icon_button.h"
#include "vorna_video_paly/component/image_preview_zoom.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/component/shared_view_keys.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/component/toast/toast_detached.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/image_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::internal {
namespace {

namespace zoom = image_preview;

const QColor kBackdrop = look::kShadeBackdrop;
const QColor kPlaceholderBox = look::kCardPreview;
const QColor kPreviewScrim = look::kShadeScrim;
const QColor kBar = look::kCardPreviewBar;
const QColor kDivider = look::kVeilActive;
constexpr int kRadius = 8;
constexpr int kCloseSize = 60;
constexpr int kCloseInset = 40;
constexpr int kLoadingSize = 32;
constexpr int kTipIconSize = 16;
constexpr int kTipGap = 8;
constexpr int kBarIcon = 24;
constexpr int kBarGap = 16;
constexpr int kBarBottom = 24;
constexpr int kBarPaddingX = 24;
constexpr int kBarPaddingY = 10;
constexpr int kDividerWidth = 2;
// A press that moves less than this is a tap, not a drag.
constexpr double kTapSlop = 6;

using shared_view_keys::asset;

std::map<std::string, std::string> headersFor(const QString& url) {
  return DioService::getCloudDriveHeaders(url.toStdString());
}

// The image area's rectangle, centred in a widget of `size`.
QRectF areaRect(QSizeF size) {
  const QSizeF area = zoom::imageArea(size);
  return {QPointF((size.width() - area.width()) / 2, (size.height() - area.height()) / 2), area};
}

// `image` fitted inside `box` ("contain"), centred.
QRectF containRect(QSizeF image, const QRectF& box) {
  // A 400 × 200 image in a 100 × 100 box becomes 100 × 50 with 25 free above and below. An image
  // smaller than the box is scaled up to it too.
  QSizeF fitted = image;
  fitted.scale(box.size(), Qt::KeepAspectRatio);
  return {box.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted};
}

// A white text in the function bar that runs `onTap` on a click.
class BarTextButton : public TapButton {
 public:
  BarTextButton(const QString& text, std::function<void()> onTap, QWidget* parent)
      : TapButton(std::move(onTap), parent) {
    setShownText(text);
    auto* label = new QLabel(text, this);
    label->setStyleSheet(look::textStyle(look::kText, 14));
    label->setAlignment(Qt::AlignCenter);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    // As tall as the bar's icons, so that texts and icons share one row height.
    setFixedHeight(kBarIcon);
  }
};

// The dark bar holding the viewer's buttons.
class FunctionBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBar);
    painter.drawRoundedRect(rect(), kRadius, kRadius);
  }
};

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("divider");
  line->setFixedSize(kDividerWidth, kBarIcon);
  // A plain QWidget paints no background by itself; with this it fills itself with the palette's
  // Window colour, set below.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, kDivider);
  line->setPalette(palette);
  return line;
}

}  // namespace

// Shown while the full image loads or after it failed: the spinner or the
// error row, centred over the preview image when there is one, else on a dark
// rounded box.
class PreviewPlaceholder : public QWidget {
 public:
  PreviewPlaceholder(bool hasPreview, QWidget* parent) : QWidget(parent), m_hasPreview(hasPreview) {
    setObjectName("previewPlaceholder");
    m_loading = new RotateLoadingImage(asset(shared_view_keys::kPicLoading), 2000, this);
    m_loading->setObjectName("previewLoading");
    m_loading->resize(kLoadingSize, kLoadingSize);
  }

  void setPreview(QImage preview) {
    m_preview = std::move(preview);
    update();
  }
  const QImage& preview() const { return m_preview; }

  // Call it once per placeholder, since a further call would lay a new row over the first.
  // finishLoad keeps to this: each rebuildArea that makes a placeholder starts one full load for
  // it.
  void showError() {
    delete m_loading;
    // relayout moves the spinner whenever this is set, so it must not keep pointing at the deleted
    // widget.
    m_loading = nullptr;
    m_error = new QWidget(this);
    m_error->setObjectName("previewError");
    auto* row = new QHBoxLayout(m_error);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kTipGap);
    row->addWidget(new ImageWidget(kTipIconSize, kTipIconSize, asset(shared_view_keys::kTipIcon),
                                   look::kText));
    auto* text = new QLabel(QString::fromUtf8(m_hasPreview ? shared_view_keys::kFullImageFailed
                                                           : shared_view_keys::kImageFailed));
    text->setObjectName("previewErrorText");
    text->setStyleSheet(look::textStyle(look::kText, 14));
    row->addWidget(text);
    // The row needs its final size before relayout centres it by width and height.
    m_error->adjustSize();
    m_error->show();
    relayout();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect(), kRadius, kRadius);
    painter.setClipPath(clip);
    // m_hasPreview tells that the item has a preview, not that it has arrived. Until setPreview
    // brings a readable picture, neither the box nor an image is drawn and the spinner stands
    // alone.
    if (!m_hasPreview) {
      painter.fillRect(rect(), kPlaceholderBox);
    } else if (!m_preview.isNull()) {
      const QRectF shown = containRect(m_preview.size(), rect());
      painter.drawImage(shown, m_preview);
      // Dimmed, so that the indicator stays readable on a bright picture.
      painter.fillRect(shown, kPreviewScrim);
    }
  }

 private:
  void relayout() {
    const QPoint centre = rect().center();
    if (m_loading) m_loading->move(centre - QPoint(kLoadingSize, kLoadingSize) / 2);
    if (m_error) m_error->move(centre - QPoint(m_error->width(), m_error->height()) / 2);
  }

  bool m_hasPreview;
  QImage m_preview;
  RotateLoadingImage* m_loading = nullptr;
  QWidget* m_error = nullptr;
};

// The decoded image at its display size, centred in the window, drawn through
// the dialog's matrix and clipped to the image area; a drag pans and the
// wheel zooms within the limits. A tap passes on to the dialog.
class ZoomableImageView : public QWidget {
 public:
  ZoomableImageView(ImagePreviewDialog& dialog, QWidget* parent)
      : QWidget(parent), m_dialog(dialog) {
    setObjectName("previewZoomView");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage* image = m_dialog.imageInfo();
    if (!image) return;
    const zoom::PreviewFit fit = zoom::fitPreview(image->size(), size());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(areaRect(size()), kRadius, kRadius);
    painter.setClipPath(clip);
    // Set after the clip, which therefore stays fixed in widget coordinates while the image moves
    // and grows beneath it. The other way round, the rounded area would be panned and scaled along
    // with the image.
    painter.setTransform(m_dialog.transform());
    const QPointF centre = QRectF(rect()).center();
    const QSizeF display = fit.display;
    // With an identity matrix the image sits in the middle of the view at its fitted size; pan and
    // zoom come on top of that.
    painter.drawImage(QRectF(centre - QPointF(display.width(), display.height()) / 2, display),
                      *image);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // Ignoring the event passes it to the dialog. m_pressed stays false, so moves that follow such
    // a press do not pan.
    if (event->button() != Qt::LeftButton || !areaRect(size()).contains(event->position())) {
      event->ignore();
      return;
    }
    m_pressAt = event->position();
    m_lastAt = m_pressAt;
    m_dragging = false;
    m_pressed = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_pressed) return event->ignore();
    const QPointF at = event->position();
    // Measured from the press, so that small steps add up. m_lastAt is not advanced meanwhile, so
    // the first pan makes up the distance: a press at x = 100 and moves to 104 and 107 give
    // nothing, then a delta of 7.
    if (!m_dragging && QLineF(m_pressAt, at).length() < kTapSlop) return;
    m_dragging = true;
    const QPointF delta = at - m_lastAt;
    m_lastAt = at;
    // The shift is multiplied on the right, so it applies after the zoom and counts in widget
    // pixels: a drag of 10 shifts the image by 10 at any scale, before keepCovering limits the
    // result.
    m_dialog.setTransform(zoom::keepCovering(
        m_dialog.transform() * QTransform::fromTranslate(delta.x(), delta.y()), size()));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool dragged = m_pressed && m_dragging;
    m_pressed = false;
    m_dragging = false;
    // Only the end of a drag stays here. A tap on the image, and the release
    // of a press outside it (which the dialog took: the release still comes
    // to this view, the one under the press), go on to the dialog, which
    // closes the viewer as anywhere else on the backdrop.
    if (!dragged) event->ignore();
  }
  void wheelEvent(QWheelEvent* event) override {
    const QImage* image = m_dialog.imageInfo();
    if (!image || !areaRect(size()).contains(event->position())) return event->ignore();
    const zoom::PreviewFit fit = zoom::fitPreview(image->size(), size());
    // A usual wheel notch of 120 gives exp(0.5), about 1.65, and a notch back gives 1 / 1.65, so
    // the two cancel out away from the scale limits. A purely horizontal scroll gives 1 and leaves
    // the scale as it is.
    const double factor = std::exp(event->angleDelta().y() / 240.0);
    m_dialog.setTransform(
        zoom::keepCovering(zoom::zoomAround(m_dialog.transform(), event->position(), factor,
                                            fit.minScale, fit.maxScale),
                           size()));
  }

 private:
  // Outlives this view, which rebuildArea creates as the dialog's child.
  ImagePreviewDialog& m_dialog;
  QPointF m_pressAt;
  QPointF m_lastAt;
  bool m_pressed = false;
  bool m_dragging = false;
};

ImagePreviewDialog::ImagePreviewDialog(std::vector<ImagePreviewItem> items, int index,
                                       ImagePreviewOptions options, QWidget* parent)
    : QWidget(parent),
      m_items(std::move(items)),
      m_options(std::move(options)),
      m_currentIndex(index) {
  setObjectName("ImagePreviewDialog");
  // The viewer holds the keyboard while it is open, for Escape.
  setFocusPolicy(Qt::StrongFocus);
  auto* close = new ImageWidget(kCloseSize, kCloseSize, asset(shared_view_keys::kPreviewClose),
                                std::nullopt, this);
  // The icon has no handler: a tap on it closes the viewer as the backdrop does.
  close->setAttribute(Qt::WA_TransparentForMouseEvents);
  close->setObjectName("previewClose");
  // Must be set before rebuildArea, because relayout at its end places the close icon.
  m_close = close;
  rebuildArea();
}

ImagePreviewDialog::~ImagePreviewDialog() = default;

// After construction one of the two exists, since rebuildArea deletes both and creates one. The
// zoom view fills the whole dialog, while the placeholder covers only the image area.
QWidget* ImagePreviewDialog::imageArea() const {
  if (m_zoomView) return m_zoomView;
  return m_placeholder;
}

// Stores the matrix as given, without limiting it; the drag and wheel handlers run keepCovering on
// theirs first.
void ImagePreviewDialog::setTransform(const QTransform& transform) {
  m_transform = transform;
  if (m_zoomView) m_zoomView->update();
}

void ImagePreviewDialog::zoomIn() {
  setTransform(zoom::zoomIn(m_transform, size()));
}

void ImagePreviewDialog::zoomOut() {
  setTransform(zoom::zoomOut(m_transform, size()));
}

void ImagePreviewDialog::switchToPre() {
  CommonUtil::throttle(
      [this] {
        if (m_currentIndex > 0) {
          const int n = static_cast<int>(m_items.size());
          // Adding n - 1 steps back without a negative operand: with 5 items, index 3 gives (3 +
          // 4) % 5 = 2. Index 0 does not get here, so the list does not wrap around.
          stepTo((m_currentIndex + n - 1) % n);
        } else {
          toastDetached(QString::fromUtf8(shared_view_keys::kFirstImage));
        }
      },
      ThrottleOptions{.throttleId = shared_view_keys::kSwitchToPreId});
}

void ImagePreviewDialog::switchToNext() {
  CommonUtil::throttle(
      [this] {
        const int n = static_cast<int>(m_items.size());
        // With 5 items, index 3 moves on to 4; at 4 the message appears instead and the picture
        // stays.
        if (m_currentIndex < n - 1) {
          stepTo((m_currentIndex + 1) % n);
        } else {
          toastDetached(QString::fromUtf8(shared_view_keys::kLastImage));
        }
      },
      ThrottleOptions{.throttleId = shared_view_keys::kSwitchToNextId});
}

void ImagePreviewDialog::stepTo(int index) {
  // The image must go before rebuildArea, which would otherwise show it again under the new index
  // instead of loading. The matrix is reset so that the next picture starts unzoomed. The function
  // bar is left in place during the load.
  m_imageInfo.reset();
  m_transform = QTransform();
  m_currentIndex = index;
  rebuildArea();
}

void ImagePreviewDialog::copy() {
  // Runs as a task of its own; onCopy follows without waiting for the copy to finish.
  tulo::spawn(ImageUtil::copyImage(currentItem().url));
  if (m_options.onCopy) m_options.onCopy();
}

void ImagePreviewDialog::download() {
  // Works from the item's url rather than the decoded image, because the bar stays usable after a
  // step while the next picture is still loading.
  ImageUtil::downloadImage(currentItem().url, currentItem().name);
  if (m_options.onDownload) m_options.onDownload();
}

void ImagePreviewDialog::closeDialog() {
  auto* navigator = tulo::ui::Navigator::of(this);
  // Pops only while this dialog is the top route. A repeated close request, or one made while
  // another route lies above, would otherwise take away the wrong page.
  if (navigator && navigator->topRoute()->page() == this) navigator->pop();
}

void ImagePreviewDialog::rebuildArea() {
  // Raised before the loads start, as they carry the new number. Rebuilding for a decoded image
  // raises it too: a preview requested under 1 that arrives after the full image finds 2 and is
  // dropped.
  ++m_generation;
  delete m_placeholder;
  m_placeholder = nullptr;
  delete m_zoomView;
  m_zoomView = nullptr;
  if (m_imageInfo) {
    m_phase = Phase::decoded;
    m_zoomView = new ZoomableImageView(*this, this);
    m_zoomView->show();
  } else {
    m_phase = Phase::loading;
    const ImagePreviewItem& item = currentItem();
    m_placeholder = new PreviewPlaceholder(item.hasPreview(), this);
    m_placeholder->show();
    // Neither load waits for the other, so the preview can appear while the full image is still on
    // its way.
    if (item.hasPreview()) tulo::spawn(loadPreview(this, m_generation, *item.previewUrl));
    tulo::spawn(loadFull(this, m_generation, item));
  }
  relayout();
}

// Static, with a weak pointer and the url by value: the dialog may be destroyed during the wait,
// and the coroutine then touches only its own copies.
QCoro::Task<> ImagePreviewDialog::loadPreview(QPointer<ImagePreviewDialog> self, int generation,
                                              QString url) {
  auto fetching = ImageCache::instance().getSingleFile(url, headersFor(url));
  const std::optional<QString> file = co_await std::move(fetching);
  // A failed preview fetch is not reported; the spinner stays until the full load decides the
  // outcome.
  if (!self || self->m_generation != generation || !file || !self->m_placeholder) co_return;
  // An unreadable file gives a null image, which the placeholder skips when painting.
  self->m_placeholder->setPreview(QImage(*file));
}

QCoro::Task<> ImagePreviewDialog::loadFull(QPointer<ImagePreviewDialog> self, int generation,
                                           ImagePreviewItem item) {
  auto fetching = ImageCache::instance().getSingleFile(item.url, headersFor(item.url));
  const std::optional<QString> file = co_await std::move(fetching);
  if (!self || self->m_generation != generation) co_return;
  std::unique_ptr<QImage> decoded;
  // A missing file and one that cannot be decoded both leave `decoded` null, which finishLoad
  // takes as failure.
  if (file) {
    QImageReader reader(*file);
    // Turns the picture as its orientation data says, which QImageReader does not do by default.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (!image.isNull()) decoded = std::make_unique<QImage>(std::move(image));
  }
  self->finishLoad(generation, std::move(decoded));
}

void ImagePreviewDialog::finishLoad(int generation, std::unique_ptr<QImage> decoded) {
  const bool ok = decoded != nullptr;
  // The item is copied: the callback may close the viewer.
  const ImagePreviewItem item = currentItem();
  QPointer<ImagePreviewDialog> self(this);
  if (m_options.onLoadFinish) m_options.onLoadFinish(item, ok);
  // The callback may have destroyed the dialog or stepped to another item. `self` is tested first,
  // because reading m_generation needs a living dialog.
  if (!self || m_generation != generation) return;
  if (!ok) {
    m_phase = Phase::failed;
    // The placeholder stays up with any preview it has, now under the error row. A bar built for
    // an earlier image remains as well, so the user can still step on.
    if (m_placeholder) m_placeholder->showError();
    return;
  }
  // The previous image goes as the new one takes its place.
  m_imageInfo = std::move(decoded);
  rebuildArea();
  // Built once, when the first image has decoded, and kept through later steps, as its buttons act
  // on whichever item is current.
  if (!m_functionBar) buildFunctionBar();
}

void ImagePreviewDialog::buildFunctionBar() {
  auto* bar = new FunctionBar(this);
  bar->setObjectName("previewFunctionBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(kBarPaddingX, kBarPaddingY, kBarPaddingX, kBarPaddingY);
  row->setSpacing(0);
  auto icon = [&](const char* name, const char* file, std::function<void()> onTap) {
    // Created without a parent; adding it to the row makes it a child of the bar, which then owns
    // it.
    auto* button = new IconButton(kBarIcon, kBarIcon, asset(file), std::nullopt, std::move(onTap));
    button->setObjectName(name);
    row->addWidget(button);
  };
  auto addDivider = [&] {
    row->addSpacing(kBarGap);
    row->addWidget(divider(bar));
    row->addSpacing(kBarGap);
  };
  icon("zoomOut", shared_view_keys::kZoomOut, [this] { zoomOut(); });
  row->addSpacing(kBarGap);
  icon("zoomIn", shared_view_keys::kZoomIn, [this] { zoomIn(); });
  if (m_items.size() > 1) {
    addDivider();
    icon("previous", shared_view_keys::kPreImage, [this] { switchToPre(); });
    row->addSpacing(kBarGap);
    icon("next", shared_view_keys::kNextImage, [this] { switchToNext(); });
  }
  // One divider serves both text buttons, and the gap between them is added only when both are
  // there, so the bar does not end in empty space.
  if (m_options.enableCopy || m_options.enableDownload) addDivider();
  if (m_options.enableCopy) {
    auto* button = new BarTextButton(
        QString::fromUtf8(shared_view_keys::kCopy), [this] { copy(); }, bar);
    button->setObjectName("copy");
    row->addWidget(button);
  }
  if (m_options.enableCopy && m_options.enableDownload) row->addSpacing(kBarGap);
  if (m_options.enableDownload) {
    auto* button = new BarTextButton(
        QString::fromUtf8(shared_view_keys::kDownload), [this] { download(); }, bar);
    button->setObjectName("download");
    row->addWidget(button);
  }
  bar->adjustSize();
  m_functionBar = bar;
  bar->show();
  // Needed although rebuildArea has just laid things out: the bar did not exist then and has no
  // position yet.
  relayout();
}

void ImagePreviewDialog::relayout() {
  const QRect area = areaRect(size()).toRect();
  if (m_placeholder) m_placeholder->setGeometry(area);
  // Covers the whole dialog, so the view's size equals the size() that zoomIn and zoomOut use, and
  // a matrix means the same in both.
  if (m_zoomView) m_zoomView->setGeometry(rect());
  // In a dialog 1000 wide the icon's left edge is at 1000 - 40 - 60 = 900, and its top is at 40.
  m_close->setGeometry(width() - kCloseInset - kCloseSize, kCloseInset, kCloseSize, kCloseSize);
  // rebuildArea adds its new child on top of its siblings, so the icon, and the bar below, must be
  // raised again each time.
  m_close->raise();
  if (m_functionBar) {
    m_functionBar->adjustSize();
    m_functionBar->move((width() - m_functionBar->width()) / 2,
                        height() - kBarBottom - m_functionBar->height());
    m_functionBar->raise();
  }
}

void ImagePreviewDialog::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), kBackdrop);
}

void ImagePreviewDialog::resizeEvent(QResizeEvent*) {
  relayout();
}

void ImagePreviewDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Read before setFocus below changes it. The dialog itself is not recorded, or hideEvent would
  // hand the keyboard back to the widget being hidden.
  if (QWidget* holder = QApplication::focusWidget(); holder && holder != this) {
    m_returnFocus = holder;
  }
  setFocus(Qt::OtherFocusReason);
}

void ImagePreviewDialog::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The keyboard goes back to whoever had it (the video screen), not to the
  // next control in the window.
  if (hasFocus() && m_returnFocus) m_returnFocus->setFocus(Qt::OtherFocusReason);
}

void ImagePreviewDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closeDialog();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ImagePreviewDialog::mousePressEvent(QMouseEvent* event) {
  // Kept, so that the release of a tap comes back here.
  event->accept();
}

void ImagePreviewDialog::mouseReleaseEvent(QMouseEvent* event) {
  // Clicks on the placeholder end up here too, as it handles no mouse events, so a tap closes the
  // viewer during loading or after a failure. Other buttons do nothing.
  if (event->button() == Qt::LeftButton) closeDialog();
}

}  // namespace vorna::internal
