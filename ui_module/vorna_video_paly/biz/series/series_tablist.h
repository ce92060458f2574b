#pragma once

#include <qcoro/qcorotask.h>

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tulo/clock.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"

class QScrollArea;

namespace vorna {

class EngineAnimation;

class DelayedTooltip;
class LottieView;
class SeriesTablist;

// Shows the tab pop-up in the root overlay, right-aligned to the tab-list
// entry and as tall as the window, and tells its owner when the pointer
// leaves it. UI event loop only.
class TablistPoper {
 public:
  TablistPoper(QWidget* anchorContext, QWidget* overlay);
  ~TablistPoper();

  // Replaces the pop-up by `child`. Without a laid-out anchor nothing is
  // shown (and `child` is dropped).
  void pop(QWidget* child, const GlobalKey& anchor, std::function<void()> onDismiss);
  void _remove();

  QWidget* entry() const { return m_entry; }
  bool mouseInside() const { return m_mouseInside; }
  void _onMouseEnter();
  // The pointer left the pointer region at `globalPosition`.
  void _onMouseExit(QPointF globalPosition);
  bool isMouseStillInWidget(QPointF globalPosition) const;

 private:
  QPointer<QWidget> m_anchorContext;
  QPointer<QWidget> m_overlay;
  QPointer<QWidget> m_entry;
  std::function<void()> m_onDismiss;
  bool m_mouseInside = false;
};

namespace internal {

// One tab of a pop-up column: the playing animation for the playing tab's
// chain, the name, and for a tab with sub-tabs a trailing arrow (or the
// loading mark while they load). Blue when selected, white when hovered,
// otherwise white at 80 %. 36 px high. UI event loop only.
class TabItem : public TapButton, public VideoManagerEventObserver {
 public:
  static constexpr int kHeight = 36;

  TabItem(std::shared_ptr<CloudVideoSeriesTab> tab, bool isPlayingTab, bool isSelected,
          ObservableBool& subTabsLoading, std::function<void()> onClick,
          std::function<void()> onHover, QWidget* parent = nullptr);
  ~TabItem() override;

  const std::shared_ptr<CloudVideoSeriesTab>& tab() const { return m_tab; }
  bool isHovered() const { return m_hovered; }
  bool highlighted() const { return m_highlighted; }
  void setHighlighted(bool highlighted);
  bool isPlayingTab() const { return m_animation != nullptr; }
  bool isPlaying() const { return m_isPlaying; }
  bool showsLoadingMark() const;
  QColor textColour() const;
  DelayedTooltip* tooltip() const { return m_tooltip; }

  void onPlayStateChange(bool playing) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setHovered(bool hovered);
  void refreshMarks();

  std::shared_ptr<CloudVideoSeriesTab> m_tab;
  bool m_isSelected;
  ObservableBool& m_subTabsLoading;
  std::function<void()> m_onHover;
  bool m_hovered = false;
  bool m_highlighted = false;
  bool m_isPlaying = false;
  LottieView* m_animation = nullptr;
  LottieView* m_loading = nullptr;
  DelayedTooltip* m_tooltip = nullptr;
  ObservableBool::Subscription m_loadingSubscription;
  tulo::Timer m_loadingTimer;
};

}  // namespace internal

// The cascade of up to three tab columns. Hovering a tab with sub-tabs
// fills the next column (loading them through `onHoverTab` when needed);
// clicking a row calls `onClickTab`, and a tap beside the rows `onClose`.
// UI event loop only.
class SeriesTablist : public QWidget {
 public:
  using Column = std::function<void(SeriesTabList)>;
  struct Options {
    SeriesTabList levelOneTabs;
    SeriesTabList playingChain;
    SeriesTabList selectedChain;
    std::function<void(std::shared_ptr<CloudVideoSeriesTab>)> onClickTab;
    std::function<QCoro::Task<>(std::shared_ptr<CloudVideoSeriesTab>, Column)> onHoverTab;
    std::function<void()> onClose;
    const GlobalKey* entryKey = nullptr;
    int levelCount = 0;
  };
  static constexpr int kTopGap = 10;

  explicit SeriesTablist(Options options, QWidget* parent = nullptr);
  ~SeriesTablist() override;

  const SeriesTabList& column(std::size_t index) const { return m_levels.at(index); }
  // The column's frame, while it shows tabs.
  QWidget* columnWidget(std::size_t index) const { return m_columns.at(index); }
  internal::TabItem* row(const std::shared_ptr<CloudVideoSeriesTab>& tab) const;
  QPointF mousePos() const { return m_mousePos; }
  const std::shared_ptr<CloudVideoSeriesTab>& hoveredTab() const { return m_hoveredTab; }
  ObservableBool& subTabsLoading(const CloudVideoSeriesTab& tab);
  // The right offset of column i.
  double _marignRight(std::size_t index) const;

  // The row hover handler.
  void hoverTab(const std::shared_ptr<CloudVideoSeriesTab>& tab);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setColumn(std::size_t index, SeriesTabList tabs);
  void placeColumn(std::size_t index);
  void refreshHighlights();
  QCoro::Task<> loadSubTabs(std::shared_ptr<CloudVideoSeriesTab> tab, std::size_t next);
  void revealSelected(std::size_t index);

  Options m_options;
  std::array<SeriesTabList, 3> m_levels;
  std::array<QPointer<QWidget>, 3> m_columns{};
  std::array<QScrollArea*, 3> m_scrolls{};
  std::array<std::vector<internal::TabItem*>, 3> m_rows;
  std::array<std::optional<double>, 3> m_columnTop;
  std::shared_ptr<CloudVideoSeriesTab> m_hoveredTab;
  QPointF m_mousePos;
  std::map<const CloudVideoSeriesTab*, std::unique_ptr<ObservableBool>> m_loading;
  std::map<const internal::TabItem*, bool> m_rowHovered;
  std::array<tulo::Timer, 3> m_revealTimers;
  // The scroll that brings a column's selected row into view.
  std::array<std::unique_ptr<EngineAnimation>, 3> m_revealAnimations;
};

}  // namespace vorna
