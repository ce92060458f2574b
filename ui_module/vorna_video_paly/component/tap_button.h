#pragma once

#include <QAbstractButton>
#include <QString>
#include <functional>

namespace vorna {

// The one clickable base of the player window's controls. A left click
// released inside runs `onTap`. It never takes the keyboard focus (neither
// from a click nor from Tab), so that the video screen keeps the keys: Space
// and the arrows always reach the window's keyboard handler. It shows the
// pointing hand, is down (`isDown`) while pressed,
// knows whether the pointer is over it (for the control's hover look) and
// takes its accessible name from its tool tip unless it is given another; a
// control that shows a text gives it as its button text. A press inside it,
// of any button, stays with it: the view below does not see it (no window
// drag starts from a control, no pop-up behind it closes). It paints nothing
// itself: each control paints its look or holds child views. UI event loop
// only.
class TapButton : public QAbstractButton {
 public:
  explicit TapButton(std::function<void()> onTap = {}, QWidget* parent = nullptr);

  void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
  bool hovered() const { return m_hovered; }
  // The text a control shows: its button text and its accessible name. An
  // "&" in it is a plain character, never a keyboard mnemonic.
  void setShownText(const QString& text);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void runTap();

  std::function<void()> m_onTap;
  // The tool tip the accessible name was last taken from.
  QString m_tipName;
  bool m_hovered = false;
  bool m_pressed = false;
};

}  // namespace vorna
