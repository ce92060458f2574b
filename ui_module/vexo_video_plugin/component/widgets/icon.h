#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "tulo/ui/render_roles.h"

class QPainter;

namespace vexo {

// The resource path of one of the package's images ("playFilled.svg" →
// ":/vexo_video_plugin/assets/images/playFilled.svg").
QString iconPath(const QString& name);

// Draws the package's vector image `name` into `box`, tinted with `tint`.
// False when the image does not load.
bool paintIcon(QPainter& painter, const QRectF& box, const QString& name, QColor tint = Qt::white);

// A fixed-size tinted icon that calls `onPress` when clicked. Engine thread.
class IconButton : public QWidget, public tulo::ui::PictureRole {
  Q_OBJECT

 public:
  IconButton(QString name, int size, std::function<void()> onPress, QWidget* parent = nullptr);
  const QString& name() const { return m_name; }
  // Whether the icon's image loads (read once).
  bool pictureLoaded() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString m_name;
  std::function<void()> m_onPress;
  mutable std::optional<bool> m_loaded;
};

}  // namespace vexo
