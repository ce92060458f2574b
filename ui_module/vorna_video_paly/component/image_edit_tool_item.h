#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "vorna_video_paly/component/tap_button.h"

class QLabel;

namespace vorna {

class ImageWidget;

// The 22 × 22 icon button laid over pictures (mind map, slides): a 16 × 16
// packaged icon in a bordered square whose border brightens while hovered,
// a tooltip label shown below it on hover, and `onTap` on a click. UI event
// loop only.
class ImageEditToolItem : public TapButton {
 public:
  static constexpr int kSize = 22;
  static constexpr int kIconSize = 16;

  ImageEditToolItem(QString tooltip, QString icon, std::function<void()> onTap,
                    QWidget* parent = nullptr);
  ~ImageEditToolItem() override;

  QSize sizeHint() const override { return {kSize, kSize}; }
  const QString& tooltipText() const { return m_tooltip; }
  // The tooltip label while shown, else null.
  QLabel* tooltipLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void showTip(bool hovered);

  QString m_tooltip;
  QString m_icon;
  ImageWidget* m_image = nullptr;
  QPointer<QLabel> m_tip;
};

}  // namespace vorna
