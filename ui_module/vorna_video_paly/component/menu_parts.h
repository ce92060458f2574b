#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

// The small views the control-bar menus are made of. UI event loop only.

// A rounded box with a background, a 0.5 px white border at 15 % and
// children laid out by its owner.
class MenuBox : public QWidget {
 public:
  MenuBox(QColor background, double radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_background;
  double m_radius;
};

// A flat text button: its label, an optional trailing icon, a background
// while selected and a white highlight (alpha 0x1a) under the pointer while
// not selected; a click runs the action.
class MenuButton : public TapButton {
 public:
  struct Look {
    int fontPx = 14;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int inset = 8;  // of the label from the aligned edge
    double radius = 8;
    std::optional<QColor> selectedBackground{};
    bool hoverHighlight = true;
    QString trailingIcon{};  // drawn 16 × 16, `inset` from the right edge
  };
  static inline const QColor kHighlight = look::kVeilButton;

  MenuButton(QString text, Look look, std::function<void()> onClick, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  void setText(const QString& text);
  bool selected() const { return m_selected; }
  void setSelected(bool selected);
  // The colour drawn behind the label now (transparent for none).
  QColor background() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  Look m_look;
  bool m_selected = false;
};

// A 32 × 32 icon button of the control bar with a white highlight (alpha
// 0x1a, corners of radius 6) under the pointer; a click runs
// the action and the wheel over it is handed on.
class MenuIconButton : public MenuButton {
 public:
  static constexpr int kSize = 32;

  MenuIconButton(QString icon, std::function<void()> onClick, QWidget* parent = nullptr);

  const QString& icon() const { return m_icon; }
  void setIcon(const QString& icon);
  // The vertical angle delta in Qt's sign (positive away from the user).
  std::function<void(int)> onWheel;

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  QString m_icon;
  QWidget* m_image = nullptr;
};

// A one-pixel line in grey 0x979797 at 15 %.
class MenuDivider : public QWidget {
 public:
  explicit MenuDivider(int width, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorna
