/*
 * Shows the view configured for the current player state. The top and the bottom widget share one
 * state class, which looks the store's player state up in the configuration's map on each build
 * and calls the builder found there. The default view for a completed video can serve as such a
 * builder; it fills its area with black and replays through a weakly held controller when tapped.
 */
#include "vexo_video_plugin/component/extend/state_views.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/foundation/store_following_state.h"
#include "vexo_video_plugin/component/widgets/icon.h"

namespace vexo {
namespace {

// A tinted image that takes no input.
class IconView : public QWidget {
 public:
  IconView(QString name, int size) : m_name(std::move(name)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintIcon(painter, rect(), m_name);
  }

 private:
  QString m_name;
};

// The icon and the label let the mouse through, so the whole area acts as one button.
class CompleteView : public QWidget {
 public:
  explicit CompleteView(std::weak_ptr<LumbraPlayerController> controller)
      : m_controller(std::move(controller)) {
    setObjectName(state_view_parts::kComplete);
    // Set explicitly, because LumbraBaseWidgetState::build() makes content without this property
    // defer to its children; with both children transparent to the mouse, no tap would then land
    // here.
    setDeferToChild(this, false);
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(new IconView("playFilled.svg", 32), 0, Qt::AlignCenter);
    auto* text = new QLabel(QString::fromUtf8(state_view_parts::kReplayText), this);
    QFont font = text->font();
    font.setPixelSize(12);
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(palette);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(text, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0xFF000000)); }
  // Accepted so that the press does not travel on to the parent widgets.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // A pointer that was dragged off the view before the release does not replay.
    if (!rect().contains(event->position().toPoint())) return;
    if (auto controller = m_controller.lock()) tulo::spawn(controller->replay());
  }

 private:
  std::weak_ptr<LumbraPlayerController> m_controller;
};

class StateViewState : public StoreFollowingState {
 public:
  using StoreFollowingState::StoreFollowingState;

 protected:
  QWidget* buildContent() override {
    const VideoState* state = storeState();
    // Returning null leaves the component without content. That covers a missing configuration, a
    // store without a player state and, below, a state that has no entry or an empty builder.
    if (!config || !state || !state->playerState) return nullptr;
    const auto entry = config->stateWidgetConfigs.find(*state->playerState);
    if (entry == config->stateWidgetConfigs.end() || !entry->second.builder) return nullptr;
    return entry->second.builder(playerController.get());
  }
};

}  // namespace

// The view gets a weak handle, so it does not keep the controller alive, and a tap after the
// controller is gone does nothing.
QWidget* buildDefaultCompleteWidget(LumbraPlayerController* controller) {
  return new CompleteView(controller ? controller->weak_from_this()
                                     : std::weak_ptr<LumbraPlayerController>());
}

std::unique_ptr<LumbraBaseWidgetState> VEXOTopExtendWidget::createState() {
  return std::make_unique<StateViewState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> VEXOBottomExtendWidget::createState() {
  return std::make_unique<StateViewState>(shared_from_this());
}

}  // namespace vexo
