#pragma once

#include <QWidget>

namespace vorna {

// What the window's root view offers the shared views: the layer above the
// pages where toasts and pop-overs are drawn. The root view implements it;
// a view finds the one it lies in with overlayHostOf. UI event loop only.
class OverlayHost {
 public:
  // The layer above the pages; null before the root view is built.
  virtual QWidget* overlay() const = 0;

 protected:
  ~OverlayHost() = default;
};

// The root view at or above `widget`, else null.
inline QWidget* overlayHostOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (dynamic_cast<OverlayHost*>(w)) return w;
  }
  return nullptr;
}

// The overlay of the root view at or above `widget`, else null.
inline QWidget* rootOverlayOf(QWidget* widget) {
  auto* host = dynamic_cast<OverlayHost*>(overlayHostOf(widget));
  return host ? host->overlay() : nullptr;
}

}  // namespace vorna
