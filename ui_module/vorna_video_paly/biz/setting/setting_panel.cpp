/*
 * Draws the settings panel and carries the autoplay value between the switch, the panel's holder
 * and the stored settings. A tap travels from the switch through the row to the panel, which
 * spawns a coroutine that changes the setting, reports it and sets the holder; the holder's
 * listener then moves the switch. Loading ends with the same step, so stored and tapped values
 * reach the switch by one path.
 */
#include "vorna_video_paly/biz/setting/setting_panel.h"

#include <QPainter>
#include <QPointer>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/setting/setting_stat.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/menu_parts.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

constexpr int kRowWidth = 186;
constexpr int kRowHeight = 32;
constexpr int kRowPadding = 6;
constexpr int kBoxPadding = 6;
constexpr int kSwitchBoxWidth = 28;
constexpr int kSwitchBoxHeight = 18;
// The natural size of the switch before it is scaled down.
constexpr double kTrackWidth = 51;
constexpr double kTrackHeight = 31;
constexpr double kThumbInset = 2;
const QColor kOn = look::kAccent;
const QColor kOff = look::kDivider;

// Copies the stored values into the panel's holders once the settings
// have loaded.
QCoro::Task<> loadPanel(QPointer<SettingPanel> panel) {
  std::shared_ptr<VideoUserSettingManager> manager = videoQueries().settingManager();
  if (!manager) co_return;
  auto loading = manager->setting();
  std::shared_ptr<VideoUserSetting> setting = co_await std::move(loading);
  // The panel is held weakly because it may be destroyed while the settings load.
  if (!panel) co_return;
  SettingPanel& view = *panel;
  view.autoPlay.set(setting->autoPlayNextSeries);
  view.showSection.set(setting->showSliderSection);
  view.showNoteMark.set(setting->showSliderNoteMark);
  view.update();
}

// Stores the switch's new value, reports it and shows it.
QCoro::Task<> storeAutoPlay(QPointer<SettingPanel> panel, bool value) {
  std::shared_ptr<VideoUserSettingManager> manager = videoQueries().settingManager();
  // Without a manager nothing is stored, but the click is still reported and the switch still
  // turns.
  if (manager) {
    auto loading = manager->setting();
    std::shared_ptr<VideoUserSetting> setting = co_await std::move(loading);
    setting->autoPlayNextSeries = value;
    // Saving runs on its own, so the switch turns without waiting for it to finish.
    tulo::spawn(manager->save());
  }
  videoStat().report(SettingStat::panelClick, JsonMap{{"status", value ? "open" : "close"}});
  if (panel) panel->autoPlay.set(value);
}

}  // namespace

void BoolHolder::set(bool value) {
  if (value == m_value) return;
  m_value = value;
  // Calls a copy, so a listener that registers another one does not invalidate the loop; the new
  // one first hears the next change.
  const auto listeners = m_listeners;
  for (const auto& listener : listeners) listener(value);
}

SettingSwitch::SettingSwitch(std::function<void(bool)> onChanged, QWidget* parent)
    : TapButton({}, parent) {
  // A tap only asks for the opposite value; m_value stays as it is until setValue is called.
  setOnTap([this, onChanged = std::move(onChanged)] {
    if (onChanged) onChanged(!m_value);
  });
  setObjectName("SettingSwitch");
  setFixedSize(kSwitchBoxWidth, kSwitchBoxHeight);
}

// Does not call the change action, so showing a stored value cannot start another save.
void SettingSwitch::setValue(bool value) {
  if (value == m_value) return;
  m_value = value;
  update();
}

void SettingSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The track is 51 × 0.47 = 23.97 by 31 × 0.47 = 14.57 pixels, centred in the 28 × 18 box.
  const double w = kTrackWidth * kScale;
  const double h = kTrackHeight * kScale;
  const QRectF track((width() - w) / 2, (height() - h) / 2, w, h);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_value ? kOn : kOff);
  painter.drawRoundedRect(track, h / 2, h / 2);
  const double inset = kThumbInset * kScale;
  const double diameter = h - 2 * inset;
  // The thumb is 14.57 - 2 × 0.94 = 12.69 across. Its left edge lies at about 2.96 when off and
  // 12.36 when on, which leaves 0.94 to the track's end either way.
  const double x = m_value ? track.right() - inset - diameter : track.left() + inset;
  painter.setBrush(look::kText);
  painter.drawEllipse(QRectF(x, track.top() + inset, diameter, diameter));
}

SettingPanelItem::SettingPanelItem(QString title, bool value, std::function<void(bool)> onChanged,
                                   QWidget* parent)
    : QWidget(parent), m_title(std::move(title)) {
  setObjectName("SettingPanelItem");
  setFixedSize(kRowWidth, kRowHeight);
  setFont(look::font(12));
  m_switch = new SettingSwitch(std::move(onChanged), this);
  m_switch->setAccessibleName(m_title);
  // The switch lands at x = 186 - 6 - 28 = 152 and y = (32 - 18) / 2 = 7.
  m_switch->move(kRowWidth - kRowPadding - kSwitchBoxWidth, (kRowHeight - kSwitchBoxHeight) / 2);
  m_switch->setValue(value);
}

void SettingPanelItem::setValue(bool value) {
  m_switch->setValue(value);
}

void SettingPanelItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(look::kText);
  // The title's area ends where the switch begins: it starts at 6 and is 152 - 6 = 146 wide.
  painter.drawText(QRect(kRowPadding, 0, m_switch->x() - kRowPadding, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, m_title);
}

SettingPanel::SettingPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("SettingPanel");
  setFixedSize(kRowWidth + 2 * kBoxPadding, kRowHeight + 2 * kBoxPadding);
  auto* box = new MenuBox(Qt::transparent, 12);
  auto* glass = new FrostedGlass(box, 12, /*border=*/false, /*blur=*/true, std::nullopt, this);
  glass->setGeometry(rect());
  m_item = new SettingPanelItem(
      kAutoPlayTitle, autoPlay.value(), [this](bool value) { changeAutoPlay(value); }, box);
  m_item->move(kBoxPadding, kBoxPadding);
  // Registered before the load is spawned, so that the loaded value reaches the switch. The holder
  // is a member of the panel, so the captured pointer is not kept beyond the panel's life.
  autoPlay.listen([this](bool value) { m_item->setValue(value); });
  tulo::spawn(loadPanel(QPointer<SettingPanel>(this)));
}

void SettingPanel::changeAutoPlay(bool value) {
  tulo::spawn(storeAutoPlay(QPointer<SettingPanel>(this), value));
}

}  // namespace vorna
