/*
 * Builds the overlays that sit on the video: spinners, an error screen, a mobile-network notice
 * and an invisible brightness keeper. The spinner overlays take player events in
 * videoEventListener, change flags or ask for a redraw through setState, and let buildContent
 * decide from the controller's current value whether to return a widget or nullptr. The error
 * screen follows the store's state instead. The network and brightness states start a coroutine in
 * initState and hand it a weak reference to m_alive, which dispose resets so that a late answer
 * does not touch a disposed state.
 */
#include "vexo_video_plugin/component/status/status_overlays.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <string_view>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/connectivity.h"
#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/channel/video_player_platform.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/foundation/store_following_state.h"
#include "vexo_video_plugin/component/widgets/icon.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo {
namespace {

namespace ev = player_events;
// The parent owns the label. Mouse events pass through it, so text laid over other widgets does
// not block their clicks.
QLabel* whiteText(const QString& text, int pixelSize, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// A white activity ring, 40 × 40 with a stroke of 4, turning on the engine
// clock.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(status_parts::kSpinner);
    setFixedSize(40, 40);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_start = tulo::clock().now();
    // The timer only requests repaints; the angle is computed from the time since m_start, so late
    // or dropped ticks make the motion coarser but not slower.
    m_frames = tulo::Timer::periodic(std::chrono::milliseconds(16), [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - m_start)
            .count();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
    // turns the ring clockwise, one turn per 1000 ms. At 250 ms the start is -90 degrees, passed
    // as -1440.
    const int start = static_cast<int>(-(elapsed % 1000) * 360 / 1000) * 16;
    // The rectangle is inset by 2, half the pen width, so the stroke stays inside the 40 × 40
    // widget. The arc spans 270 degrees and leaves a quarter open.
    painter.drawArc(QRectF(2, 2, 36, 36), start, 270 * 16);
  }

 private:
  tulo::Clock::TimePoint m_start;
  tulo::Timer m_frames;
};

// The spinner in the middle of the player, with the percentage over it.
QWidget* centredSpinner(std::optional<std::int64_t> percent) {
  auto* root = new QWidget();
  auto* column = new QVBoxLayout(root);
  column->setAlignment(Qt::AlignCenter);
  auto* box = new QWidget(root);
  box->setFixedSize(40, 40);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  new Spinner(box);
  // The label is created after the spinner in the same box, so Qt stacks it on top, and it covers
  // the full 40 × 40 to centre its text over the ring.
  if (percent) {
    auto* text = whiteText(QString::number(*percent) + "%", 14, status_parts::kPercent, box);
    text->setGeometry(0, 0, 40, 40);
  }
  column->addWidget(box, 0, Qt::AlignCenter);
  return root;
}

// Waits out kShowAfter before setting m_show, so a load that finishes quickly need not flash a
// spinner. The init event clears the flag.
class LoadingInitState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  QWidget* buildContent() override {
    // A known duration hides the spinner even while m_show is still true, so both conditions have
    // to hold.
    if (!m_show || !videoController || videoController->value().duration) return nullptr;
    return centredSpinner(std::nullopt);
  }
  void videoEventListener(const VideoStateEvent& event) override {
    if (event.name == ev::kOnStartLoading) {
      m_delay = tulo::Timer::singleShot(status_parts::kShowAfter,
                                        [this] { setState([&] { m_show = true; }); });
    } else if (event.name == ev::kOnInit) {
      setState([&] { m_show = false; });
    }
  }

 private:
  bool m_show = false;
  tulo::Timer m_delay;
};

// Shows the percentage after a delay. The event handler filters out repeated percentages, and
// buildContent checks the live value again before it draws.
class PercentState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  QWidget* buildContent() override {
    if (!m_show || !videoController) return nullptr;
    const VideoPlayerValue& value = videoController->value();
    // The value is read again here because 500 ms may have passed since the event that set the
    // timer, and buffering may have ended meanwhile.
    if (!value.isBuffering || !value.duration) return nullptr;
    return centredSpinner(value.percent);
  }
  void videoEventListener(const VideoStateEvent& event) override {
    if (event.name == ev::kOnBufferStart || event.name == ev::kOnStart ||
        event.name == ev::kOnBufferPercent) {
      if (!videoController) return;
      const VideoPlayerValue& value = videoController->value();
      // A repeated percentage returns before the timer is touched. With 30, 30, 45 the first and
      // third events set a timer, while the second leaves the running delay alone.
      if (value.completed || value.percent == m_lastPercent) return;
      m_lastPercent = value.percent;
      m_delay = tulo::Timer::singleShot(status_parts::kShowAfter,
                                        [this] { setState([&] { m_show = true; }); });
    } else if (event.name == ev::kOnBufferEnd) {
      setState([&] { m_show = false; });
    }
  }

 private:
  bool m_show = false;
  std::optional<std::int64_t> m_lastPercent;
  tulo::Timer m_delay;
};

// Keeps no flags of its own: the listed events only ask for a rebuild, and buildContent takes both
// the buffering state and the percentage from the controller, without a delay.
class LoadingState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  QWidget* buildContent() override {
    if (!videoController || !videoController->value().isBuffering) return nullptr;
    return centredSpinner(videoController->value().percent);
  }
  void videoEventListener(const VideoStateEvent& event) override {
    static constexpr std::string_view kRedrawOn[] = {
        ev::kOnBufferEnd, ev::kOnBufferStart, ev::kOnPause, ev::kOnStart, ev::kOnStartLoading};
    for (const auto name : kRedrawOn) {
      if (event.name == name) return setState();
    }
  }
};

// An opaque black area that takes the pointer.
class BlackArea : public QWidget {
 public:
  BlackArea() { setDeferToChild(this, false); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0xFF000000)); }
};

// Driven by the store's playerState, not by player events. The retry button does no reloading
// itself; it sends a retry notification from the host widget for an ancestor to act on.
class ErrorState : public StoreFollowingState {
 public:
  using StoreFollowingState::StoreFollowingState;

 protected:
  QWidget* buildContent() override {
    const VideoState* state = storeState();
    if (!state || state->playerState != PlayerState::error) return nullptr;
    auto* root = new BlackArea();
    auto* column = new QVBoxLayout(root);
    column->setAlignment(Qt::AlignCenter);
    auto* retry = new IconButton(
        "refresh.svg", 32,
        [this] {
          // The host is looked up at click time, since it may be null by then.
          if (host()) dispatchClickNotification(host(), {ClickNotification::Kind::retry});
        },
        root);
    retry->setObjectName(status_parts::kRetry);
    column->addWidget(retry, 0, Qt::AlignCenter);
    column->addWidget(whiteText(QString::fromStdString(_errorMsg(state->errorInfo)), 12,
                                status_parts::kMessage, root),
                      0, Qt::AlignCenter);
    return root;
  }
};

// Shared by all NetState objects in the process, so a second player does not repeat the notice.
// m_handled is the separate limit within one state.
bool noticeShown = false;

// The notice box: 10 of margin, black at 26 %, corners of 4.
class NoticeBox : public QLabel {
 public:
  NoticeBox() : QLabel(QString::fromUtf8(status_parts::kMobileText)) {
    setObjectName(status_parts::kNotice);
    QFont font = this->font();
    font.setPixelSize(16);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setContentsMargins(10, 10, 10, 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(0x42000000));
      painter.drawRoundedRect(rect(), 4, 4);
    }
    QLabel::paintEvent(event);
  }
};

// Raises the notice by two routes that both end in _mobileToast: the first connectivity check
// finds a mobile network, or a later change reports mobile after the first check found wifi.
class NetState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    tulo::spawn(check(m_alive));
    m_subscription =
        NetworkConnectivity::instance().onConnectivityChanged([this](const std::string& kind) {
          // m_kept holds the result of the first check and is empty until that completes, so a
          // change arriving earlier does not match wifi here.
          if (m_kept == NetworkConnectivity::kWifi && kind == NetworkConnectivity::kMobile)
            _mobileToast();
        });
  }
  void dispose() override {
    m_subscription.cancel();
    // Expires the weak pointer held by check(), which then returns after its await without using
    // this object.
    m_alive.reset();
    LumbraBaseWidgetState::dispose();
  }

  QWidget* buildContent() override {
    if (!m_noticeVisible) return nullptr;
    auto* root = new QWidget();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 60);
    // The stretch takes the free height and pushes the notice to the bottom, 60 above the edge.
    column->addStretch(1);
    column->addWidget(new NoticeBox(), 0, Qt::AlignHCenter);
    return root;
  }

 private:
  // The weak pointer is taken by value so that it lives in the coroutine frame across the await.
  // It must be tested before any member is used.
  QCoro::Task<> check(std::weak_ptr<bool> alive) {
    const std::string kind = co_await NetworkConnectivity::instance().checkConnectivity();
    if (alive.expired()) co_return;
    m_kept = kind;
    if (kind == NetworkConnectivity::kMobile) _mobileToast();
  }

  void _mobileToast() {
    // m_handled is set on the first call even when another state has already shown the notice, so
    // this state tries once at most.
    if (m_handled) return;
    m_handled = true;
    setState([&] {
      if (noticeShown) return;
      noticeShown = true;
      m_noticeVisible = true;
      m_hide = tulo::Timer::singleShot(LumbraNetWidget::kNoticeFor,
                                       [this] { setState([&] { m_noticeVisible = false; }); });
    });
  }

  std::optional<std::string> m_kept;
  bool m_handled = false;
  bool m_noticeVisible = false;
  tulo::Timer m_hide;
  tulo::ui::StreamSubscription m_subscription;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Remembers the brightness read at the start and uses it on leaving full screen. If that event
// comes before the read completes, m_brightness is empty and the brightness is left as it is, but
// the page is still popped.
class BrightnessState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    tulo::spawn(read(m_alive));
  }
  void dispose() override {
    m_alive.reset();
    LumbraBaseWidgetState::dispose();
  }
  void videoEventListener(const VideoStateEvent& event) override {
    if (event.name != ev::kOnExitFullScreen) return;
    if (m_brightness) tulo::spawn(VideoPlayerPlatform::instance().setBrightness(*m_brightness));
    if (auto* navigator = host() ? tulo::ui::Navigator::of(host()) : nullptr) navigator->pop();
  }

 private:
  QCoro::Task<> read(std::weak_ptr<bool> alive) {
    const double brightness = co_await VideoPlayerPlatform::instance().getWinCurrentBrightness();
    // The await may outlast this state, so the member is written only while m_alive still exists.
    if (!alive.expired()) m_brightness = brightness;
  }

  std::optional<double> m_brightness;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

// Only errors of type vps show their code: code 403 gives the text followed by "(403)". Other
// types, or no error information at all, give the plain text.
std::string _errorMsg(const std::optional<ErrorInfo>& error) {
  // A parse-service error without a code shows the plain text rather than
  // an empty pair of parentheses.
  if (error && error->type == ErrorType::vps && error->code)
    return std::string(status_parts::kErrorText) + "(" + std::to_string(*error->code) + ")";
  return status_parts::kErrorText;
}

// Clears the shared flag only; a state that has already set m_handled stays quiet.
void LumbraNetWidget::resetNoticeShown() {
  noticeShown = false;
}

// shared_from_this requires the widget to be owned by a shared_ptr already. The same holds for the
// other createState methods below.
std::unique_ptr<LumbraBaseWidgetState> VEXOLoadingInitWidget::createState() {
  return std::make_unique<LoadingInitState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> VEXOPercentWidget::createState() {
  return std::make_unique<PercentState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> VEXOLoadingWidget::createState() {
  return std::make_unique<LoadingState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> VEXOErrorWidget::createState() {
  return std::make_unique<ErrorState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> LumbraNetWidget::createState() {
  return std::make_unique<NetState>(shared_from_this());
}
std::unique_ptr<LumbraBaseWidgetState> VEXOBrightnessWidget::createState() {
  return std::make_unique<BrightnessState>(shared_from_this());
}

}  // namespace vexo
