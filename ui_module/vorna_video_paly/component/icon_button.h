#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace vorna {

class ImageWidget;

// A square icon button: a packaged icon (tinted when a tint is given)
// centred in a box, a
// tool tip (white 12 px text on black at 0x68 with 4 px corners), and a
// callback for a left click released inside the box. UI event loop only.
class IconButton : public QWidget {
 public:
  IconButton(int boxSize, int iconSize, QString icon, std::optional<QColor> tint,
             std::function<void()> onTap, QWidget* parent = nullptr);

  void setIcon(const QString& icon);
  const QString& icon() const { return m_icon; }
  void setTip(const QString& tip) { setToolTip(tip); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int m_iconSize;
  std::optional<QColor> m_tint;
  QString m_icon;
  std::function<void()> m_onTap;
  ImageWidget* m_image = nullptr;
};

}  // namespace vorna
