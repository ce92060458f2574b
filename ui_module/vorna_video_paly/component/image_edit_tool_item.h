#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace vorna {

class ImageWidget;

// The 22 × 22 icon button laid over pictures (mind map, slides): a 16 × 16
// packaged icon in a bordered square whose border brightens while hovered,
// a tooltip label shown below it on hover, and `onTap` on a left click
// released inside it. UI event loop only.
class ImageEditToolItem : public QWidget {
 public:
  static constexpr int kSize = 22;
  static constexpr int kIconSize = 16;

  ImageEditToolItem(QString tooltip, QString icon, std::function<void()> onTap,
                    QWidget* parent = nullptr);
  ~ImageEditToolItem() override;

  QSize sizeHint() const override { return {kSize, kSize}; }
  bool hovered() const { return m_hovered; }
  const QString& tooltipText() const { return m_tooltip; }
  // The tooltip label while shown, else null.
  QLabel* tooltipLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setHovered(bool hovered);

  QString m_tooltip;
  QString m_icon;
  std::function<void()> m_onTap;
  bool m_hovered = false;
  bool m_pressed = false;
  ImageWidget* m_image = nullptr;
  QLabel* m_tip = nullptr;
};

}  // namespace vorna
