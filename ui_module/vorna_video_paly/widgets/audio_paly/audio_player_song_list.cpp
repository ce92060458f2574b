/*
 * Shows the playlist as scrolling rows and brings the playing track into view. A store change that
 * alters the index or a compared track field makes rebuild() hand ScrollToIndex a new config,
 * whose builder calls buildRow() for a row. Bus events only scroll: one arms a timer that goes to
 * the current track, the other carries the index to go to. A click leaves through the audio
 * manager, and the highlight follows when the store reports the new index. m_keys must stay as
 * long as m_vm.playList, since buildRow() indexes both.
 */
#include "vorna_video_paly/widgets/audio_paly/audio_player_song_list.h"

#include <rlottie.h>

#include <QBoxLayout>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "tulo/error_zone.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_hover.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"

namespace vorna {
namespace {

constexpr int kIconSize = 32;
constexpr int kFolderSize = 16;
// From the index to the end, more than this many tracks make a switch
// scroll; at start, more than kInitMin tracks.
constexpr std::size_t kCutMin = 3;
constexpr std::size_t kInitMin = 4;

JsonMap clickData(const char* word) {
  return JsonMap{{"c", "function"}, {"d", word}};
}

// One line of text, elided at the right.
class ElidedText : public QWidget {
 public:
  // A text that takes the free width when `expanding`, else its own width.
  ElidedText(QString text, QColor colour, bool expanding, QWidget* parent)
      : QWidget(parent), m_text(std::move(text)), m_colour(colour) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(expanding ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override {
    // Slightly wider than the measured text, so that at its own width the text is not elided.
    return {QFontMetrics(look::font(13)).horizontalAdvance(m_text) + 2, 20};
  }
  QSize minimumSizeHint() const override {
    // An expanding text may shrink to nothing, which lets a long file name give way and be elided,
    // while a fixed one keeps its full width.
    return sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? sizeHint() : QSize(0, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(look::font(13));
    painter.setPen(m_colour);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(look::font(13)).elidedText(m_text, Qt::ElideRight, width()));
  }

 private:
  QString m_text;
  QColor m_colour;
};

}  // namespace

// --- Playing indicator ---

AudioPlayingIndicator::AudioPlayingIndicator(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayingIndicator");
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFile file(QString::fromUtf8(kSource));
  // If the file cannot be opened, m_animation stays null: no timer starts and frame() returns a
  // transparent image.
  if (file.open(QIODevice::ReadOnly)) {
    // A packaged file of our own; nothing is fetched or run.
    m_animation = rlottie::Animation::loadFromData(file.readAll().toStdString(), kSource, "");
  }
  m_start = tulo::clock().now();
  // The tick only asks for a repaint. The frame comes from the clock, so late or lost ticks skip
  // frames and do not slow the animation.
  if (m_animation) m_tick = tulo::Timer::periodic(kFrameTick, [this] { update(); });
}

AudioPlayingIndicator::~AudioPlayingIndicator() = default;

QImage AudioPlayingIndicator::frame() const {
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, and the early return below hands this one out as it is.
  image.fill(Qt::transparent);
  if (!m_animation || m_animation->totalFrame() == 0) return image;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - m_start);
  // At 25 frames a second and 60 frames in all, 3000 ms give 75 % 60 = 15, so the animation loops.
  // The check above keeps the divisor from being 0.
  const auto frame = static_cast<std::size_t>(elapsed.count() * m_animation->frameRate() / 1000) %
                     m_animation->totalFrame();
  // The surface draws straight into the image's memory, so its stride must be the image's own
  // bytes per line.
  rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(image.bits()), kSize, kSize,
                           static_cast<std::size_t>(image.bytesPerLine()));
  m_animation->renderSync(frame, surface);
  return image;
}

void AudioPlayingIndicator::paintEvent(QPaintEvent*) {
  QPainter(this).drawImage(0, 0, frame());
}

// --- Playlist ---

AudioPlayerSongList::AudioPlayerSongList(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerSongList");
  m_vm = store().state().audio;
  m_list = new ScrollToIndex({}, this);
  m_list->setFrameShape(QFrame::NoFrame);

  rebuild();
  // The sizes are compared before std::equal, which is given no end for the second list and would
  // read past a shorter one.
  m_subscription = store().container().subscribe([this](const AppState& state) {
    // The rows show the list, the current index and nothing else.
    const bool same = state.audio.idx == m_vm.idx &&
                      state.audio.playList.size() == m_vm.playList.size() &&
                      std::equal(state.audio.playList.begin(), state.audio.playList.end(),
                                 m_vm.playList.begin(), [](const auto& a, const auto& b) {
                                   return a.fid == b.fid && a.fileName == b.fileName &&
                                          a.size == b.size && a.pdirFid == b.pdirFid;
                                 });
    // Stored after the comparison, which needs the old state, and also when the rows stay, so that
    // the other fields are current.
    m_vm = state.audio;
    if (!same) rebuild();
  });
  // The bus handlers may run after this widget is gone; the QPointer is null by then and they do
  // nothing.
  const QPointer<AudioPlayerSongList> self(this);
  eventBus().on(std::string(event_names::kAudioChanged), [self](const std::any&) {
    if (self) self->_init();
  });
  eventBus().on(std::string(event_names::kOnManualCut), [self](const std::any& argument) {
    if (!self) return;
    const Json index = eventJson(argument);
    // An argument that is not a number is ignored.
    if (index.is_number()) self->onManualCut(index.get<int>());
  });
  // Brings the current track into view at opening too, without waiting for an event.
  _init();
}

AudioPlayerSongList::~AudioPlayerSongList() {
  m_controller.dispose();
}

QWidget* AudioPlayerSongList::row(int index) const {
  // The negative test comes first because a negative index cast to size_t would become a huge
  // number. An index out of range gives null.
  if (index < 0 || static_cast<std::size_t>(index) >= m_keys.size()) return nullptr;
  return m_keys[static_cast<std::size_t>(index)]->key().currentWidget();
}

QString AudioPlayerSongList::sizeText(const std::optional<std::int64_t>& size) {
  // An unknown size shows as empty text, not as zero.
  return size ? QString::fromStdString(CommonUtil::fileSize(*size)) : QString();
}

void AudioPlayerSongList::rebuild() {
  // The keys belong to positions, not tracks: a list of the same length keeps them, and any other
  // length gets a fresh set.
  if (m_keys.empty() || m_keys.size() != m_vm.playList.size()) {
    m_keys.clear();
    for (std::size_t i = 0; i < m_vm.playList.size(); ++i)
      m_keys.push_back(std::make_shared<ScrollToIndexBaseObject>());
  }
  ScrollToIndex::Config config;
  config.rows = m_keys;
  config.builder = [this](int index) { return buildRow(index); };
  config.rowHeight = kRowHeight;
  config.extraOffset = 0;
  config.controller = &m_controller;
  m_list->setConfig(std::move(config));
}

// Needs an index valid in both m_vm.playList and m_keys. The row is made without a parent and
// returned to the list that asked for it.
QWidget* AudioPlayerSongList::buildRow(int index) {
  const AudioRequestDataList& track = m_vm.playList[static_cast<std::size_t>(index)];
  // Compared by position, so a track that is in the list twice is highlighted in one row only.
  const bool current = index == m_vm.idx;
  // The row sits 8 px in from each side of the list.
  auto* outer = new QWidget;
  outer->setObjectName("AudioPlayerSongRow");
  // The list's own rows are see-through: each row lies on the screen's white.
  QPalette palette = outer->palette();
  palette.setColor(QPalette::Window, audio_style::kBackground);
  outer->setPalette(palette);
  outer->setAutoFillBackground(true);
  auto* outerLayout = new QHBoxLayout(outer);
  outerLayout->setContentsMargins(kSideInset, 0, kSideInset, 0);
  auto* row = new AudioPlayerHover({.onPressed = [this, index] { _onClick(index); },
                                    .hoverBackground = audio_style::kPaleBlue,
                                    .background = QColor(Qt::transparent)},
                                   outer);
  outerLayout->addWidget(row);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(8);
  auto* icon = new ImageWidget(kIconSize, kIconSize,
                               audio_style::image("audio_play_music_icon.png"), std::nullopt, row);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(icon);
  auto* title = new ElidedText(QString::fromStdString(track.fileName.value_or("")),
                               current ? audio_style::kAccent : audio_style::kGrey, true, row);
  title->setObjectName("AudioPlayerSongTitle");
  // The only item with a stretch, so the title takes the width that the icon, the indicator, the
  // size and the folder button leave.
  layout->addWidget(title, 1);
  if (current) layout->addWidget(new AudioPlayingIndicator(row));
  auto* size = new ElidedText(sizeText(track.size), audio_style::kGrey, false, row);
  layout->addWidget(size);
  // A copy, since track refers into m_vm, which the next state change overwrites while the button
  // still holds its action.
  const std::string folder = track.pdirFid.value_or("");
  // The folder button takes its click, so the row does not switch.
  layout->addWidget(new AudioPlayerImageButton(
      "AudioPlayerFolderButton", kFolderSize, audio_style::image("audio_play_folder.svg"),
      audio_style::kGrey,
      [folder] {
        bridge4uvo().click("audio_playlist_openmenu", clickData("playlist_openmenu"));
        // The task is handed to spawn() and not awaited, so nothing here learns its result.
        auto open = bridge4uvo().openDirectory(folder);
        tulo::spawn(std::move(open));
      },
      row));
  // Ties the widget to its key, through which row() looks it up.
  m_keys[static_cast<std::size_t>(index)]->key().attach(outer);
  return outer;
}

void AudioPlayerSongList::_init() {
  const QPointer<AudioPlayerSongList> self(this);
  // The ones that have run are done with.
  std::erase_if(m_inits, [](const tulo::Timer& timer) { return !timer.isActive(); });
  // The list and the index are read when the timer fires, not when it is armed, so changes during
  // the wait count. Four tracks stay where they are; five scroll.
  m_inits.push_back(tulo::Timer::singleShot(kInitWait, [self] {
    if (!self) return;
    AudioPlayerSongList& list = *self;
    if (list.m_vm.playList.size() > kInitMin) list.m_controller.to(list.m_vm.idx);
  }));
}

void AudioPlayerSongList::onManualCut(int index) {
  const auto count = static_cast<std::ptrdiff_t>(m_vm.playList.size());
  // With 10 tracks, index 6 leaves 4 and scrolls, while index 7 leaves 3 and does not. The signed
  // count matters: index 12 gives -2 and no scroll, where an unsigned difference would wrap to a
  // huge number.
  if (count - index > static_cast<std::ptrdiff_t>(kCutMin)) m_controller.to(index);
}

void AudioPlayerSongList::_onClick(int index) {
  // A click on the current track is neither reported nor passed on, so it does not switch to
  // itself.
  if (index == m_vm.idx) return;
  bridge4uvo().click("audio_playlist_click", clickData("playlist_click"));
  // The highlight is not moved here: it follows m_vm.idx, which changes through the store
  // subscription.
  audioManager().handleToggleDataSource(index);
}

void AudioPlayerSongList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The list is in no layout, so its size has to be set by hand at each resize.
  m_list->setGeometry(rect());
}

}  // namespace vorna
