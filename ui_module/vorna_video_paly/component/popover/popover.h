#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "tulo/clock.h"

namespace vorna {

class EngineAnimation;

namespace internal {
class PopoverPanel;
}

// A trigger view with a floating panel: the panel opens while the pointer is
// over the trigger or the panel and closes 200 ms after it has left both,
// growing from and shrinking to its scale alignment point over 300 ms while
// it fades (invisible for the first 61.5 % of the way). The panel lives in
// the root overlay, placed from the trigger's window position, so it is
// drawn and hit-tested outside the trigger's bounds. Timers and the
// animation run on the engine clock. UI event loop only.
class Popover : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kLeaveWait{200};
  static constexpr std::chrono::milliseconds kAnimation{300};

  struct Config {
    // The popover takes ownership of both views.
    QWidget* trigger = nullptr;
    QWidget* content = nullptr;
    // The panel's right edge lies this far left of the trigger's right edge.
    double right = 0;
    // The panel's bottom edge lies this far above the trigger's bottom edge.
    double bottom = 0;
    bool show = false;
    Qt::Alignment alignment = Qt::AlignBottom | Qt::AlignHCenter;
    std::function<void()> onHide;
    std::function<void()> onShow;
  };

  explicit Popover(Config config, QWidget* parent = nullptr);
  ~Popover() override;

  // An owner rebuild with a new configuration: the show flag opens or closes
  // the panel whatever the hover state. Null views keep the current ones.
  void setConfig(Config config);

  // The animation value (0 closed, 1 open) and the panel opacity from it.
  double value() const;
  double panelOpacity() const;
  static double opacityOf(double value);
  bool hover() const { return m_hover; }
  QWidget* panel() const;
  QWidget* content() const { return m_config.content; }

  void pointerEntered();
  void pointerLeft();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void forward();
  void reverse();
  void placePanel();

  Config m_config;
  bool m_hover = false;
  bool m_placing = false;
  std::unique_ptr<EngineAnimation> m_animation;
  QPointer<internal::PopoverPanel> m_panel;
  std::vector<tulo::Timer> m_leaveWaits;
};

}  // namespace vorna
