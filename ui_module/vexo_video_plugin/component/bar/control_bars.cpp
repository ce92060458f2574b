/*
 * Builds the bars laid over the video: a bottom bar with time and seek slider, and a top bar with
 * the title, both in a mini and a full screen form. Player events update the shown position in
 * BottomBarState and call setState; refreshContent then either updates the existing widgets in
 * place or returns false to have buildContent make new ones. The bottom bars remember what they
 * were built for to make that choice. Commands go to the video controller, while the title and
 * part of the playback state are read from the store.
 */
#include "vexo_video_plugin/component/bar/control_bars.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/media_util.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/widgets/icon.h"
#include "vexo_video_plugin/component/widgets/slider.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo {
namespace {

namespace ev = player_events;
using std::chrono::milliseconds;

constexpr int kBarHeight = 50;
// Holds the operations row of kBarHeight; with no bottom margin, 66 - 50 leaves 16 for the seek
// row above it.
constexpr int kFullBottomHeight = 66;

// The object name is more than a label for debugging: refreshSeekBar finds the time text by it, so
// a renamed part would no longer be updated.
void styleLabel(QLabel* text, const char* name, QColor colour, int pixelSize) {
  text->setObjectName(name);
  QFont font = text->font();
  font.setPixelSize(pixelSize);
  text->setFont(font);
  // palette() gives a copy to work on, so the change takes effect at setPalette.
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, colour);
  text->setPalette(palette);
}

QLabel* label(const char* name, QColor colour, int pixelSize, QWidget* parent) {
  auto* text = new QLabel(parent);
  styleLabel(text, name, colour, pixelSize);
  return text;
}

// A one-line text cut with an ellipsis to the width the layout gives it.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

  void setFullText(const QString& text) {
    m_full = text;
    elide();
  }
  const QString& fullText() const { return m_full; }

 protected:
  // The layout settles the width after the text was set, so the text is cut again at each resize.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  // Cuts from m_full and not from the text on display, so a label that grows wider gets its lost
  // characters back.
  void elide() {
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width()));
  }

  QString m_full;
};

// A content widget with an area `height` high at the top or bottom.
struct BarFrame {
  QWidget* root;
  QWidget* area;
};
// The root has no parent yet, so the caller must pass it on to an owner; the area is a child and
// goes with it. The stretch takes the remaining height and so pushes the area to the chosen edge.
BarFrame barFrame(int height, bool bottom) {
  auto* root = new QWidget();
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* area = new QWidget(root);
  area->setFixedHeight(height);
  if (bottom) column->addStretch(1);
  column->addWidget(area);
  if (!bottom) column->addStretch(1);
  return {root, area};
}

// The shared part of the two bottom bars: shown position, drag value, the
// seek bar's value and the seek.
class BottomBarState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

  // Takes the position from the controller now in place, so that the bar does not wait for the
  // next progress event to show it.
  void didChangeDependencies() override {
    LumbraBaseWidgetState::didChangeDependencies();
    m_shownPosition = videoController ? videoController->value().position : milliseconds(0);
  }

 protected:
  // D: the duration in whole milliseconds, none when it is not known.
  virtual std::optional<std::int64_t> duration() const = 0;

  std::optional<std::int64_t> controllerDuration() const {
    if (!videoController || !videoController->value().duration) return std::nullopt;
    return videoController->value().duration->count();
  }
  // Points into the live store state. Use it at once and look it up again next time; it is null
  // when there is no host or no store.
  const VideoState* storeState() const {
    VideoStore* store = host() ? VideoStoreProvider::of(host()) : nullptr;
    return store ? &store->state() : nullptr;
  }

  // A progress event without a numeric position keeps the last shown one but still calls setState.
  // Start, pause and complete change no field here; they redraw because the play state may differ.
  void videoEventListener(const VideoStateEvent& event) override {
    if (event.name == ev::kOnProgressUpdate) {
      const Json* position = event.data ? event.data->json(ev::kPosition) : nullptr;
      if (position && position->is_number())
        m_shownPosition = milliseconds(position->get<std::int64_t>());
      setState();
    } else if (event.name == ev::kOnStart || event.name == ev::kOnPause ||
               event.name == ev::kOnComplete) {
      setState();
    }
  }

  std::string timeText(std::int64_t total) const {
    return duration2String(m_shownPosition) + " / " + duration2String(milliseconds(total));
  }
  // A drag value above 0 wins over the played position, so progress events do not move the slider
  // under the user's finger. The result is held within 0 and total: with a total of 60000, a
  // position of 61000 gives 60000.
  double sliderValue(std::int64_t total) const {
    double value = m_dragValue > 0 ? m_dragValue : static_cast<double>(m_shownPosition.count());
    return std::max(std::min(value, static_cast<double>(total)), 0.0);
  }

  // The seek bar, or an empty placeholder when D is 0.
  QWidget* seekBar(std::int64_t total, QWidget* parent) {
    // The placeholder keeps the slot in the layout and avoids a slider with an empty range. It has
    // no kSlider name, so refreshSeekBar passes over it and updates just the time.
    if (total == 0) return new QWidget(parent);
    // Both callbacks capture this, so the slider must not call back after the state is gone. The
    // first records the drag value, the second performs the seek.
    auto* slider = new ProgressSliderBar(
        sliderValue(total), static_cast<double>(total),
        [this](double value) { setState([&] { m_dragValue = value; }); },
        [this](double value) { setState([&] { _handleSeek(value); }); }, parent);
    slider->setObjectName(bar_parts::kSlider);
    return slider;
  }
  static bool seekDragUnderWay(QWidget* content) {
    auto* slider = content->findChild<ProgressSliderBar*>(bar_parts::kSlider);
    return slider && slider->dragging();
  }
  // Updates the widgets without replacing them, which lets a slider keep a drag that is under way.
  void refreshSeekBar(QWidget* content, std::int64_t total) {
    if (auto* slider = content->findChild<ProgressSliderBar*>(bar_parts::kSlider))
      slider->setValue(sliderValue(total), static_cast<double>(total));
    if (auto* time = content->findChild<QLabel*>(bar_parts::kTime))
      time->setText(QString::fromStdString(timeText(total)));
  }

  void _handleSeek(double value) {
    if (!videoController) return;
    // The seek is started but not awaited; the code below runs without its result.
    tulo::spawn(videoController->seekTo(milliseconds(static_cast<std::int64_t>(value))));
    m_shownPosition = milliseconds(static_cast<std::int64_t>(m_dragValue));
    // With the drag value cleared, sliderValue follows m_shownPosition again.
    m_dragValue = -1.0;
    videoController->sendEvent(
        {ev::kOnSeek,
         EventData{{ev::kResult, Json("seek")}, {ev::kPosition, Json(m_shownPosition.count())}}});
  }

  milliseconds m_shownPosition{0};
  // In milliseconds like the position; -1 stands for no drag.
  double m_dragValue = -1.0;
  // Whether the last build drew the bar (with which D), so a refresh keeps it.
  std::optional<std::int64_t> m_builtFor;
};

class MiniBottomBarState : public BottomBarState {
 public:
  using BottomBarState::BottomBarState;

 protected:
  // Needs a duration from both the controller and the store, and returns the store's. Either one
  // missing means there is no bar.
  std::optional<std::int64_t> duration() const override {
    const VideoState* state = storeState();
    if (!controllerDuration() || !state || !state->playerValue || !state->playerValue->duration)
      return std::nullopt;
    return state->playerValue->duration->count();
  }

  QWidget* buildContent() override {
    m_builtFor = duration();
    if (!m_builtFor) return nullptr;
    auto [root, area] = barFrame(kBarHeight, true);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 16, 0);
    row->setSpacing(0);
    auto* time = label(bar_parts::kTime, Qt::white, 12, area);
    time->setContentsMargins(16, 0, 5, 0);
    time->setText(QString::fromStdString(timeText(*m_builtFor)));
    row->addWidget(time);
    // The stretch factor 1 gives the slider the width that the time and the button leave over.
    row->addWidget(seekBar(*m_builtFor, area), 1);
    row->addSpacing(10);
    auto* full = new IconButton(
        "largeScreen.svg", 28, [this] { enterFullScreen(); }, area);
    full->setObjectName(bar_parts::kFullScreen);
    row->addWidget(full);
    return root;
  }
  // A changed duration asks for a rebuild, since the bar's presence and the choice between slider
  // and placeholder depend on it.
  bool refreshContent(QWidget* content) override {
    if (duration() != m_builtFor) return false;
    refreshSeekBar(content, *m_builtFor);
    return true;
  }

 private:
  // The controller is told first, then the click is announced from the host widget; without a
  // controller neither happens.
  void enterFullScreen() {
    if (!videoController) return;
    videoController->enterFullScreen();
    dispatchClickNotification(host(), {ClickNotification::Kind::enterFullScreen});
  }
};

class FullBottomBarState : public BottomBarState {
 public:
  using BottomBarState::BottomBarState;

 protected:
  // Relies on the controller alone, so this bar can appear before the store has a player value.
  std::optional<std::int64_t> duration() const override { return controllerDuration(); }

  QWidget* buildContent() override {
    m_builtFor = duration();
    // Unlike the mini bar, an unknown duration gives an empty frame and not null.
    if (!m_builtFor) return barFrame(kBarHeight, true).root;
    // The controller is not null here, because duration() found a value through it. The icon below
    // is fixed for this build, so refreshContent compares against this flag.
    m_builtPlaying = videoController->value().isPlaying;
    auto [root, area] = barFrame(kFullBottomHeight, true);
    auto* column = new QVBoxLayout(area);
    const auto& size = videoController->value().size;
    // An unknown or square size counts as not portrait: 720 by 1280 gets a bottom margin of 16,
    // 1280 by 720 gets 0.
    const bool portrait = size && size->width < size->height;
    column->setContentsMargins(16, 0, 16, portrait ? 16 : 0);
    column->setSpacing(0);
    auto* seekRow = new QHBoxLayout();
    seekRow->setContentsMargins(8, 0, 8, 0);
    seekRow->addWidget(seekBar(*m_builtFor, area));
    column->addLayout(seekRow, 1);
    auto* operations = new QWidget(area);
    operations->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(operations);
    row->setContentsMargins(0, 0, 0, 0);
    auto* playPause = new IconButton(
        m_builtPlaying ? "stopFilled.svg" : "playFilled.svg", 32, [this] { playOrPause(); },
        operations);
    playPause->setObjectName(bar_parts::kPlayPause);
    row->addWidget(playPause);
    auto* time = label(bar_parts::kTime, QColor::fromRgba(0xCCFFFFFF), 14, operations);
    time->setText(QString::fromStdString(timeText(*m_builtFor)));
    row->addWidget(time);
    row->addStretch(1);
    auto* exit = new IconButton(
        "smallScreen.svg", 32,
        [this] {
          if (videoController) videoController->exitFullScreen();
        },
        operations);
    exit->setObjectName(bar_parts::kExit);
    row->addWidget(exit);
    column->addWidget(operations);
    return root;
  }
  bool refreshContent(QWidget* content) override {
    // The empty frame has no parts to refresh, so it is always rebuilt. Past this test the
    // duration is known, which also means that videoController is set for the lines below.
    if (duration() != m_builtFor || !m_builtFor) return false;
    // A new play state rebuilds the bar, but not under a seek drag: the
    // slider that holds the drag must see its release. The build after the
    // seek brings the new play state.
    if (videoController->value().isPlaying != m_builtPlaying && !seekDragUnderWay(content))
      return false;
    refreshSeekBar(content, *m_builtFor);
    return true;
  }

 private:
  // Takes the play state from the store and does nothing until the store has a player value. The
  // panel click is sent before the command starts, and the command is not awaited.
  void playOrPause() {
    const VideoState* state = storeState();
    if (!state || !state->playerValue || !videoController) return;
    const bool playing = state->playerValue->isPlaying;
    videoController->sendEvent(
        {ev::kOnPanelClick, EventData{{ev::kResult, Json(playing ? "pause" : "play")}}});
    tulo::spawn(playing ? videoController->pause() : videoController->play());
  }

  bool m_builtPlaying = false;
};

// The top bars follow the store's title.
class TopBarState : public LumbraBaseWidgetState {
 public:
  TopBarState(std::shared_ptr<LumbraBaseWidget> widget, bool full)
      : LumbraBaseWidgetState(std::move(widget)), m_full(full) {}
  ~TopBarState() override {
    // The listener captures this, so it must be removed before the state goes. The store is held
    // by a raw pointer and must still exist at this point.
    if (m_store) m_store->unsubscribe(m_subscription);
  }

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    m_store = VideoStoreProvider::of(host());
    if (!m_store) return;
    m_title = titleOf(m_store->state());
    // The store reports changes of its state at large; comparing titles first avoids a rebuild
    // when something else changed. The title is stored before setState so that the build can use
    // it.
    m_subscription = m_store->subscribe([this](const VideoState& state) {
      std::string title = titleOf(state);
      if (title == m_title) return;
      m_title = std::move(title);
      setState();
    });
  }

  QWidget* buildContent() override {
    auto [root, area] = barFrame(kBarHeight, false);
    // Until the duration is known the frame stays empty, without title or back button.
    if (!videoController || !videoController->value().duration) return root;
    auto* row = new QHBoxLayout(area);
    const auto& size = videoController->value().size;
    const bool vertical = size && size->height > size->width;
    row->setContentsMargins(10, vertical ? 0 : 0, m_full ? 0 : 10, 0);
    if (m_full) {
      auto* back = new IconButton(
          "arrowback.svg", 32,
          [this] {
            if (videoController) videoController->exitFullScreen();
          },
          area);
      back->setObjectName(bar_parts::kBack);
      row->addSpacing(1);
      row->addWidget(back);
    }
    auto* title = new ElidedLabel(area);
    // Set the font before the text: elide measures with the current font, and a later font change
    // would not cut the text again until a resize.
    styleLabel(title, bar_parts::kTitle, Qt::white, 17);
    // Keeps a title that contains markup from being rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(false);
    title->setFullText(QString::fromStdString(m_title));
    title->setMinimumWidth(0);
    // Ignored keeps the text's own width out of the layout, so a long title cannot widen the bar
    // and the cut text does not influence the width it is cut to.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    return root;
  }

 private:
  // The source and its title may each be absent. Both cases share one fallback, so going from one
  // to the other is not seen as a new title.
  static std::string titleOf(const VideoState& state) {
    return state.videoSource && state.videoSource->title ? *state.videoSource->title : "";
  }

  bool m_full;
  VideoStore* m_store = nullptr;
  VideoStore::ListenerId m_subscription = 0;
  std::string m_title;
};

}  // namespace

// shared_from_this needs a widget that is already held by a shared_ptr and otherwise throws
// std::bad_weak_ptr. The state then shares ownership of its widget.
std::unique_ptr<LumbraBaseWidgetState> VEXOMiniBottomBar::createState() {
  return std::make_unique<MiniBottomBarState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> VEXOFullBottomBar::createState() {
  return std::make_unique<FullBottomBarState>(shared_from_this());
}
// The flag false leaves out the back button and sets a right margin of 10; the full bar passes
// true and has a right margin of 0.
std::unique_ptr<LumbraBaseWidgetState> VEXOMiniTopBar::createState() {
  return std::make_unique<TopBarState>(shared_from_this(), false);
}
std::unique_ptr<LumbraBaseWidgetState> VEXOFullTopBar::createState() {
  return std::make_unique<TopBarState>(shared_from_this(), true);
}

}  // namespace vexo
