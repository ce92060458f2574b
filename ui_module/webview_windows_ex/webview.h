#pragma once

#include <QPointF>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "webview_windows_ex/broadcast_stream.h"
#include "webview_windows_ex/webview_types.h"

class QTouchEvent;

namespace tulo::ui {
class TextureView;
}

namespace webview_windows_ex {

class WebviewController;

// Shows the native web view's texture and forwards pointer, button, wheel,
// trackpad, cursor, size and position to it. It shows nothing before the
// controller is initialised and does not watch the controller: its owner
// builds it again once initialize has completed. Engine thread.
class Webview : public QWidget {
  Q_OBJECT

 public:
  explicit Webview(std::shared_ptr<WebviewController> controller, QWidget* parent = nullptr);
  ~Webview() override;

  // The view of the texture; null before the controller was initialised.
  tulo::ui::TextureView* textureView() const { return m_texture; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  enum class PointerKind { mouse, touch };

  void reportSurface();
  void onTouch(QTouchEvent* event);

  std::shared_ptr<WebviewController> m_controller;
  tulo::ui::TextureView* m_texture = nullptr;
  std::map<std::int64_t, PointerButton> m_pressed;  // by pointer id
  std::optional<PointerKind> m_lastKind;
  bool m_painted = false;
  BroadcastStream<Qt::CursorShape>::Subscription m_cursorSubscription;
};

}  // namespace webview_windows_ex
