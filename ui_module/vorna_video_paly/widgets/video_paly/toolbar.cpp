/*
 * Lays the strip with the progress bar and the control bar over the bottom of the video area and
 * drives its place and opacity from the store. A state change reaches present(), which starts the
 * fade in one direction and places the strip again when the full-screen flag has flipped. Resizes
 * of the parent come in through an event filter and lead to place(), which takes its rectangle
 * from toolbarRect(). When the strip moves or changes size, the surrounding slot sets its mask to
 * the new geometry.
 */
#include "vorna_video_paly/widgets/video_paly/toolbar.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/widgets/video_paly/control_bar.h"
#include "vorna_video_paly/widgets/video_paly/toolbar_style.h"
#include "vorna_video_paly/widgets/video_paly/video_sliders.h"

namespace vorna {
namespace {

constexpr int kMinWidth = 600;
constexpr int kMaxWidth = 998;
constexpr int kBottomFullScreen = 48;
constexpr int kBottom = 10;
constexpr int kSideInset = 10;
constexpr double kRadius = 12;

// The strip's shade under the controls: black at 50 %, rounded.
class Shade : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    toolbar_style::paintShade(painter, QRectF(rect()), kRadius);
  }
};

// The toolbar's slot over the video area; its mask is the toolbar, so the
// video below takes the pointer everywhere else.
class ToolbarArea : public QWidget {
 public:
  ToolbarArea() {
    setObjectName("Toolbar");
    setAttribute(Qt::WA_NoSystemBackground);
    m_toolbar = new Toolbar(this);
    m_toolbar->installEventFilter(this);
    // The strip placed itself in its constructor, before the filter was installed, so the first
    // mask is set by hand.
    setMask(QRegion(m_toolbar->geometry()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_toolbar && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
      setMask(QRegion(m_toolbar->geometry()));
    return QWidget::eventFilter(watched, event);
  }

 private:
  Toolbar* m_toolbar;
};

}  // namespace

std::unique_ptr<QWidget> makeToolbar() {
  return std::make_unique<ToolbarArea>();
}

QRect toolbarRect(QSize area, bool fullScreen) {
  // Between 600 and 998 wide, but never wider than the area: with the note
  // sub-panel open the video area is narrower than 600, and a wider strip
  // would reach past the window's left edge.
  const int width = std::min(std::clamp(area.width(), kMinWidth, kMaxWidth), area.width());
  const int bottom = fullScreen ? kBottomFullScreen : kBottom;
  // In full screen an area of 1200 x 800 gives width 998, left (1200 - 998) / 2 = 101 and top 800
  // - 48 - 72 = 680. An area 500 wide is clamped up to 600, then cut back to 500 at left 0.
  return {(area.width() - width) / 2, area.height() - bottom - Toolbar::kHeight, width,
          Toolbar::kHeight};
}

Toolbar::Toolbar(QWidget* parent) : QWidget(parent) {
  setObjectName("ToolbarStrip");
  m_glass = new FrostedGlass(new Shade, kRadius, /*border=*/true, /*blur=*/false, {}, this);
  m_front = new QWidget(this);
  auto* column = new QVBoxLayout(m_front);
  column->setContentsMargins(kSideInset, 0, kSideInset, 0);
  column->setSpacing(0);
  m_sliders = new VideoSliders;
  m_controlBar = new ControlBar;
  column->addWidget(m_sliders);
  column->addWidget(m_controlBar, 1);
  m_front->raise();
  setFixedHeight(kHeight);

  m_effect = new QGraphicsOpacityEffect(this);
  m_effect->setOpacity(1.0);
  setGraphicsEffect(m_effect);
  // The fade must exist before the first present(), which starts it and reads its value.
  m_fade = std::make_unique<EngineAnimation>(
      kFade, [this] { m_effect->setOpacity(opacity()); },
      [this](EngineAnimation::Status) { m_effect->setOpacity(opacity()); });

  const auto select = [](const AppState& state) {
    return Model{state.video.hoverOff, state.video.isFullScreen};
  };
  present(select(store().state()));
  m_subscription =
      store().container().connect<Model>(select, [this](const Model& model) { present(model); });
  if (parent) parent->installEventFilter(this);
  // present() places the strip only when the flag differs from the default false, so a start
  // outside full screen needs this call.
  place();
}

// Defined here because the header only forward-declares EngineAnimation, and unique_ptr needs the
// complete type to delete it.
Toolbar::~Toolbar() = default;

// The animation runs towards hidden: value 0 is fully visible, 0.25 gives opacity 0.75 and 1 is
// invisible.
double Toolbar::opacity() const {
  return 1.0 - m_fade->value();
}

void Toolbar::present(const Model& model) {
  // Compared before m_model is overwritten, as place() reads the new flag from there.
  const bool placeAgain = model.isFullScreen != m_model.isFullScreen;
  m_model = model;
  if (model.hoverOff) {
    m_fade->forward();
  } else {
    m_fade->reverse();
  }
  m_effect->setOpacity(opacity());
  if (placeAgain) place();
}

void Toolbar::place() {
  if (QWidget* area = parentWidget()) setGeometry(toolbarRect(area->size(), m_model.isFullScreen));
}

void Toolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The controls lie over the glass, on the same rectangle.
  m_glass->setGeometry(rect());
  m_front->setGeometry(rect());
}

bool Toolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

}  // namespace vorna
