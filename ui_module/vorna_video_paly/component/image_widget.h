#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "tulo/ui/render_roles.h"

namespace vorna {

// Whether an image source loads: a vector source (".svg") that parses, or a
// raster source that decodes.
bool sourceLoads(const QString& source);

// A packaged image at a fixed size, centred in its box. Vector sources
// (".svg") are scaled to cover the box, tinted when a tint is given and
// mirrored in right-to-left layouts; raster sources are drawn untinted.
// UI event loop only.
class ImageWidget : public QWidget, public tulo::ui::PictureRole {
 public:
  ImageWidget(int width, int height, QString source, std::optional<QColor> tint = std::nullopt,
              QWidget* parent = nullptr);

  QSize sizeHint() const override { return {m_width, m_height}; }
  // A new tint for a vector source; redraws when it changed.
  void setTint(std::optional<QColor> tint);
  std::optional<QColor> tint() const { return m_tint; }
  // The image as drawn, width × height.
  QImage render() const;
  // Whether the source loads (read once).
  bool pictureLoaded() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_width;
  int m_height;
  QString m_source;
  std::optional<QColor> m_tint;
  mutable std::optional<bool> m_loaded;
};

}  // namespace vorna
