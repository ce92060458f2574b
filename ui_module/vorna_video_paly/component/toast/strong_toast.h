#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "tulo/ui/render_roles.h"

class QPushButton;

namespace vorna::internal {

// The toast row: an icon view (or a 24×24 white-tinted icon image), the
// message and an optional button, in a dark rounded box 48 px high. UI event
// loop only.
class StrongToast : public QWidget {
 public:
  static constexpr int kHeight = 48;
  static constexpr int kIconSize = 24;
  static constexpr int kButtonHeight = 32;

  // `iconView` (may be null) takes the place of the icon image; the view
  // takes ownership of it.
  StrongToast(const QString& message, const QString& iconPath, const QString& buttonText,
              std::function<void()> onButtonTap, QWidget* iconView = nullptr,
              QWidget* parent = nullptr);

  QPushButton* button() const { return m_button; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* m_button = nullptr;
};

// A raster or vector image drawn at a fixed size in one colour (its alpha
// kept). UI event loop only.
class TintedImage : public QWidget, public tulo::ui::PictureRole {
 public:
  TintedImage(int size, QString source, QColor tint, QWidget* parent = nullptr);
  const QString& source() const { return m_source; }
  // Whether the source loads (read once).
  bool pictureLoaded() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_source;
  QColor m_tint;
  mutable std::optional<bool> m_loaded;
};

// The drawn "speed" animation of the plain toast: two chevrons pointing
// right that brighten in turn, 32×32. Turned by half a turn about a point
// 4 px left of its centre for "back". UI event loop only.
class SpeedAnimation : public QWidget {
 public:
  static constexpr int kSize = 32;
  SpeedAnimation(bool back, QWidget* parent = nullptr);
  ~SpeedAnimation() override;
  bool back() const { return m_back; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool m_back;
  struct Animation;
  std::unique_ptr<Animation> m_animation;
};

}  // namespace vorna::internal
