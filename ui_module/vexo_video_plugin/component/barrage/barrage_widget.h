#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "tulo/clock.h"
#include "vexo_video_plugin/component/barrage/barrage_controller.h"

// The danmaku views: the wall drawn over the video, the show configuration
// handed down to it, and the danmaku page of the page extension. Engine
// thread.
namespace vexo {

// Draws a wall's items as text labels that enter from the right edge and move
// left, in the area at the top of the view, at the given opacity.
class BarrageView : public QWidget {
 public:
  BarrageView(std::shared_ptr<BarrageWallController> controller, int maxBulletHeight,
              QWidget* parent = nullptr);
  ~BarrageView() override;

  // Area height = the view's height × `areaRatio`; `safeBottomHeight` of it
  // stays free.
  void setGeometryRules(double areaRatio, int safeBottomHeight);
  void setOpacity(double opacity);
  void setFontSize(double fontSize);
  BarrageWall& wall() { return *m_wall; }
  double areaHeight() const { return m_areaHeight; }
  double opacity() const { return m_opacity; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void relayout();
  std::unique_ptr<BarrageWall> m_wall;
  double m_areaRatio = 0.4;
  int m_safeBottomHeight = 0;
  double m_opacity = 1.0;
  double m_fontSize = 16.0;
  double m_areaHeight = 0;
};

// Holds the show configuration for the views below it; they are told again
// only when a new configuration differs from the old one.
class DanMuShowConfigWidget : public QWidget {
 public:
  DanMuShowConfigWidget(BarrageShowConfig config, BarrageView* child, QWidget* parent = nullptr);
  void setShowConfig(const BarrageShowConfig& config);
  const BarrageShowConfig& showConfig() const { return m_config; }
  BarrageView* view() const { return m_child; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();
  BarrageShowConfig m_config;
  BarrageView* m_child;
};

// What both danmaku views draw: an empty box while the switch is off, else
// the wall at min(alpha, configured alpha) in its area.
struct BarrageLook {
  bool switchOn = false;
  double alpha = 1.0;
  BarrageShowConfig showConfig = BarrageShowConfig::makeDefault();
  int maxBulletHeight = 25;
};

// A new content widget for `look`; `previous` is updated in place when it is
// a danmaku content widget of the same kind (whether it was).
QWidget* buildBarrageContent(const BarrageLook& look,
                             const std::shared_ptr<BarrageWallController>& wall);
bool refreshBarrageContent(QWidget* previous, const BarrageLook& look);
// The wall view inside a content widget, or null (an empty box).
BarrageView* barrageViewOf(QWidget* content);

// What both views do on "enableBarrage": enable and play (unless the model
// is paused) or disable and pause the wall. Gives the switch.
bool applyEnableBarrage(BarrageController& controller, const BarrageEvent& event);
// The wall items of a model's danmaku, in order.
std::vector<Bullet> bulletsOf(const BarrageState& model);

// The danmaku page of the page extension: the wall of its controller, without
// following player events. Engine thread.
class BarragePage : public QWidget {
 public:
  explicit BarragePage(std::shared_ptr<BarrageController> controller, QWidget* parent = nullptr);
  ~BarragePage() override;
  void setController(std::shared_ptr<BarrageController> controller);
  const BarrageLook& look() const { return m_look; }
  QWidget* content() const { return m_content; }
  bool subscriptionPaused() const { return m_subscription.isPaused(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void subscribe();
  void onEvent(const BarrageEvent& event);
  void rebuild();

  std::shared_ptr<BarrageController> m_controller;
  BarrageSubscription m_subscription;
  BarrageLook m_look;
  QWidget* m_content = nullptr;
  tulo::Timer m_resume;
};

// The danmaku settings of the setting extension: shows nothing while its
// shown flag is off, which nothing turns on.
class BarrageSettingWrapper : public QWidget {
 public:
  explicit BarrageSettingWrapper(std::shared_ptr<BarrageController> controller,
                                 QWidget* parent = nullptr);
  bool shown = false;

 private:
  std::shared_ptr<BarrageController> m_controller;
};

struct PlayerExtendWidget;
// Builds an extension view: the danmaku page (InnerBarrageWidget) or the
// setting wrapper (BarrageSettingPanel).
QWidget* buildExtendWidget(const PlayerExtendWidget& extension, QWidget* parent = nullptr);

}  // namespace vexo
