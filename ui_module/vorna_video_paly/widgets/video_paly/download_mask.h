#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>

namespace vorna {

// The download mask itself: a layer of black at 50 % over the whole window
// with nothing on it; a tap anywhere calls `onTap`. It follows the size of
// the view it lies in. UI event loop only.
class DeleteDialog : public QWidget {
 public:
  explicit DeleteDialog(QWidget* parent = nullptr);

  std::function<void()> onTap;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Shows the download mask in the root overlay of `context`'s window while
// the desktop application asks where to save: a tap on it, or the
// folder-picked event ("downloadOnSelectPath"), closes it. Once closed, the
// event's listeners are removed and `onClose` runs; the task then completes
// with true. UI event loop only.
QCoro::Task<bool> showPlayerMask(QWidget* context, std::function<void()> onClose = {});

}  // namespace vorna
