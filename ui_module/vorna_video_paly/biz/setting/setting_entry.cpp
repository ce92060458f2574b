/*
 * Builds the settings button and its panel, joins them through a popover and ties statistics and
 * the idle state to its showing and hiding. The constructor wires everything once; afterwards the
 * popover's callbacks drive the work. Showing starts a coroutine that waits for the stored
 * settings, while hiding acts at once.
 */
#include "vorna_video_paly/biz/setting/setting_entry.h"

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/setting/setting_panel.h"
#include "vorna_video_paly/biz/setting/setting_stat.h"
#include "vorna_video_paly/component/menu_parts.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

constexpr double kPanelRight = -70;
constexpr double kPanelBottom = 58;
const QString kIcon = ":/vorna_video_paly/assets/images/video_player/video_setting_entry.svg";

// The panel's exposure with the stored autoplay value, then the toolbar
// held, once the settings have loaded.
QCoro::Task<> reportPanelExposure() {
  std::shared_ptr<VideoUserSettingManager> manager = videoQueries().settingManager();
  // Without a settings manager neither the report nor the hold takes place.
  if (!manager) co_return;
  auto loading = manager->setting();
  std::shared_ptr<VideoUserSetting> setting = co_await std::move(loading);
  videoStat().report(SettingStat::panelExpo,
                     JsonMap{{"autoplay_status", setting->autoPlayNextSeries}});
  useIdle().holdOn();
}

}  // namespace

SettingEntry::SettingEntry(QWidget* parent) : QWidget(parent) {
  setObjectName("SettingEntry");
  // The left margin is part of the widget's own width, so the popover is moved right by the same
  // amount below.
  setFixedSize(kMarginLeft + MenuIconButton::kSize, MenuIconButton::kSize);
  videoStat().report(SettingStat::entryExpo);
  m_button = new MenuIconButton(kIcon, [] { videoStat().report(PlayerStat::autoplay); });
  m_button->setObjectName("SettingButton");
  m_panel = new SettingPanel;
  Popover::Config config;
  config.trigger = m_button;
  config.content = m_panel;
  config.right = kPanelRight;
  config.bottom = kPanelBottom;
  // The callback cannot wait for the settings, so the coroutine is spawned and finishes on its
  // own.
  config.onShow = [] { tulo::spawn(reportPanelExposure()); };
  config.onHide = [] { useIdle().onEvent(); };
  m_popover = new Popover(std::move(config), this);
  m_popover->move(kMarginLeft, 0);
}

}  // namespace vorna
