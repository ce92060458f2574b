/*
 * Runs the playback speed menu: an entry with a list of speeds, and a panel with a slider for a
 * custom one. The speed itself lives in the store. Picking a row or releasing the slider sends a
 * handleSpeed command, and a change of the stored speed comes back through Speed::redraw, which
 * refreshes the entry, the list and the panel. m_listOpen and m_panelOpen say which popover is
 * held open, and redraw passes them on, so code that changes them to open or swap popovers calls
 * redraw afterwards.
 */
#include "vorna_video_paly/widgets/video_paly/speed.h"

#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/menu_parts.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/one_decimal.h"
#include "vorna_video_paly/widgets/video_paly/menu_slider.h"

namespace vorna {
namespace video_speed {
namespace {

constexpr double kListMaxHeight = 256;
constexpr double kWindowReserve = 164;
constexpr double kScrollCap = 368;
// One row of the list: its gap of 8 and its height of 32, kSpeedRowGap and kSpeedRowHeight below.
constexpr double kRowStep = 40;
// The slider's track length, kSliderWidth less an inset at both ends: 172 - 2 * 10.
constexpr double kTrack = 152;
// The span between the slider's end labels, 5.0 - 0.8.
constexpr double kRange = 4.2;
// Turns a distance from speed 0 into the label's left edge. Speed 0.8 lies 0.8 * 152 / 4.2, about
// 29, along; less the inset of 10 and plus half the label's width, 19, that makes 38.
constexpr double kLabelShift = 38;

}  // namespace

double rowSpeed(int index) {
  const std::string_view text = speedList[static_cast<std::size_t>(index)].speed;
  double value = 0;
  // Parses without regard to the locale; text that is not a number leaves the value at 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int selectedIndex(double speed) {
  for (int i = 0; i < kCustomIndex; ++i) {
    // Exact comparison is enough, since choosing a row sends this same parsed number. A slider
    // value that equals a row's speed marks that row, not the custom one.
    if (rowSpeed(i) == speed) return i;
  }
  return kCustomIndex;
}

std::string rowLabel(int index) {
  return std::string(speedList[static_cast<std::size_t>(index)].speed) + "x";
}

std::string shortestText(double speed) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, speed);
  std::string text(buffer, result.ptr);
  // The shortest form of a whole number has no point, so 2 becomes "2.0" while 1.25 stays as it
  // is. Exponents, infinity and NaN get no suffix.
  if (std::isfinite(speed) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string entryLabel(double speed) {
  if (speed == 1.0) return "倍速";
  return shortestText(speed) + "x";
}

std::string valueLabel(double value) {
  return oneDecimalText(value) + "x";
}

double labelOffset(double value) {
  // At 0.8 this gives about -9, so the centre of the 38 wide label is 10 from the slider's left
  // edge, right above the thumb. At 5.0 it gives about 143 and the centre is at 162, the track's
  // other end.
  return value * kTrack / kRange - kLabelShift;
}

double listHeight(double windowHeight) {
  // A window 600 high gives the full 256, one 300 high gives 136, and one below 164 gives 0
  // instead of a negative height.
  return std::max(0.0, std::min(kListMaxHeight, windowHeight - kWindowReserve));
}

double listScroll(int index, double windowHeight) {
  // Leaves the row before the selected one at the top: index 3 scrolls by 80, while 0 and 1 do not
  // scroll.
  const double wanted = std::max(0.0, (index - 1) * kRowStep);
  // In a window 300 high the offset stops at 136, whatever the index.
  return std::max(0.0, std::min(wanted, std::min(kScrollCap, windowHeight - kWindowReserve)));
}

}  // namespace video_speed

namespace {

const QString kSpeedAssets = ":/vorna_video_paly/assets/images/video_player/";
const QColor kSpeedSelected = look::kVeilButtonHover;
const QColor kListFill = look::kShadeList;
const QColor kSliderTrack = look::kVeilActive;

// Geometry of the lists and panels.
constexpr int kSpeedListWidth = 170;
constexpr int kListPadding = 6;
constexpr int kSpeedRowGap = 8;
constexpr int kSpeedRowHeight = 32;
constexpr int kDividerGap = 8;
constexpr double kListRight = -88;
constexpr double kSpeedMenuBottom = 58;
constexpr double kPanelRight = -160;
constexpr double kPanelBottom = 26;
constexpr int kPanelWidth = 249;
constexpr int kPanelHeight = 106;
constexpr int kPanelMargin = 12;
constexpr int kBackIcon = 20;
constexpr int kSliderWidth = 172;
constexpr int kSliderInset = 10;
constexpr int kSliderBox = 20;
constexpr int kValueLabelWidth = 38;
constexpr int kValueLabelHeight = 16;
constexpr int kValueLabelLift = 16;
constexpr int kTrackFromBottom = 24;

QLabel* whiteLabel(const QString& text, int px, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(look::font(px));
  label->setStyleSheet(look::textStyle(look::kText));
  // The value label reaches over the top of the slider's box; without this it would keep presses
  // there from the slider.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

CustomizeSpeed::CustomizeSpeed(double speed, std::function<void()> back, QWidget* parent)
    : QWidget(parent), m_backAction(std::move(back)) {
  setObjectName("CustomizeSpeed");
  setFixedSize(kPanelWidth, kPanelHeight);
  auto* box = new MenuBox(Qt::transparent, 12);
  auto* glass = new FrostedGlass(box, 12, /*border=*/false, /*blur=*/true, std::nullopt, this);
  glass->setGeometry(rect());

  // The top row: back icon and text, both running the back action.
  auto* backRow = new MenuButton(
      QString::fromUtf8("返回倍速"),
      MenuButton::Look{.fontPx = 13, .inset = kBackIcon + 4, .hoverHighlight = false},
      [this] {
        if (m_backAction) m_backAction();
      },
      box);
  backRow->setObjectName("SpeedBack");
  backRow->setGeometry(kPanelMargin, kPanelMargin, kPanelWidth - 2 * kPanelMargin, kBackIcon);
  auto* icon = new ImageWidget(kBackIcon, kBackIcon, kSpeedAssets + "video_paly_enter.svg",
                               look::kText, backRow);
  // The icon lies on the button, so the mouse must pass through it for a click there to run the
  // back action.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon->setGeometry(0, 0, kBackIcon, kBackIcon);
  m_back = backRow;

  const int dividerY = kPanelMargin + kBackIcon + 13;
  auto* divider = new MenuDivider(kPanelWidth - 1, box);
  divider->move(0, dividerY);

  // The slider row: "0.8x", the slider, "5.0x"; the value floats above the
  // thumb.
  const int sliderX = (kPanelWidth - kSliderWidth) / 2;
  const int trackY = kPanelHeight - kTrackFromBottom;
  // Both parts of the track have the same colour, and the overlay is no larger than the thumb, so
  // holding the thumb draws no ring.
  m_slider = new MenuSlider(MenuSliderStyle{.orientation = Qt::Horizontal,
                                            .length = kSliderWidth - 2 * kSliderInset,
                                            .inset = kSliderInset,
                                            .thickness = kSliderBox,
                                            .min = kMin,
                                            .max = kMax,
                                            .active = kSliderTrack,
                                            .inactive = kSliderTrack,
                                            .thumbRadius = 7,
                                            .overlayRadius = 7},
                            box);
  m_slider->setObjectName("SpeedSlider");
  m_slider->move(sliderX, trackY - kSliderBox / 2);
  const auto sideLabel = [&](const char* text, int x, Qt::Alignment alignment) {
    QLabel* label = whiteLabel(QString::fromUtf8(text), 12, box);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(x, trackY - 10, sliderX - 4, 20);
  };
  sideLabel("0.8x", 2, Qt::AlignRight);
  sideLabel("5.0x", sliderX + kSliderWidth + 2, Qt::AlignLeft);
  m_valueLabel = whiteLabel(QString(), 12, box);
  m_valueLabel->setAlignment(Qt::AlignCenter);

  // While dragging, only the label follows the value; the player gets the speed once, on release.
  // The focus that the slider takes on entry or click is given up at the first change.
  m_slider->onChanged = [this](double value) {
    m_slider->clearFocus();
    setSliderValue(value);
  };
  m_slider->onChangeEnd = [](double value) { videoCommands().handleSpeed(value, "custom"); };
  rebuild(speed);
}

void CustomizeSpeed::rebuild(double speed) {
  // MenuSlider::setValue does not call onChanged, so the label is set separately. It shows the
  // speed as given, while the thumb stops at the ends of the slider's range.
  setSliderValue(speed);
  m_slider->setValue(speed);
}

void CustomizeSpeed::setSliderValue(double value) {
  m_sliderValue = value;
  m_labelOffset = video_speed::labelOffset(value);
  m_valueLabel->setText(valueText());
  const int trackY = kPanelHeight - kTrackFromBottom;
  // The track is at 106 - 24 = 82, so the label's bottom is at 82 + 10 - 16 = 76 and its top at
  // 60.
  const int bottom = trackY + kSliderBox / 2 - kValueLabelLift;
  m_valueLabel->setGeometry(m_slider->x() + static_cast<int>(std::lround(m_labelOffset)),
                            bottom - kValueLabelHeight, kValueLabelWidth, kValueLabelHeight);
  update();
}

QString CustomizeSpeed::valueText() const {
  return QString::fromStdString(video_speed::valueLabel(m_sliderValue));
}

SpeedList::SpeedList(std::function<void(int)> choose, std::function<void()> entered,
                     QWidget* parent)
    : QWidget(parent), m_entered(std::move(entered)) {
  setObjectName("SpeedList");
  m_box = new MenuBox(kListFill, 12);
  m_glass = new FrostedGlass(m_box, 12, /*border=*/false, /*blur=*/true, std::nullopt, this);
  m_scroll = new QScrollArea(m_box);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bars are hidden but still hold the offset that scrollOffset reads and jumpTo sets.
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet("background: transparent;");
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const int rowWidth = kSpeedListWidth - 2 * kListPadding;
  const MenuButton::Look look{.fontPx = 14, .selectedBackground = kSpeedSelected};
  for (int i = 0; i < video_speed::kCustomIndex; ++i) {
    layout->addSpacing(kSpeedRowGap);
    auto* row = new MenuButton(QString::fromStdString(video_speed::rowLabel(i)), look,
                               [choose, i] { choose(i); });
    row->setObjectName("SpeedRow");
    row->setFixedSize(rowWidth, kSpeedRowHeight);
    m_rows[static_cast<std::size_t>(i)] = row;
    layout->addWidget(row);
  }
  layout->addSpacing(kDividerGap);
  layout->addWidget(new MenuDivider(rowWidth));
  layout->addSpacing(kDividerGap);
  MenuButton::Look custom = look;
  custom.trailingIcon = kSpeedAssets + "video_label_next.png";
  // The custom row sits last in m_rows, behind the fixed speeds, which is why present reaches it
  // with back().
  auto* row = new MenuButton(QString(), custom, [choose] { choose(video_speed::kCustomIndex); });
  row->setObjectName("SpeedCustomRow");
  row->setFixedSize(rowWidth, kSpeedRowHeight);
  m_rows.back() = row;
  layout->addWidget(row);
  // The scroll area does not resize its widget by default, so the column gets its full height
  // here.
  column->setFixedSize(rowWidth, column->sizeHint().height());
  m_scroll->setWidget(column);
}

void SpeedList::present(int selected, double speed, int height) {
  for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) m_rows[i]->setSelected(i == selected);
  // The custom row shows the speed itself while it is the selected one, for example "1.3x", and
  // its name otherwise.
  m_rows.back()->setText(selected == video_speed::kCustomIndex
                             ? QString::fromStdString(video_speed::shortestText(speed) + "x")
                             : QString::fromUtf8("自定义倍速"));
  // Most redraws keep the height, and the geometry below depends on nothing else.
  if (size() == QSize(kSpeedListWidth, height)) return;
  setFixedSize(kSpeedListWidth, height);
  m_glass->setGeometry(rect());
  m_box->setGeometry(rect());
  m_scroll->setGeometry(kListPadding, 0, kSpeedListWidth - 2 * kListPadding, height);
}

int SpeedList::scrollOffset() const {
  return m_scroll->verticalScrollBar()->value();
}

void SpeedList::jumpTo(double offset) {
  // The scroll bar limits the value to its range, so an offset past the end stops at the last row.
  m_scroll->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
}

void SpeedList::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (m_entered) m_entered();
}

Speed::Speed(QWidget* parent) : QWidget(parent) {
  setObjectName("Speed");
  setFixedSize(kEntryWidth, kEntryHeight);
  m_entry = new MenuButton(
      QString(),
      MenuButton::Look{.fontPx = 13, .alignment = Qt::AlignCenter, .inset = 0, .radius = 6},
      [] { videoStat().report(PlayerStat::videoSpeed); });
  m_entry->setObjectName("SpeedEntry");
  m_entry->setFixedSize(kEntryWidth, kEntryHeight);
  m_list = new SpeedList([this](int index) { choose(index); }, [this] { listEntered(); });
  Popover::Config list;
  list.trigger = m_entry;
  list.content = m_list;
  m_listPopover = new Popover(std::move(list), this);
  m_listPopover->move(0, 0);

  // An anchor of no size leaves the pointer nothing to hover over; the panel is opened through its
  // config's `show` flag.
  auto* anchor = new QWidget;
  anchor->setFixedSize(0, 0);
  m_customize = new CustomizeSpeed(store().state().video.speed, [this] { back(); });
  Popover::Config panel;
  panel.trigger = anchor;
  panel.content = m_customize;
  m_panelPopover = new Popover(std::move(panel), this);
  m_panelPopover->move(0, 0);

  // Registered once the widgets exist, because the observer calls and the subscription lead to
  // redraw, which uses them all.
  videoObservers().addObserver(this);
  windowService().addObserver(this);
  m_subscription = store().container().connect<double>(
      [](const AppState& state) { return state.video.speed; }, [this](const double&) { redraw(); });
  // Also gives both popovers their placement and handlers, which the configs above leave out.
  redraw();
}

Speed::~Speed() {
  // The timer's callback and both observer lists refer to this object, so they are detached before
  // it goes.
  m_reCloseTimer.cancel();
  videoObservers().removeObserver(this);
  windowService().removeObserver(this);
}

void Speed::redraw() {
  const double speed = store().state().video.speed;
  // The mark is derived from the store each time, so it stays on the old row until the new speed
  // is stored.
  m_selectedIndex = video_speed::selectedIndex(speed);
  m_entry->setText(QString::fromStdString(video_speed::entryLabel(speed)));
  m_list->present(m_selectedIndex, speed,
                  static_cast<int>(video_speed::listHeight(windowService().height())));
  m_customize->rebuild(speed);

  Popover::Config list;
  list.right = kListRight;
  list.bottom = kSpeedMenuBottom;
  list.show = m_listOpen;
  list.onShow = [] { videoStat().report(PlayerStat::exposVideoSpeed); };
  list.onHide = [this] {
    // When the panel takes over from the list, m_panelOpen is already set, and the idle hold is
    // left to the panel.
    if (!m_panelOpen) useIdle().onEvent();
    // Cleared before the redraw; otherwise the new config would ask for the list to be open again.
    m_listOpen = false;
    redraw();
  };
  m_listPopover->setConfig(std::move(list));

  Popover::Config panel;
  panel.right = kPanelRight;
  panel.bottom = kPanelBottom;
  panel.show = m_panelOpen;
  panel.alignment = Qt::AlignCenter;
  panel.onShow = [] { useIdle().holdOn(); };
  panel.onHide = [this] {
    m_panelOpen = false;
    useIdle().onEvent();
  };
  m_panelPopover->setConfig(std::move(panel));
}

void Speed::listEntered() {
  // The pointer has reached the list, so the close that back() scheduled must not shut it.
  m_reCloseTimer.cancel();
  useIdle().holdOn();
}

void Speed::choose(int index) {
  if (index == video_speed::kCustomIndex) {
    videoStat().report(PlayerStat::clickVideoSpeed, JsonMap{{"speed_select", "custom_speed"}});
    // Both flags change before the one redraw, so the list closes and the panel opens in the same
    // pass, and the list's onHide already sees the panel as open.
    m_listOpen = false;
    m_panelOpen = true;
    m_selectedIndex = index;
    redraw();
    return;
  }
  const std::string label = video_speed::rowLabel(index);
  videoStat().report(PlayerStat::clickVideoSpeed, JsonMap{{"speed_select", label}});
  // The open flags are left alone here, so picking a fixed speed does not itself close the list.
  videoCommands().handleSpeed(video_speed::rowSpeed(index), "click");
  m_selectedIndex = index;
  redraw();
}

void Speed::back() {
  m_panelOpen = false;
  // The pointer may not be over the entry after the panel closes, so the list is held open by its
  // flag until the timer below ends that.
  m_listOpen = true;
  redraw();
  // The one re-close timer: a new one replaces a pending one.
  m_reCloseTimer = tulo::Timer::singleShot(kReClose, [this] {
    // If the panel was opened again before the timer fired, it keeps its own idle hold.
    if (!m_panelOpen) useIdle().onEvent();
    m_listOpen = false;
    redraw();
  });
}

void Speed::onWillPlayVideo(const MediaSource&, VideoFromType) {
  redraw();
}

void Speed::onWindowResized(bool isPip, Size) {
  if (isPip) return;
  redraw();
  // Comes after redraw, which updates the selected index and the list's height; the height sets
  // how far the list can scroll.
  m_list->jumpTo(video_speed::listScroll(m_selectedIndex, windowService().height()));
}

}  // namespace vorna
