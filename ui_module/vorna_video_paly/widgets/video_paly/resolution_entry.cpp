/*
 * Keeps the resolution menu in step with the video state and turns a click on a row into a switch
 * of the source. ResolutionEntry subscribes to the resolutions and the default index, and each
 * change passes through redraw to ResolutionList::present. A click goes to choose, which reads the
 * store afresh, turns away picks that cannot play and hands the rest to switchTo. The mark on the
 * playing row is not moved by the click itself; it follows the index in the state.
 */
#include "vorna_video_paly/widgets/video_paly/resolution_entry.h"

#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/menu_parts.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/widgets/toast.h"

namespace vorna {
namespace video_resolution {

std::optional<std::string> label(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  return convertResolutions(*code);
}

std::string entryLabel(const std::vector<VideoList>& data, int defaultIdx) {
  // An index outside the list and a code without a label both end in the fallback text.
  if (defaultIdx >= 0 && defaultIdx < static_cast<int>(data.size())) {
    if (auto text = label(data[static_cast<std::size_t>(defaultIdx)].resolution())) return *text;
  }
  return "画质";
}

bool hasChoice(const std::optional<std::vector<VideoList>>& data) {
  return data && data->size() >= 2;
}

}  // namespace video_resolution

namespace {

constexpr int kListWidth = 160;
constexpr int kRowGap = 8;
constexpr int kRowHeight = 32;
constexpr int kRowMargin = 6;
constexpr int kBottomSpace = 8;
constexpr double kMenuRight = -40;
constexpr double kMenuBottom = 58;
constexpr char kSwitchSource[] = "103005";
constexpr char kTranscoding[] = "transcoding";
constexpr char kFailed[] = "fail";
constexpr char kUnknown[] = "unknown";
const QColor kSelected = look::kVeilButton;
const QString kTranscodingToast = QString::fromUtf8("视频正在转码中,请稍后再试");
const QString kFailedToast = QString::fromUtf8("转码失败，无法播放");

// The switch to the resolution at `index`: the business source and the
// common statistic parameters first, then the player's new address.
void switchTo(int index, const VideoList& row, const std::string& url) {
  VideoManager& manager = videoManager();
  manager.updateBusinessType(kSwitchSource);
  const std::string code = row.resolution().value_or(kUnknown);
  bridge4uvo().baseParams(
      JsonMap{{"quality", code}, {"quality_status", row.transStatus.value_or(kUnknown)}});
  ToggleDataSourceArgs args;
  // A missing code becomes an empty string here, while the statistics above get "unknown".
  args.clarity = row.resolution().value_or("");
  args.headers =
      TextMap{{"cookie", store().state().video.playCookies}, {"referer", Config::vornaUrl()}};
  args.supportsFormat = row.supportsFormat;
  // The switch runs as a task of its own; the click does not wait for its result.
  tulo::spawn(manager.handleToggleDataSource(index, url, std::move(args)));
}

}  // namespace

ResolutionList::ResolutionList(QWidget* parent) : QWidget(parent) {
  setObjectName("ResolutionList");
  m_box = new MenuBox(Qt::transparent, 12);
  m_glass = new FrostedGlass(m_box, 14, /*border=*/false, /*blur=*/true, std::nullopt, this);
}

void ResolutionList::present(const std::optional<std::vector<VideoList>>& data, int defaultIdx) {
  // A single resolution counts as none, so the menu has either no rows or at least two.
  const int count = video_resolution::hasChoice(data) ? static_cast<int>(data->size()) : 0;
  // Rows are replaced only when their number changes. Otherwise the same buttons get new texts and
  // marks, so a change of index alone destroys no row.
  if (count != rowCount()) {
    // A row may be running its click: the old ones go once it has returned.
    for (MenuButton* row : m_rows) {
      // Deletion comes later, so the old rows are hidden now to keep them from showing through the
      // new ones.
      row->hide();
      row->deleteLater();
    }
    m_rows.clear();
    const MenuButton::Look look{.fontPx = 14, .selectedBackground = kSelected};
    for (int i = 0; i < count; ++i) {
      // The row keeps its index, not its resolution: choose looks the resolution up at the time of
      // the click.
      auto* row = new MenuButton(
          QString(), look, [this, i] { choose(i); }, m_box);
      row->setObjectName("ResolutionRow");
      row->setGeometry(kRowMargin, kRowGap + i * (kRowGap + kRowHeight),
                       kListWidth - 2 * kRowMargin, kRowHeight);
      // A child added to a parent that is already visible stays hidden until it is shown.
      row->show();
      m_rows.push_back(row);
    }
  }
  if (count == 0) {
    setFixedSize(0, 0);
    m_glass->hide();
    return;
  }
  m_glass->show();
  // Three rows give 3 * 40 + 8 = 128: the last row ends at 8 + 2 * 40 + 32 = 120, with the bottom
  // space below it.
  setFixedSize(kListWidth, count * (kRowGap + kRowHeight) + kBottomSpace);
  m_glass->setGeometry(rect());
  m_box->setGeometry(rect());
  for (int i = 0; i < count; ++i) {
    const auto text = video_resolution::label((*data)[static_cast<std::size_t>(i)].resolution());
    m_rows[static_cast<std::size_t>(i)]->setText(QString::fromStdString(text.value_or("画质")));
    m_rows[static_cast<std::size_t>(i)]->setSelected(i == defaultIdx);
  }
}

void ResolutionList::choose(int index) {
  // This is a copy, so `row` below, which refers into it, stays valid if a later call changes the
  // store.
  const VideoState state = store().state().video;
  // A click on the playing row ends here and is not reported.
  if (index == state.defaultIdx) return;
  // While a rendition loads a pick waits; one whose player failed is not
  // loading, and the list is the way away from it.
  const bool failed = state.error.has_value() && videoManager().vexoPlayer() != nullptr;
  if (!videoManager().isPrepared() && !failed) return;
  // The index was fixed when the row was made, so it is checked against the list as it is now.
  if (!state.data || index < 0 || index >= static_cast<int>(state.data->size())) return;
  const VideoList& row = (*state.data)[static_cast<std::size_t>(index)];
  const std::optional<std::string> text = video_resolution::label(row.resolution());
  // Reported before the checks below, so picks that end in a toast are counted too.
  videoStat().report(PlayerStat::clickqQuality,
                     JsonMap{{"video_quality", text ? Json(*text) : Json(nullptr)}});
  // A row without a status equals neither constant and goes on to the address check.
  if (row.transStatus == kTranscoding) {
    tulo::spawn(Toast::toast(kTranscodingToast));
    return;
  }
  if (row.transStatus == kFailed) {
    tulo::spawn(Toast::toast(kFailedToast));
    return;
  }
  const std::optional<std::string> url = row.videoInfo ? row.videoInfo->url : std::nullopt;
  if (!url || url->empty()) {
    vnToast().show();
    return;
  }
  switchTo(index, row, *url);
}

ResolutionEntry::ResolutionEntry(QWidget* parent) : QWidget(parent) {
  setObjectName("ResolutionEntry");
  m_label = new MenuButton(
      QString(),
      MenuButton::Look{
          .fontPx = 13, .alignment = Qt::AlignCenter, .inset = 0, .hoverHighlight = false},
      [] { videoStat().report(PlayerStat::quality); });
  m_label->setObjectName("ResolutionLabel");
  m_label->setFixedSize(kWidth, kHeight);
  m_list = new ResolutionList;
  // The trigger and the content are set only here; the config that redraw passes on later carries
  // placement and actions alone.
  Popover::Config config = popoverConfig();
  config.trigger = m_label;
  config.content = m_list;
  m_popover = new Popover(std::move(config), this);
  m_popover->move(0, 0);
  const auto select = [](const AppState& state) {
    return ViewModel{state.video.data, state.video.defaultIdx};
  };
  m_subscription = store().container().connect<ViewModel>(
      select, [this](const ViewModel& model) { redraw(model); });
  // Draws the current state at once through the same selector, without waiting for a change.
  redraw(select(store().state()));
}

Popover::Config ResolutionEntry::popoverConfig() {
  Popover::Config config;
  config.right = kMenuRight;
  config.bottom = kMenuBottom;
  config.onShow = [] {
    videoStat().report(PlayerStat::exposQuality);
    // Paired with the onEvent call in onHide, so the hold lasts as long as the menu shows.
    useIdle().holdOn();
  };
  config.onHide = [] { useIdle().onEvent(); };
  return config;
}

void ResolutionEntry::redraw(const ViewModel& model) {
  const auto& [data, defaultIdx] = model;
  m_list->present(data, defaultIdx);
  if (!video_resolution::hasChoice(data)) {
    // Nothing to choose: a menu left open goes with the entry.
    m_popover->setConfig(popoverConfig());
    setFixedSize(0, 0);
    m_popover->hide();
    return;
  }
  setFixedSize(kWidth, kHeight);
  // Brings the entry back after a video with fewer than two resolutions had hidden it.
  m_popover->show();
  m_label->setText(QString::fromStdString(video_resolution::entryLabel(*data, defaultIdx)));
}

}  // namespace vorna
