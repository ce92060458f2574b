#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "tulo/clock.h"

namespace vorna {

// The pointer position of the system (GetCursorPos/SetCursorPos on the
// desktop). The built-in seam uses QCursor; tests install a fake.
class CursorSeam {
 public:
  virtual ~CursorSeam() = default;
  virtual QPoint pos() const;
  virtual void setPos(QPoint position);

  static CursorSeam& instance();
  // nullptr restores the built-in seam.
  static void setInstance(std::shared_ptr<CursorSeam> seam);
};

// A hover region with a switchable cursor over one child. Switching to the
// hidden cursor re-applies the pointer position 100 ms later on Windows, so
// the system hides the pointer without waiting for it to move. Opaque to
// hover. UI event loop only.
class FixedMouseRegion : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kReapplyDelay{100};
  using HoverAction = std::function<void(QPoint position)>;

  FixedMouseRegion(HoverAction onHover, QWidget* child, QWidget* parent = nullptr);

  // A build with `cursor`: starts the re-apply when it changed to hidden.
  void build(Qt::CursorShape cursor);
  std::optional<Qt::CursorShape> lastCursor() const { return m_lastCursor; }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  HoverAction m_onHover;
  QWidget* m_child;
  std::optional<Qt::CursorShape> m_lastCursor;
  tulo::Timer m_reapply;
};

}  // namespace vorna
