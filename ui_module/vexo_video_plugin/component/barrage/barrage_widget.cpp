/*
 * Shows the danmaku wall over the video and updates or rebuilds that view as controller events
 * arrive. BarragePage turns events into direct calls on the wall or into changes of its
 * BarrageLook followed by rebuild(). The content is either an empty box or a DanMuShowConfigWidget
 * holding a BarrageView, which sizes the wall's area and paints its items. The widgets ignore the
 * mouse, so input reaches what lies beneath.
 */
#include "vexo_video_plugin/component/barrage/barrage_widget.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "vexo_video_plugin/component/extend/old_base_extend_widget.h"

namespace vexo {
namespace {

using namespace std::chrono_literals;

constexpr double kDefaultAreaRatio = 0.4;
constexpr int kFullAreaSafeBottom = 84;
constexpr auto kResumeDelay = 500ms;
constexpr char kEmptyBox[] = "barrageEmptyBox";

QFont itemFont(double fontSize) {
  QFont font;
  // Rounds to whole pixels (16.5 gives 17) with a floor of 1, since Qt rejects a pixel size of
  // zero or less.
  font.setPixelSize(std::max(1, static_cast<int>(fontSize + 0.5)));
  return font;
}

}  // namespace

BarrageView::BarrageView(std::shared_ptr<BarrageWallController> controller, int maxBulletHeight,
                         QWidget* parent)
    : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  BarrageWall::Options options;
  options.controller = std::move(controller);
  options.maxBulletHeight = maxBulletHeight;
  // Reads m_fontSize at each call, so widths measured after setFontSize() use the same font as
  // paintEvent().
  options.measure = [this](const Bullet& bullet) {
    return QFontMetricsF(itemFont(m_fontSize))
        .horizontalAdvance(QString::fromStdString(bullet.text));
  };
  options.changed = [this] { update(); };
  m_wall = std::make_unique<BarrageWall>(std::move(options));
}

BarrageView::~BarrageView() = default;

void BarrageView::setGeometryRules(double areaRatio, int safeBottomHeight) {
  m_areaRatio = areaRatio;
  m_safeBottomHeight = safeBottomHeight;
  relayout();
}

void BarrageView::setOpacity(double opacity) {
  m_opacity = opacity;
  update();
}

void BarrageView::setFontSize(double fontSize) {
  m_fontSize = fontSize;
  update();
}

void BarrageView::relayout() {
  // Height 500 and ratio 0.4 give an area of 200. It depends on the height, so each resize comes
  // through here again.
  m_areaHeight = height() * m_areaRatio;
  m_wall->setArea(m_areaHeight, m_safeBottomHeight);
  m_wall->layout(width(), height());
  update();
}

void BarrageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void BarrageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_wall->setVisible(true);
}

void BarrageView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_wall->setVisible(false);
}

void BarrageView::paintEvent(QPaintEvent*) {
  if (!m_wall->controller().isEnabled()) return;
  QPainter painter(this);
  painter.setOpacity(m_opacity);
  painter.setClipRect(QRectF(0, 0, width(), m_areaHeight));
  painter.setFont(itemFont(m_fontSize));
  const QFontMetricsF metrics(painter.font());
  const double track = m_wall->trackHeight();
  for (const auto& item : m_wall->itemAnimations()) {
    const QString text = QString::fromStdString(item.bullet.text);
    // The value is the distance travelled from the right edge: at 0 the text starts just outside,
    // and at 150 in a 400-wide view x is 250.
    const double x = width() - item.value;
    // drawText() takes the baseline, so this centres the text in its track. Track 1 of height 25
    // with ascent 12 and descent 4 gives 25 + 33 / 2 = 41.5.
    const double y = item.track * track + (track + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(QColor(0, 0, 0, 160));
    painter.drawText(QPointF(x + 1, y + 1), text);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(x, y), text);
  }
}

DanMuShowConfigWidget::DanMuShowConfigWidget(BarrageShowConfig config, BarrageView* child,
                                             QWidget* parent)
    : QWidget(parent), m_config(config), m_child(child) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_child->setParent(this);
  apply();
}

void DanMuShowConfigWidget::setShowConfig(const BarrageShowConfig& config) {
  if (config == m_config) return;
  m_config = config;
  apply();
}

void DanMuShowConfigWidget::apply() {
  const double ratio = m_config.areaRatio.value_or(kDefaultAreaRatio);
  // The font size goes first so it is in place when setGeometryRules() lays the wall out.
  m_child->setFontSize(m_config.fontSize.value_or(*BarrageShowConfig::makeDefault().fontSize));
  // The bottom strip is kept free only at a ratio of exactly 1.0; a ratio of 0.4 passes 0.
  m_child->setGeometryRules(ratio, ratio == 1.0 ? kFullAreaSafeBottom : 0);
}

void DanMuShowConfigWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_child->setGeometry(rect());
}

namespace {

// The lower of the two wins: alpha 1.0 with a configured 0.85 gives 0.85, and alpha 0.3 gives 0.3.
double opacityOf(const BarrageLook& look) {
  return std::min(look.alpha,
                  look.showConfig.alpha.value_or(*BarrageShowConfig::makeDefault().alpha));
}

}  // namespace

// The result has no parent yet, so the caller must adopt or delete it. A null wall also gives the
// empty box, even with the switch on.
QWidget* buildBarrageContent(const BarrageLook& look,
                             const std::shared_ptr<BarrageWallController>& wall) {
  if (!look.switchOn || !wall) {
    auto* empty = new QWidget();
    empty->setObjectName(kEmptyBox);
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    return empty;
  }
  auto* view = new BarrageView(wall, look.maxBulletHeight);
  auto* holder = new DanMuShowConfigWidget(look.showConfig, view);
  view->setOpacity(opacityOf(look));
  return holder;
}

// False means the caller must build new content, as when the switch has flipped either way. Only
// the show configuration and opacity are updated; a different wall or maxBulletHeight needs a new
// widget.
bool refreshBarrageContent(QWidget* previous, const BarrageLook& look) {
  auto* holder = dynamic_cast<DanMuShowConfigWidget*>(previous);
  if (!look.switchOn) return previous && previous->objectName() == kEmptyBox;
  if (!holder) return false;
  holder->setShowConfig(look.showConfig);
  holder->view()->setOpacity(opacityOf(look));
  return true;
}

BarrageView* barrageViewOf(QWidget* content) {
  auto* holder = dynamic_cast<DanMuShowConfigWidget*>(content);
  return holder ? holder->view() : nullptr;
}

bool applyEnableBarrage(BarrageController& controller, const BarrageEvent& event) {
  const auto& wall = controller.barrageWallController();
  // The switch is read from the controller's config, not from the event, so the config must be
  // changed before the event is sent.
  const bool on = controller.barrageConfig().barrageSwitch.value_or(false);
  if (on) {
    wall->enable();
    // An event without a model, or a model without a status, counts as not paused.
    if (!event.model || event.model->barrageStatus != BarrageStatus::pause) {
      wall->play(event.model ? event.model->timeLine : std::nullopt);
    }
  } else {
    wall->disable();
    wall->pause();
  }
  return on;
}

std::vector<Bullet> bulletsOf(const BarrageState& model) {
  std::vector<Bullet> items;
  for (const auto& item : model.barrages) items.push_back(item.toBullet());
  return items;
}

BarragePage::BarragePage(std::shared_ptr<BarrageController> controller, QWidget* parent)
    : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setController(std::move(controller));
}

BarragePage::~BarragePage() {
  // The listener captures this, and the controller may outlive the page.
  m_subscription.cancel();
}

void BarragePage::setController(std::shared_ptr<BarrageController> controller) {
  m_subscription.cancel();
  m_controller = std::move(controller);
  if (m_controller) {
    m_look.switchOn = m_controller->barrageConfig().barrageSwitch.value_or(false);
    m_look.alpha = m_controller->state().alpha.value_or(1.0);
    m_look.showConfig =
        m_controller->getBarrageShowConfig().value_or(BarrageShowConfig::makeDefault());
    m_look.maxBulletHeight = m_controller->barrageConfig().maxBulletHeight;
  }
  subscribe();
  // An in-place refresh would keep a view bound to the old controller's wall, so the content is
  // dropped to force a new one.
  delete m_content;
  m_content = nullptr;
  rebuild();
}

void BarragePage::subscribe() {
  if (!m_controller) return;
  m_subscription = m_controller->on([this](const BarrageEvent& event) { onEvent(event); });
}

// Runs only through the subscription, which is made only for a non-null controller, so
// m_controller needs no check.
void BarragePage::onEvent(const BarrageEvent& event) {
  namespace ev = barrage_events;
  const auto& wall = m_controller->barrageWallController();
  if (event.barrageEventId == ev::kChangeAlpha) {
    if (event.model && event.model->alpha && *event.model->alpha != m_look.alpha) {
      m_look.alpha = *event.model->alpha;
      rebuild();
    }
  } else if (event.barrageEventId == ev::kOnDataUpdate) {
    if (!event.model || event.model->barrages.empty()) return;
    wall->append(bulletsOf(*event.model));
  } else if (event.barrageEventId == ev::kEnableBarrage) {
    m_look.switchOn = applyEnableBarrage(*m_controller, event);
    rebuild();
  } else if (event.barrageEventId == ev::kUpdateShowConfig) {
    if (!event.model) return;
    const auto speed = event.model->showConfig ? event.model->showConfig->speed : std::nullopt;
    // Model speed 2.0 with a configured 1.5 gives 3.0. An event without a show configuration uses
    // factor 1.0 and keeps the look's previous configuration.
    wall->updateSpeed(event.model->speed * speed.value_or(1.0));
    if (event.model->showConfig) m_look.showConfig = *event.model->showConfig;
    rebuild();
  }
}

void BarragePage::rebuild() {
  if (m_content && refreshBarrageContent(m_content, m_look)) return;
  delete m_content;
  m_content =
      buildBarrageContent(m_look, m_controller ? m_controller->barrageWallController() : nullptr);
  m_content->setParent(this);
  // Later resizes are handled by resizeEvent(), but new content needs the current size now, and a
  // child added to a visible parent stays hidden until shown.
  m_content->setGeometry(rect());
  m_content->show();
}

void BarragePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_content) m_content->setGeometry(rect());
}

void BarragePage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!m_subscription.isPaused()) {
    m_subscription.pause();
  } else {
    m_resume = tulo::Timer::singleShot(kResumeDelay, [this] { m_subscription.resume(); });
  }
}

BarrageSettingWrapper::BarrageSettingWrapper(std::shared_ptr<BarrageController> controller,
                                             QWidget* parent)
    : QWidget(parent), m_controller(std::move(controller)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Each kind other than InnerBarrageWidget gets the settings wrapper.
QWidget* buildExtendWidget(const PlayerExtendWidget& extension, QWidget* parent) {
  if (extension.kind == PlayerExtendWidget::Kind::InnerBarrageWidget) {
    return new BarragePage(extension.controller, parent);
  }
  return new BarrageSettingWrapper(extension.controller, parent);
}

}  // namespace vexo
