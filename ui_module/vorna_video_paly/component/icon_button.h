#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

class ImageWidget;

// A square icon button: a packaged icon (tinted when a tint is given)
// centred in a box, a
// tool tip (white 12 px text on black at 0x68 with 4 px corners), and a
// callback for a click. UI event loop only.
class IconButton : public TapButton {
 public:
  IconButton(int boxSize, int iconSize, QString icon, std::optional<QColor> tint,
             std::function<void()> onTap, QWidget* parent = nullptr);

  void setIcon(const QString& icon);
  const QString& icon() const { return m_icon; }
  void setTip(const QString& tip) { setToolTip(tip); }

 private:
  int m_iconSize;
  std::optional<QColor> m_tint;
  QString m_icon;
  ImageWidget* m_image = nullptr;
};

}  // namespace vorna
