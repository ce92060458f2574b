/*
 * Supplies the shading bands and the centre play/pause button of the player's controls. The two
 * mask widgets share one state and one painted band, told apart by a flag given at creation. The
 * centre button is a snapshot of the player's value: it does not update itself, but is rebuilt
 * when one of a fixed set of player events arrives. A click only reports and issues the command;
 * the icon changes with a later rebuild.
 */
#include "vexo_video_plugin/component/panel/tool_panel_parts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <string_view>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/component/widgets/icon.h"

namespace vexo {
namespace {

namespace ev = player_events;

// A 50 px band at the top or bottom edge, darkest at the edge.
class MaskBand : public QWidget {
 public:
  // The band is decoration only, so the mouse passes through to what lies beneath.
  explicit MaskBand(bool top) : m_top(top) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const int h = panel_parts::kMaskHeight;
    // In a widget 400 px high the bottom band starts at y = 350 and ends at the lower edge.
    const QRect band = m_top ? QRect(0, 0, width(), h) : QRect(0, height() - h, width(), h);
    QLinearGradient gradient(band.topLeft(), band.bottomLeft());
    // fromRgba keeps the alpha byte, which the plain QColor constructor for a QRgb would ignore;
    // the edge would then be opaque.
    const QColor edge = QColor::fromRgba(panel_parts::kMaskEdge);
    // Position 0 is the top of the band in both cases, so the dark stop sits at 0 for the top band
    // and at 1 for the bottom one.
    gradient.setColorAt(m_top ? 0 : 1, edge);
    gradient.setColorAt(m_top ? 1 : 0, QColor::fromRgba(0x00000000));
    QPainter(this).fillRect(band, gradient);
  }

 private:
  bool m_top;
};

class MaskState : public LumbraBaseWidgetState {
 public:
  MaskState(std::shared_ptr<LumbraBaseWidget> widget, bool top)
      : LumbraBaseWidgetState(std::move(widget)), m_top(top) {}

 protected:
  QWidget* buildContent() override { return new MaskBand(m_top); }

 private:
  bool m_top;
};

class CenterState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  QWidget* buildContent() override {
    if (!videoController) return nullptr;
    const VideoPlayerValue& value = videoController->value();
    // No button is made without a duration or during buffering; a later rebuild brings it in.
    if (!value.duration || value.isBuffering) return nullptr;
    auto* root = new QWidget();
    auto* column = new QVBoxLayout(root);
    auto* button = new IconButton(
        value.isPlaying ? "stopFilled.svg" : "playFilled.svg", 28, [this] { playOrPause(); }, root);
    button->setObjectName(panel_parts::kCentreButton);
    column->addWidget(button, 0, Qt::AlignCenter);
    return root;
  }

  // Redraws only on the listed events, so a new state the button should reflect needs its event in
  // this list. string_view compares the names by content.
  void videoEventListener(const VideoStateEvent& event) override {
    static constexpr std::string_view kRedrawOn[] = {ev::kOnBufferEnd,    ev::kOnBufferStart,
                                                     ev::kOnPause,        ev::kOnStart,
                                                     ev::kOnStartLoading, ev::kOnComplete};
    for (const auto name : kRedrawOn) {
      if (event.name == name) {
        setState();
        return;
      }
    }
  }

 private:
  void playOrPause() {
    if (!videoController) return;
    // Read at the click, not taken from the icon, and kept in one variable so that the reported
    // action and the command agree even if the value changes while the event is sent.
    const bool playing = videoController->value().isPlaying;
    videoController->sendEvent(
        {ev::kOnPanelClick, EventData{{ev::kResult, Json(playing ? "pause" : "play")}}});
    tulo::spawn(playing ? videoController->pause() : videoController->play());
  }
};

}  // namespace

std::unique_ptr<LumbraBaseWidgetState> VEXOTopMaskWidget::createState() {
  // shared_from_this needs the widget to be owned by a shared_ptr already, so a state cannot be
  // created from the widget's constructor.
  return std::make_unique<MaskState>(shared_from_this(), true);
}
std::unique_ptr<LumbraBaseWidgetState> VEXOBottomMaskWidget::createState() {
  return std::make_unique<MaskState>(shared_from_this(), false);
}
std::unique_ptr<LumbraBaseWidgetState> VEXOCenterWidget::createState() {
  return std::make_unique<CenterState>(shared_from_this());
}

}  // namespace vexo
