/*
 * Builds the audio screen of the player window and starts the player behind it. The launch
 * source's id and mode go into the store first; the visible column is then built when the store
 * holds the normal mode, and built again or removed when the mode changes. Its text widgets keep
 * no playback state of their own: they read the store once when constructed, subscribe to the same
 * selection, and repaint from the cached text. The player itself is created by a task of its own,
 * so the screen can appear before it and may be gone when it arrives.
 */
#include "vorna_video_paly/widgets/audio_paly/audio_player.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_service.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/extensions.h"
#include "vorna_video_paly/utils/key_text.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_hover.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_keys.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_slider.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_song_list.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_toolbar.h"
#include "vorna_video_paly/widgets/audio_paly/cloud_audio_player_animate_widget.h"

namespace vorna {
namespace {

constexpr int kButtonSize = 20;
constexpr int kButtonInset = 6;
constexpr double kTitleShare = 0.62;
// Measured from the top edge of the content area, not from the row's margin; ContentArea subtracts
// that margin again.
constexpr int kTitleTop = 25;
constexpr int kTitleGap = 6;
constexpr int kTransportTop = 14;
constexpr char kAudioPlayerTag[] = "AudioPlayer";

QString qtext(std::string_view value) {
  // The length is passed along because a string_view need not end in a null byte.
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}
JsonMap clickData(std::string_view word) {
  return JsonMap{{keyText(audio_player_keys::kC), keyText(audio_player_keys::kFunction)},
                 {keyText(audio_player_keys::kD), keyText(word)}};
}

// The milliseconds since the launch argument "t0"; 0 when it is missing,
// unreadable or not positive.
double openCost() {
  const std::optional<std::string> raw = args().get(launch_keys::kT0);
  const double t0 = raw ? Tools::parseDouble(Json(*raw), 0.0) : 0.0;
  // Without the test, a missing argument would report the whole clock value as the cost. With t0
  // at 1000 and the clock at 1850 the result is 850.
  return t0 > 0 ? CommonUtil::currentTimeMillis() - t0 : 0.0;
}

// Measures with the same font it paints with, so the shortened text fits the box width exactly as
// drawn.
void paintText(QWidget* widget, const QString& value, QFont font, QColor colour,
               Qt::Alignment alignment, QRect box) {
  QPainter painter(widget);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(box, alignment | Qt::TextSingleLine,
                   QFontMetrics(font).elidedText(value, Qt::ElideRight, box.width()));
}

}  // namespace

// --- Header ---

AudioPlayerHeader::AudioPlayerHeader(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerHeader");
  setFixedHeight(audio_style::kHeaderHeight);
  // macOS windows bring their own buttons; the others have no title bar.
  if (tulo::currentPlatform() != tulo::Platform::MacOS) {
    // On macOS neither button is created, which is why resizeEvent() tests both pointers. The
    // click handlers report first and then spawn their task, so they return without waiting for
    // the window.
    m_minimize = new AudioPlayerImageButton(
        "AudioPlayerMinimize", kButtonSize,
        QStringLiteral(":/vorna_video_paly/assets/images/small.svg"), audio_style::kDark,
        [] {
          bridge4uvo().click(keyText(audio_player_keys::kMinimize),
                             clickData(audio_player_keys::kMinimizeWord));
          tulo::spawn(windowService().minimize());
        },
        this);
    m_close = new AudioPlayerImageButton(
        "AudioPlayerClose", kButtonSize,
        QStringLiteral(":/vorna_video_paly/assets/images/close.svg"), audio_style::kDark,
        [] {
          bridge4uvo().click(keyText(audio_player_keys::kClose),
                             clickData(audio_player_keys::kCloseWord));
          tulo::spawn(app().closeAudio());
        },
        this);
  }
  // Holds the two values the title depends on, so that a change in either can be seen by one
  // comparison.
  struct View {
    PlayState state;
    std::string fileName;
    bool operator==(const View&) const = default;
  };
  const auto select = [](const AppState& s) { return View{s.audio.playState, s.video.fileName}; };
  // The first title is computed directly, so it does not depend on the subscription delivering the
  // current state.
  const View first = select(store().state());
  m_title = titleOf(first.state, first.fileName);
  // The callback captures this, so the subscription must not outlive the header; it is kept as a
  // member for that reason.
  m_subscription = store().container().connect<View>(select, [this](const View& view) {
    m_title = titleOf(view.state, view.fileName);
    update();
  });
}

AudioPlayerHeader::~AudioPlayerHeader() = default;

// Pause and stop both read as paused; each other state reads as playing.
QString AudioPlayerHeader::titleOf(PlayState state, const std::string& fileName) {
  const bool paused = state == PlayState::pause || state == PlayState::stop;
  return qtext(paused ? audio_player_keys::kPaused : audio_player_keys::kPlaying) +
         qtext(audio_player_keys::kTitleInfix) + QString::fromStdString(fileName);
}

// The buttons are outside any layout and are placed from the right edge. At a width of 400 the
// close button starts at 374 and the minimise button at 350, leaving 4 pixels between them.
void AudioPlayerHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_close) m_close->move(width() - kButtonInset - kButtonSize, kButtonInset);
  if (m_minimize) m_minimize->move(width() - kButtonInset - 2 * kButtonSize - 4, kButtonInset);
}

void AudioPlayerHeader::paintEvent(QPaintEvent*) {
  // The box is centred on the whole header, ignoring the buttons. At a width of 400 it is 248 wide
  // and runs from 76 to 324, clear of the minimise button at 350.
  const int titleWidth = static_cast<int>(width() * kTitleShare);
  paintText(this, m_title, look::font(13), audio_style::kDark, Qt::AlignCenter,
            QRect((width() - titleWidth) / 2, 0, titleWidth, height()));
}

// The header stands in for a title bar: a left press hands the move over to the window manager,
// and other buttons do nothing here.
void AudioPlayerHeader::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  event->accept();
  tulo::spawn(windowService().startDragging());
}

// --- Title, time line, playlist heading ---

AudioPlayerTitle::AudioPlayerTitle(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerTitle");
  setFixedHeight(kHeight);
  m_text = QString::fromStdString(store().state().video.fileName);
  m_subscription =
      store().container().connect<std::string>([](const AppState& s) { return s.video.fileName; },
                                               [this](const std::string& name) {
                                                 m_text = QString::fromStdString(name);
                                                 update();
                                               });
}

// The layout is used just to find the line breaks; the text itself is drawn piece by piece below.
void AudioPlayerTitle::paintEvent(QPaintEvent*) {
  // Two lines at most, vertically centred, the second ending in an ellipsis.
  QPainter painter(this);
  const QFont font = look::font(16, QFont::Bold);
  const QFontMetrics metrics(font);
  QTextLayout layout(m_text, font);
  layout.beginLayout();
  QList<QTextLine> lines;
  while (lines.size() < 2) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides how much text this line takes, so it must be set before the next
    // createLine() continues from there.
    line.setLineWidth(width());
    lines.push_back(line);
  }
  layout.endLayout();
  const int lineHeight = metrics.height();
  // With a height of 50 and a line height of 20, one line starts at 15 and two lines start at 5.
  int y = (height() - lineHeight * static_cast<int>(lines.size())) / 2;
  painter.setFont(font);
  painter.setPen(audio_style::kDark);
  for (int i = 0; i < lines.size(); ++i) {
    QString part = m_text.mid(lines[i].textStart(), lines[i].textLength());
    // The second line gets all the remaining text, not just its own slice. The slice was cut to
    // fit, so eliding it would drop the tail without showing an ellipsis.
    if (i == 1)
      part = metrics.elidedText(m_text.mid(lines[i].textStart()), Qt::ElideRight, width());
    painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, part);
    y += lineHeight;
  }
}

AudioPlayerTimeLine::AudioPlayerTimeLine(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerTimeLine");
  setFixedHeight(kHeight);
  using Times = std::pair<int, int>;
  const auto select = [](const AppState& s) { return Times{s.audio.curPos, s.audio.duration}; };
  // One function serves the first fill and later updates, so both format the times alike. Its name
  // hides QWidget::show() inside this constructor.
  const auto show = [this](const Times& times) {
    m_position = QString::fromStdString(CommonUtil::formatDuration(times.first));
    m_duration = QString::fromStdString(CommonUtil::formatDuration(times.second));
    update();
  };
  show(select(store().state()));
  m_subscription = store().container().connect<Times>(select, show);
}

void AudioPlayerTimeLine::paintEvent(QPaintEvent*) {
  // Both times share the full rectangle and are kept apart by alignment alone.
  paintText(this, m_position, look::font(12), audio_style::kGrey, Qt::AlignLeft | Qt::AlignVCenter,
            rect());
  paintText(this, m_duration, look::font(12), audio_style::kGrey, Qt::AlignRight | Qt::AlignVCenter,
            rect());
}

AudioPlayerListHeading::AudioPlayerListHeading(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerListHeading");
  setFixedHeight(audio_style::kHeadingHeight);
  // Selects the count, not the list, as the heading shows nothing else of the playlist.
  const auto select = [](const AppState& s) { return s.audio.playList.size(); };
  const auto show = [this](std::size_t count) {
    m_text = qtext(audio_player_keys::kPlaylistHeading) + QString::number(count);
    update();
  };
  show(select(store().state()));
  m_subscription = store().container().connect<std::size_t>(select, show);
}

void AudioPlayerListHeading::paintEvent(QPaintEvent*) {
  paintText(this, m_text, look::font(14, QFont::Bold), audio_style::kDark,
            Qt::AlignLeft | Qt::AlignVCenter,
            rect().adjusted(audio_style::kSideMargin, 0, -audio_style::kSideMargin, 0));
}

// --- The screen ---

namespace {

// The content area: the record player at the left and, right of it, the
// title, the progress bar, the time line and the transport row; a thin line
// above and below.
class ContentArea : public QWidget {
 public:
  explicit ContentArea(QWidget* parent) : QWidget(parent) {
    setObjectName("AudioPlayerContent");
    setFixedHeight(audio_style::kContentHeight);
    auto* row = new QHBoxLayout(this);
    // Centres the record vertically, then moves the widget up by the lever's overhang, so that the
    // record and not the widget is centred. Were the area 200 high, the record 140 and the
    // overhang 10, the margin would be 30 - 10 = 20.
    const int top = (audio_style::kContentHeight - audio_style::kRecordSize) / 2 -
                    CloudAudioPlayerAnimateWidget::kLeverOverhang;
    row->setContentsMargins(audio_style::kSideMargin, top, audio_style::kSideMargin, 0);
    // The record player's widget holds the gap at its right.
    row->setSpacing(audio_style::kRecordGap - CloudAudioPlayerAnimateWidget::kRightGap);
    row->addWidget(new CloudAudioPlayerAnimateWidget(this), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    // The row has already moved everything down by top, so subtracting it keeps the title 25
    // pixels below the area's edge whatever the record's size. With a top of 20 the column adds 5;
    // a top above 25 would make this margin negative.
    column->setContentsMargins(0, kTitleTop - top, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AudioPlayerTitle(this));
    column->addSpacing(kTitleGap);
    column->addWidget(new AudioPlayerSlider(this));
    column->addWidget(new AudioPlayerTimeLine(this));
    column->addSpacing(kTransportTop);
    auto* transport = new QHBoxLayout;
    transport->setContentsMargins(0, 0, 0, 0);
    transport->addWidget(new AudioPlayerToolbar(this), 0, Qt::AlignVCenter);
    // Takes the spare width, pushing the speed control to the right end.
    transport->addStretch(1);
    transport->addWidget(new AudioPlayerSpeed(this), 0, Qt::AlignVCenter);
    column->addLayout(transport);
    // Collects the spare height at the bottom; otherwise it could be spread among the widgets
    // above and shift them.
    column->addStretch(1);
    row->addLayout(column, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(audio_style::kBorder);
    painter.drawLine(0, 0, width(), 0);
    // Rows count from 0, so height() - 1 is the last one visible; a line at height() would be
    // clipped.
    painter.drawLine(0, height() - 1, width(), height() - 1);
  }
};

}  // namespace

AudioPlayer::AudioPlayer(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayer");
  m_playerHolder = new QWidget(this);
  m_playerHolder->setObjectName("AudioPlayerView");
  // Gives the player view a parent in the widget tree while taking no room, since a child is
  // clipped to its parent.
  m_playerHolder->setFixedSize(0, 0);
  // The order matters: start() dispatches the launch mode before build() reads it from the store,
  // and the subscription comes last so that this first dispatch cannot trigger a second build.
  start();
  build(store().state().audio.audioMode);
  m_modeSubscription =
      store().container().connect<std::string>([](const AppState& s) { return s.audio.audioMode; },
                                               [this](const std::string& mode) { build(mode); });
}

AudioPlayer::~AudioPlayer() {
  // A destructor cannot wait, so the teardown runs as a separate task that may finish after this
  // widget is gone and must not use it.
  auto destroy = CaspenController::instance().destroy();
  tulo::spawn(std::move(destroy));
}

// Without a launch source the action is still dispatched, with its default values, and
// createCaspen() ends early.
void AudioPlayer::start() {
  const std::optional<MediaSource>& source = desktopChannel().mediaSource();
  UpdateAudioPlayerInfoAction info;
  if (source) {
    info.playerId = source->playerId;
    info.audioMode = source->audioMode.value_or(keyText(audio_player_keys::kNormalMode));
    // A source without a mode counts as normal and so asks for the playlist; a source with a
    // different mode does not.
    info.requestPlaylist = info.audioMode == audio_player_keys::kNormalMode;
  }
  store().dispatch(info);
  sornReport().initialization();
  // The task gets a QPointer instead of this, because the widget can be destroyed while the task
  // is suspended. The reports below do not wait for it.
  auto create = createCaspen(QPointer<AudioPlayer>(this));
  tulo::spawn(std::move(create));
  bridge4uvo().exposure(keyText(audio_player_keys::kExposure), JsonMap{});
  JsonMap opened;
  // Covers the time from the launch up to here, not up to the end of the player's creation.
  opened[keyText(audio_player_keys::kCost)] = openCost();
  opened[keyText(audio_player_keys::kOpenWindowType)] =
      keyText(desktopChannel().isAudio() ? audio_player_keys::kAudio : audio_player_keys::kVideo);
  bridge4uvo().event(keyText(audio_player_keys::kOpenPlayerSuccess), std::move(opened));
}

// User info and cookies are awaited before the player is created, and observing starts once it
// exists. A standard exception from any of these steps ends in one console line, leaving the
// screen without a player view.
QCoro::Task<> AudioPlayer::createCaspen(QPointer<AudioPlayer> self) {
  try {
    // Copied, unlike the reference in start(), so that the source stays valid and unchanged across
    // the awaits.
    const std::optional<MediaSource> source = desktopChannel().mediaSource();
    if (!source) {
      VnConsole::error("no launch source, no audio player", kAudioPlayerTag, false);
      co_return;
    }
    auto userInfo = desktopChannel().updateUserInfo();
    co_await std::move(userInfo);
    auto cookies = desktopChannel().getCookies(true);
    co_await std::move(cookies);
    auto create = audioManager().createAudio(*source);
    std::shared_ptr<vexo::LumbraPlayerController> player = co_await std::move(create);
    audioManager().observer();
    // The pointer is tested after the last await, since it becomes null when the screen is
    // destroyed.
    if (self) self->showPlayer(std::move(player));
  } catch (const std::exception& e) {
    VnConsole::error(std::string("createAudio: ") + e.what(), kAudioPlayerTag, false);
  }
}

void AudioPlayer::showPlayer(std::shared_ptr<vexo::LumbraPlayerController> player) {
  m_player = std::move(player);
  delete m_playerView;
  // Cleared at once because the early return below would otherwise leave a pointer to the deleted
  // view. A null player therefore just removes the current view.
  m_playerView = nullptr;
  if (!m_player) return;
  auto config = std::make_shared<vexo::LumbraPlayerConfig>();
  config->fullBgColor = audio_style::kBackground;
  m_playerView = new vexo::LumbraPlayer(m_player, std::move(config), m_playerHolder);
  // A child added to a parent that is already visible stays hidden until it is shown explicitly.
  m_playerView->show();
}

// Replaces the whole column instead of changing it, so it can be called for any mode at any time.
// Deleting the column also deletes the widgets in it, and their subscriptions go with them.
void AudioPlayer::build(const std::string& audioMode) {
  delete m_content;
  m_content = nullptr;
  // In other modes m_content stays null, which also stops the background from being painted.
  if (audioMode != audio_player_keys::kNormalMode) {
    update();
    return;
  }
  m_content = new QWidget(this);
  m_content->setObjectName("AudioPlayerColumn");
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new AudioPlayerHeader(m_content));
  column->addWidget(new ContentArea(m_content));
  column->addWidget(new AudioPlayerListHeading(m_content));
  // The stretch of 1 gives the song list the height left over by the widgets above.
  column->addWidget(new AudioPlayerSongList(m_content), 1);
  // No layout manages the column, so it takes its size here and again in resizeEvent().
  m_content->setGeometry(rect());
  m_content->show();
  // A newly created child lies above its older siblings, so the holder has to be raised again
  // after each rebuild.
  m_playerHolder->raise();
  update();
}

void AudioPlayer::paintEvent(QPaintEvent*) {
  if (m_content) QPainter(this).fillRect(rect(), audio_style::kBackground);
}

void AudioPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_content) m_content->setGeometry(rect());
}

}  // namespace vorna
