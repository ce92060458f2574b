/*
 * Shows a centred panel while a drag changes volume, brightness or position, and seeks when a
 * horizontal drag ends. Mouse events go from the state to its VideoGestureWrapper, whose callbacks
 * store the new value and slide type through setState; the rebuild then makes a fresh PanelView
 * from them. Building the panel also computes the seek target, so the release seeks to what the
 * last built progress panel showed.
 */
#include "vexo_video_plugin/component/gesture/lumbra_gesture_widget.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/video_player_controller.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/widgets/icon.h"

namespace vexo {
namespace {

// Only the ends of the range get their own picture: "volume" at 0.4 gives
// player_hint_area_volume_normal.svg, at 1.0 the max one.
QString levelIcon(const char* kind, double value) {
  const char* level = value <= 0.0 ? "min" : value >= 1.0 ? "max" : "normal";
  return QString("player_hint_area_%1_%2.svg").arg(kind, level);
}

// The centred panel: icon, text and bar on a dark rounded box.
class PanelView : public QWidget {
 public:
  explicit PanelView(GesturePanel panel) : m_panel(std::move(panel)) {
    setObjectName(gesture_parts::kPanel);
    setProperty("icon", m_panel.icon);
    // The panel lies above the layer that tracks the drag, so it must let mouse events through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = new QLabel(QString::fromStdString(m_panel.text), this);
    text->setObjectName(gesture_parts::kText);
    QFont font = text->font();
    font.setPixelSize(18);
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(palette);
    text->setAlignment(Qt::AlignCenter);
    text->setFixedWidth(150);
    m_text = text;
  }
  const GesturePanel& panel() const { return m_panel; }

 protected:
  // 75 is half the label's fixed width, which centres it on the box.
  void resizeEvent(QResizeEvent*) override { m_text->move(box().center().x() - 75, textTop()); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = box();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 0x99));
    painter.drawRoundedRect(frame, 8, 8);
    if (!m_panel.icon.isEmpty())
      paintIcon(painter, QRectF(frame.center().x() - 20, frame.top() + 12, 40, 40), m_panel.icon);
    const QRectF bar(frame.center().x() - 50, frame.bottom() - 16, 100, 4);
    painter.setBrush(QColor(0x80, 0x80, 0x80));
    painter.drawRect(bar);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(bar.left(), bar.top(), bar.width() * m_panel.bar, bar.height()));
  }

 private:
  QRectF box() const {
    const QSizeF size(170, m_panel.icon.isEmpty() ? 70 : 116);
    return QRectF(QPointF(width() / 2.0 - size.width() / 2, height() / 2.0 - size.height() / 2),
                  size);
  }
  // With an icon the text starts at 58: a 12 px gap, the 40 px icon and 6 px below it.
  int textTop() const { return static_cast<int>(box().top()) + (m_panel.icon.isEmpty() ? 12 : 58); }

  GesturePanel m_panel;
  QLabel* m_text;
};

class GestureState : public LumbraBaseWidgetState {
 public:
  explicit GestureState(std::shared_ptr<LumbraBaseWidget> widget)
      : LumbraBaseWidgetState(std::move(widget)),
        m_wrapper({
            .onProgress = [this](double v) { slide(SlideType::progress, v, false); },
            .onBrightness = [this](double v) { slide(SlideType::brightness, v, true); },
            .onVolume =
                [this](double v) {
                  slide(SlideType::volume, v, tulo::currentPlatform() != tulo::Platform::IOS);
                },
            .onHorizontalStart =
                [this] {
                  setState([&] {
                    // Without a known duration there is no position to pick, so the panel stays
                    // hidden.
                    m_showIndicator = videoController && videoController->value().duration;
                    m_isSliding = true;
                  });
                },
            .onVerticalStart = [this] { m_isSliding = true; },
            .onHorizontalEnd =
                [this] {
                  // Stays empty until a progress panel has been built; nothing is sought before
                  // that.
                  if (m_seekSeconds && videoController)
                    tulo::spawn(videoController->seekTo(std::chrono::seconds(*m_seekSeconds)));
                  endSlide();
                },
            .onVerticalEnd = [this] { endSlide(); },
        }) {}

 protected:
  QWidget* buildContent() override {
    if (!m_showIndicator) return nullptr;
    const auto duration = videoController ? videoController->value().duration : std::nullopt;
    auto* view = new PanelView(
        gesturePanel(m_type, m_progress, m_brightness, m_volume, duration, m_seekSeconds));
    return view;
  }
  bool contentAbove() const override { return true; }

  bool pointerEvent(QMouseEvent* event) override {
    return m_wrapper.pointerEvent(event, host() ? QSizeF(host()->size()) : QSizeF());
  }

 private:
  void slide(SlideType type, double value, bool show) {
    // A level set through the platform can be reported after the release; without this check it
    // would bring the panel back.
    if (!m_isSliding) return;
    setState([&] {
      // For progress the start of the drag has already decided on the panel, so `show` is ignored.
      if (type != SlideType::progress) m_showIndicator = show;
      (type == SlideType::progress     ? m_progress
       : type == SlideType::brightness ? m_brightness
                                       : m_volume) = value;
      m_type = type;
    });
  }
  void endSlide() {
    setState([&] {
      m_type.reset();
      m_showIndicator = false;
      m_isSliding = false;
    });
  }

  VideoGestureWrapper m_wrapper;
  double m_progress = 0, m_brightness = 0, m_volume = 0;
  std::optional<SlideType> m_type;
  bool m_showIndicator = false;
  bool m_isSliding = true;
  std::optional<std::int64_t> m_seekSeconds;
};

}  // namespace

// Works in whole seconds: 125000 ms at progress 0.5 gives d = 125 and t = 62.5, so the target is
// 62 and the text "01:02 / 02:05". Without a duration the target is 0 and the part after the slash
// is empty. Without a type the text is the volume's percentage and the bar is empty.
GesturePanel gesturePanel(std::optional<SlideType> type, double progress, double brightness,
                          double volume, std::optional<std::chrono::milliseconds> duration,
                          std::optional<std::int64_t>& seekSeconds) {
  GesturePanel panel;
  if (type == SlideType::volume) panel.icon = levelIcon("volume", volume);
  if (type == SlideType::brightness) panel.icon = levelIcon("brightness", brightness);
  if (type == SlideType::progress) {
    const std::optional<std::int64_t> d =
        duration ? std::optional<std::int64_t>(duration->count() / 1000) : std::nullopt;
    double t = progress * static_cast<double>(d.value_or(0));
    // Only a progress above 1 gets here and lands a second before the end; exactly 1 gives the
    // full duration.
    if (d && t > static_cast<double>(*d)) t = static_cast<double>(*d - 1);
    seekSeconds = static_cast<std::int64_t>(t);
    panel.text = gestureTimeText(seekSeconds) + " / " + gestureTimeText(d);
  } else if (type == SlideType::brightness) {
    // The cast drops the fraction: 0.456 shows as 45%.
    panel.text = std::to_string(static_cast<int>(brightness * 100)) + "%";
  } else {
    panel.text = std::to_string(static_cast<int>(volume * 100)) + "%";
  }
  panel.bar = type == SlideType::volume       ? volume
              : type == SlideType::brightness ? brightness
              : type == SlideType::progress   ? progress
                                              : 0.0;
  return panel;
}

// shared_from_this needs the component to be held by a shared_ptr already; without one it throws.
std::unique_ptr<LumbraBaseWidgetState> LumbraGestureWidget::createState() {
  return std::make_unique<GestureState>(shared_from_this());
}

}  // namespace vexo
