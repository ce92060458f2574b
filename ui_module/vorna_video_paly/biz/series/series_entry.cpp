/*
 * Draws the text button that toggles the series side panel and keeps it in step with the store.
 * The store container maps each state to a ViewModel and passes it to build(), which sets the
 * size, tip and cursor and asks for a repaint. A tap reports a statistic and dispatches the
 * opposite of the panel state last built; the button's own look changes only when build() runs
 * again.
 */
#include "vorna_video_paly/biz/series/series_entry.h"

#include <QPainter>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/series/series_stat.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

constexpr int kTextSize = 13;

QCoro::Task<> toggleSeriesPanel(bool show) {
  Thunk thunk = controlSeriesPanel(show);
  auto toggling = store().dispatch(std::move(thunk));
  co_await std::move(toggling);
}

}  // namespace

SeriesEntry::ViewModel SeriesEntry::ViewModel::from(const AppState& state) {
  // The enabled flag comes from the video queries, not from the state argument, whereas the panel
  // counts as open only if the window style and the panel state both say so.
  return ViewModel{videoQueries().seriesEnable(),
                   state.window.windowStyle == WindowStyle::panel &&
                       state.window.panelState == PanelState::series};
}

SeriesEntry::SeriesEntry(QWidget* parent) : TapButton({}, parent) {
  setOnTap([this] { _handleEntryClicked(); });
  setObjectName("SeriesEntry");
  setStyleSheet(look::tooltipStyle());
  // This first build gives the button its size and tip from the current state, without waiting for
  // a store change.
  build(ViewModel::from(store().state()));
  videoStat().report(SeriesStat::entryExpo);
  m_subscription = store().container().connect<ViewModel>(
      [](const AppState& state) { return ViewModel::from(state); },
      [this](const ViewModel& vm) { build(vm); });
}

QString SeriesEntry::tip() const {
  return QString::fromUtf8(m_viewModel.isOpen ? "退出选集" : "选集");
}

void SeriesEntry::build(const ViewModel& viewModel) {
  ++m_buildCount;
  m_viewModel = viewModel;
  if (!viewModel.enabled) {
    // The button shrinks to nothing but stays alive with its subscription, so a later enabled
    // state can restore its full size.
    setFixedSize(0, 0);
    setToolTip(QString());
    unsetCursor();
  } else {
    setFixedSize(kWidth, kHeight);
    setToolTip(tip());
    setCursor(Qt::PointingHandCursor);
  }
  update();
}

void SeriesEntry::paintEvent(QPaintEvent*) {
  if (!m_viewModel.enabled) return;
  QPainter painter(this);
  painter.setFont(look::font(kTextSize));
  painter.setPen(look::kText);
  painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("选集"));
}

bool SeriesEntry::hitButton(const QPoint& pos) const {
  return m_viewModel.enabled && TapButton::hitButton(pos);
}

void SeriesEntry::_handleEntryClicked() {
  videoStat().report(PlayerStat::selectvideo);
  // A tap handler cannot await, so the toggle runs as a spawned task.
  tulo::spawn(toggleSeriesPanel(!m_viewModel.isOpen));
}

}  // namespace vorna
