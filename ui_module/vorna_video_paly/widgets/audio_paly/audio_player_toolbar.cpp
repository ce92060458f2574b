/*
 * Builds the transport buttons and the speed menu of the audio screen on top of the shared store
 * and the audio manager. Taps go one way, to audioManager(), and do not touch the transport
 * display themselves: a store subscription brings the new state back to present() or to the text
 * of the speed button. The highlighted menu entry is the exception, as it lives in m_selected and
 * moves only in pick(). Both widgets also read the store while they are built, so they have values
 * to show before a notification arrives.
 */
#include "vorna_video_paly/widgets/audio_paly/audio_player_toolbar.h"

#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <cmath>

#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_hover.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"
#include "vorna_video_paly/widgets/audio_paly/audio_playing.h"

namespace vorna {
namespace {

// The arrow and play boxes fill AudioPlayerToolbar::kSize exactly: 34 + 36 + 34 = 104 wide and 40
// high, with no margins or spacing in the row.
constexpr QSize kArrowBox{34, 40};
constexpr QSize kArrowIcon{20, 20};
constexpr QSize kPlayBox{36, 40};
constexpr QSize kPlayIcon{20, 20};
constexpr QSize kEntry{44, 24};
constexpr int kEntryGap = 4;

JsonMap toolbarClickData(const char* word) {
  return JsonMap{{"c", "function"}, {"d", word}};
}

QString playIcon(bool playing) {
  return audio_style::image(playing ? "audio_play_pause.svg" : "audio_play_play.svg");
}

// The white panel of the speed menu with a soft shadow.
class MenuPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The half-pixel inset puts the 1 px pen on pixel centres, so the border is sharp and is not cut
  // off at the widget's edge.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(audio_style::kBorder, 1));
    painter.setBrush(audio_style::kBackground);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

}  // namespace

AudioPlayerToolbar::AudioPlayerToolbar(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerToolbar");
  setFixedSize(kSize);
  const AudioState& audio = store().state().audio;
  // An arrow: it checks the end of the list itself, then switches by `step`.
  const auto arrow = [this](const char* icon, bool disabled, const char* name, const char* word,
                            int step) {
    return new AudioPlayerHoverIcon({.icon = audio_style::image(icon),
                                     .normal = audio_style::kDark,
                                     .hover = audio_style::kAccent,
                                     .box = kArrowBox,
                                     .iconSize = kArrowIcon,
                                     .onTap =
                                         [name, word, step] {
                                           // The state is read at tap time, because the index and
                                           // the end flags may have changed since the button was
                                           // built.
                                           const AudioState& state = store().state().audio;
                                           if (step < 0 ? state.isPrev : state.isNext) return;
                                           bridge4uvo().click(name, toolbarClickData(word));
                                           // The target is relative to the current index: from
                                           // index 3 the previous arrow asks for 2 and the next
                                           // one for 4. The end check comes first, so at an end of
                                           // the list neither a click is reported nor a switch
                                           // requested.
                                           audioManager().handleToggleDataSource(state.idx + step);
                                         },
                                     .disabled = disabled},
                                    this);
  };
  m_previous = arrow("audio_play_prve.svg", audio.isPrev, "audio_previous", "previous", -1);
  m_play = new AudioPlayerHoverIcon({.icon = playIcon(audioPlayingFlag(audio)),
                                     .normal = audio_style::kDark,
                                     .hover = audio_style::kAccent,
                                     .background = audio_style::kLightGrey,
                                     .box = kPlayBox,
                                     .iconSize = kPlayIcon,
                                     .onTap = [] { audioManager().smartPlay(); }},
                                    this);
  m_next = arrow("audio_play_next.svg", audio.isNext, "audio_next", "next", 1);
  m_previous->setObjectName("AudioPlayerPrevious");
  m_play->setObjectName("AudioPlayerPlay");
  m_next->setObjectName("AudioPlayerNext");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(m_previous);
  row->addWidget(m_play);
  row->addWidget(m_next);
  // The callback uses all three buttons, so the subscription is made only once they exist.
  m_subscription =
      store().container().subscribe([this](const AppState& state) { present(state.audio); });
}

// The subscription has no selector, so this takes whatever audio state arrives and sets the
// buttons again without comparing it with the previous one.
void AudioPlayerToolbar::present(const AudioState& audio) {
  m_previous->setDisabled(audio.isPrev);
  m_next->setDisabled(audio.isNext);
  m_play->setIcon(playIcon(audioPlayingFlag(audio)));
}

// --- Speed ---

AudioPlayerSpeed::AudioPlayerSpeed(QWidget* parent) : QWidget(parent) {
  setObjectName("AudioPlayerSpeed");
  setFixedSize(kButton);
  m_button = new AudioPlayerHover({.text = buttonText(store().state().audio.speed),
                                   .hoverBackground = audio_style::kPaleBlue,
                                   .background = audio_style::kLightGrey},
                                  nullptr);
  m_button->setObjectName("AudioPlayerSpeedButton");
  m_button->setFixedSize(kButton);
  // The popover gets the button as its trigger and the menu as its content, so the button is made
  // before it. buildMenu() also fills m_entries, which pick() walks later.
  Popover::Config config;
  config.trigger = m_button;
  config.content = buildMenu();
  config.right = 0;
  config.bottom = -kMenuBelow;
  config.show = false;
  config.alignment = Qt::AlignTop | Qt::AlignRight;
  m_popover = new Popover(std::move(config), this);
  m_popover->setGeometry(rect());
  // The button follows the speed in the store, so it also shows a speed that was not picked in
  // this menu.
  m_subscription = store().container().connect<double>(
      [](const AppState& s) { return s.audio.speed; },
      [this](double speed) { m_button->setText(buttonText(speed)); });
}

// Speed 1 has its own label. Fifteen significant digits hide binary rounding, so 0.7 gives "0.7x",
// while 2 is printed as "2" and gets ".0" added, giving "2.0x".
QString AudioPlayerSpeed::buttonText(double speed) {
  if (speed == 1) return QString::fromUtf8("倍速");
  // The shortest text with at least one decimal.
  QString text = QString::number(speed, 'g', 15);
  if (!text.contains('.')) text += ".0";
  return text + "x";
}

QWidget* AudioPlayerSpeed::buildMenu() {
  auto* menu = new MenuPanel;
  menu->setObjectName("AudioPlayerSpeedMenu");
  menu->setFixedSize(kMenu);
  auto* row = new QHBoxLayout(menu);
  // The entries are centred: (308 - 6 * 44 - 5 * 4) / 2 = 12 px at each side, and (48 - 24) / 2 =
  // 12 px above and below.
  const int side = (kMenu.width() - 6 * kEntry.width() - 5 * kEntryGap) / 2;
  const int top = (kMenu.height() - kEntry.height()) / 2;
  row->setContentsMargins(side, top, side, top);
  row->setSpacing(kEntryGap);
  for (int i = 0; i < 6; ++i) {
    const std::string_view speed = audio_paly::speedList[i];
    // m_selected starts at 2, so a new menu marks "1.0". Normal and hover backgrounds are the same
    // colour, so the mark does not change under the pointer.
    const bool selected = i == m_selected;
    auto* entry = new AudioPlayerHover(
        {.text = QString::fromUtf8(speed.data(), static_cast<int>(speed.size())) + "x",
         .onPressed = [this, i] { pick(i); },
         .hoverBackground = selected ? audio_style::kLightGrey : audio_style::kBackground,
         .background = selected ? audio_style::kLightGrey : audio_style::kBackground,
         .active = selected},
        menu);
    entry->setObjectName("AudioPlayerSpeedEntry");
    entry->setFixedSize(kEntry);
    row->addWidget(entry);
    m_entries.push_back(entry);
  }
  return menu;
}

void AudioPlayerSpeed::pick(int index) {
  const std::string_view speed = audio_paly::speedList[index];
  audioManager().handleSpeed(
      QString::fromUtf8(speed.data(), static_cast<int>(speed.size())).toDouble());
  m_selected = index;
  int i = 0;
  // All entries are set again, which clears the old mark without remembering where it was.
  // m_entries is in the order of speedList, so the counter and m_selected mean the same position.
  for (AudioPlayerHover* entry : m_entries) {
    const bool selected = i++ == m_selected;
    const QColor background = selected ? audio_style::kLightGrey : audio_style::kBackground;
    entry->setBackgrounds(background, background);
    entry->setActive(selected);
  }
  // The rebuild's show flag is always off: the menu closes.
  Popover::Config config;
  // The placement must stay the same as in the constructor, or the menu would move after the first
  // pick.
  config.right = 0;
  config.bottom = -kMenuBelow;
  config.show = false;
  config.alignment = Qt::AlignTop | Qt::AlignRight;
  m_popover->setConfig(std::move(config));
}

}  // namespace vorna
