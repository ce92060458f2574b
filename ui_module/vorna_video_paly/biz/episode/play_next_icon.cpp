/*
 * Shows the next video as an icon with a hover card and switches to it on a tap. The constructor
 * and onNextPlayVideoChange both read the record into m_next, from which the card and the icon's
 * opacity are derived. A tap passes the throttle and the busy flag, then playNext asks the video
 * commands for the switch. The widget observes the video manager from the end of its constructor
 * to its destructor.
 */
#include "vorna_video_paly/biz/episode/play_next_icon.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/episode/episode_views.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

constexpr int kCardPadding = 12;
// 12 * 2 + 99 + 10 + 200 = 333 px, so the information view fits exactly between the paddings.
constexpr int kCardWidth = kCardPadding * 2 + EpisodeInfoView::kThumbWidth + EpisodeInfoView::kGap +
                           EpisodeInfoView::kTitleWidth;
constexpr char kThrottleId[] = "_entry";

// The white icon at the entry's opacity; a click on it taps.
class NextIconView : public TapButton {
 public:
  // Taps and paints go through the reference to the owner, so this view must not outlive it.
  explicit NextIconView(PlayNextIcon& owner)
      : TapButton([&owner] { owner.tap(); }), m_owner(owner) {
    setObjectName("PlayNextIconImage");
    setFixedSize(PlayNextIcon::kIconSize, PlayNextIcon::kIconSize);
    setAttribute(Qt::WA_TranslucentBackground);
    m_image = ImageWidget(PlayNextIcon::kIconSize, PlayNextIcon::kIconSize, PlayNextIcon::kIcon,
                          look::kText)
                  .render();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(m_owner.iconOpacity());
    painter.drawImage(QPoint(0, 0), m_image);
  }

 private:
  PlayNextIcon& m_owner;
  QImage m_image;
};

}  // namespace

PlayNextIcon::PlayNextIcon(QWidget* parent) : QWidget(parent) {
  setObjectName("PlayNextIcon");
  setFixedSize(kIconSize, kIconSize);
  setAttribute(Qt::WA_TranslucentBackground);
  // Read before the card is made, because makeCard builds from m_next.
  m_next = episodeOf(videoManager().nextVideo());
  m_icon = new NextIconView(*this);
  Popover::Config config;
  config.trigger = m_icon;
  config.content = makeCard();
  config.right = kCardRight;
  config.bottom = kCardBottom;
  config.alignment = Qt::AlignBottom | Qt::AlignHCenter;
  m_popover = new Popover(std::move(config), this);
  m_popover->setGeometry(0, 0, kIconSize, kIconSize);
  // Registered last, since a notification runs rebuild, which uses m_popover and m_icon.
  videoManager().addObserver(this);
}

PlayNextIcon::~PlayNextIcon() {
  videoManager().removeObserver(this);
}

double PlayNextIcon::iconOpacity() const {
  return m_next ? 1.0 : kDimmed;
}

void PlayNextIcon::onNextPlayVideoChange(const std::shared_ptr<CloudVideoTabSeriesVideo>& next) {
  m_next = episodeOf(next);
  rebuild();
}

// Makes a new card, because a card holds the texts of the record it was built from. Clearing busy
// lets the new next video be tapped even if the switch before it has not returned yet. The icon
// view is kept and only repainted, as its opacity is read at paint time.
void PlayNextIcon::rebuild() {
  busy = false;
  Popover::Config config;
  config.content = makeCard();
  config.right = kCardRight;
  config.bottom = kCardBottom;
  config.alignment = Qt::AlignBottom | Qt::AlignHCenter;
  config.show = m_popover->hover();
  m_popover->setConfig(std::move(config));
  m_icon->update();
}

void PlayNextIcon::tap() {
  const QPointer<PlayNextIcon> self(this);
  CommonUtil::throttle(
      [self] {
        // The throttled callback holds no plain `this`, so it does nothing if the widget is gone
        // when it runs.
        if (!self) return;
        PlayNextIcon& entry = *self;
        if (entry.busy) return;
        entry.busy = true;
        if (!entry.m_next) {
          // Given back at once: left set, it would block later taps until the next rebuild.
          entry.busy = false;
          return;
        }
        videoStat().report(PlayerStat::nextPart);
        // The record is passed by value, because a change of the next video may replace m_next
        // while playNext is suspended.
        tulo::spawn(entry.playNext(*entry.m_next));
      },
      {.durationTime = 1000, .throttleId = kThrottleId});
}

QCoro::Task<> PlayNextIcon::playNext(CloudEpisodeFileInfo next) {
  // Taken before the first suspension; after the wait, members may be touched only if this is
  // still set.
  const QPointer<PlayNextIcon> alive(this);
  SwitchVideoArgs args;
  args.fileName = next.fileName;
  args.from = VideoFromType::toolbarNext;
  auto switching = videoCommands().switchVideo(next.fid, std::move(args));
  co_await std::move(switching);
  if (alive) busy = false;
}

// Returns a widget in both cases, 0 × 0 without a next video. It has no parent, so the caller must
// pass on its ownership.
QWidget* PlayNextIcon::makeCard() const {
  if (!m_next) {
    auto* nothing = new QWidget();
    nothing->setObjectName("PlayNextCardEmpty");
    nothing->setFixedSize(0, 0);
    return nothing;
  }
  auto* content = new QWidget();
  content->setAttribute(Qt::WA_TranslucentBackground);
  content->setFixedSize(kCardWidth, kCardHeight);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  column->setSpacing(0);
  column->addWidget(makeEpisodeInfoView(*m_next).release());
  // Of the 125 − 24 = 101 px inside the paddings, 62 go to the information view; the stretch
  // pushes the label to the bottom.
  column->addStretch(1);
  auto* label = new QLabel("下个视频", content);
  label->setObjectName("PlayNextCardLabel");
  label->setFont(look::font(12));
  label->setStyleSheet(look::textStyle(look::kTextHalf));
  column->addWidget(label);
  auto* card = new FrostedGlass(content, 8, true, true);
  card->setObjectName("PlayNextCard");
  card->setFixedSize(kCardWidth, kCardHeight);
  return card;
}

}  // namespace vorna
