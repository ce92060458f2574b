#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class SidePanelBody;
class SidePanelTabBar;

// The text of a side-panel tab: "视频", "AI总结" or "AI课件".
std::string sidePanelTabText(PanelState state);
// The statistic name of a side-panel tab: "series", "summary" or "ppt".
std::string sidePanelTabStatName(PanelState state);

// One tab of the side panel: the panel it opens and whether the store names
// that panel.
struct TabModel {
  PanelState panelState = PanelState::series;
  bool selected = false;

  bool operator==(const TabModel&) const = default;
};

// What the side panel shows, read from the store and the video manager on
// every store change; the panel rebuilds only when a field changes.
struct SidePanelViewModel {
  bool aiSummaryAvailable = false;
  bool aiSummarySelected = false;
  bool coursewareAvailable = false;
  bool coursewareSelected = false;
  bool seriesAvailable = false;
  bool seriesSelected = false;
  bool noteEntryAvailable = false;
  bool notePanelOpen = false;

  static SidePanelViewModel from(const AppState& state);
  // Series, AI summary, courseware, each when available.
  std::vector<TabModel> tabs() const;

  bool operator==(const SidePanelViewModel&) const = default;
};

// The highlighted tab of one build of the side panel and the page change
// that a click or a swipe starts: the change settles when its 300 ms page
// animation (engine clock) ends, and only then reports it. A change back to
// the settled tab before that cancels it. UI event loop only.
class SidePanelTabController {
 public:
  static constexpr std::chrono::milliseconds kDuration{300};
  using Settled = std::function<void(int previous, int next)>;

  SidePanelTabController(int index, int length, std::function<void()> onTick, Settled onSettled);

  int index() const { return m_index; }
  int length() const { return m_length; }
  // Starts the change to `index` (clamped into the tabs).
  void animateTo(int index);
  bool indexIsChanging() const { return m_animation.isAnimating(); }
  // The page position shown now: from the previous index to the new one.
  double page() const;

 private:
  int m_index;
  int m_length;
  int m_settled;
  int m_from;
  std::function<void()> m_onTick;
  Settled m_onSettled;
  EngineAnimation m_animation;
};

// The side panel of the panel style (354 wide): the tab row with a tab per
// available panel and the note entry at its right end, and below it the
// page of each tab (built once per panel, swiped horizontally). The selected
// tab comes from the store at each rebuild; a user's change goes back to the
// store through the opening thunk of the new tab, with the "tabbar_switch"
// click. UI event loop only.
class VideoMainPanel : public QWidget {
 public:
  static constexpr int kWidth = 354;
  static constexpr int kTopSpace = 12;
  static constexpr int kTabRowHeight = 40;
  static constexpr int kTabWidth = 80;
  static constexpr int kNoteEntrySize = 20;
  static constexpr int kNoteEntryRightMargin = 18;
  static constexpr double kBodySpace = 8.3;

  explicit VideoMainPanel(QWidget* parent = nullptr);
  ~VideoMainPanel() override;

  const SidePanelViewModel& viewModel() const { return m_viewModel; }
  const std::vector<TabModel>& tabs() const { return m_tabs; }
  // The highlighted tab, or -1 without tabs.
  int selectedIndex() const;
  // How many times the panel was built from its view model.
  int buildCount() const { return m_buildCount; }
  SidePanelTabController* controller() const { return m_controller.get(); }
  SidePanelTabBar* tabBar() const { return m_tabBar; }
  SidePanelBody* body() const { return m_body; }
  // The note entry, or the blank slot in its place.
  QWidget* noteSlot() const { return m_noteSlot; }
  // The page of the panel, once its tab has been offered.
  QWidget* page(PanelState state) const;

  // A user's change to the tab at `index` (click or swipe).
  void selectTab(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild(const SidePanelViewModel& viewModel);
  void layoutParts();
  void onSettled(int previous, int next);
  // Starts the AI summary's entry flow once per video while its page status
  // is idle, so that the AI tab is offered when the service supports the
  // video (the page that would start it is built only once the tab shows).
  void startAiEntry(const AppState& state);

  SidePanelViewModel m_viewModel;
  std::vector<TabModel> m_tabs;
  std::unique_ptr<SidePanelTabController> m_controller;
  SidePanelTabBar* m_tabBar = nullptr;
  SidePanelBody* m_body = nullptr;
  QWidget* m_noteSlot = nullptr;
  bool m_noteEntryShown = false;
  std::map<PanelState, QPointer<QWidget>> m_pages;
  int m_buildCount = 0;
  StateContainer<AppState>::Subscription m_subscription;
  std::string m_aiEntryStartedFor;
  StateContainer<AppState>::Subscription m_aiEntrySubscription;
};

// The tab strip: 80 × 40 per tab, the text at 16 px, weight 600, on one
// line, the highlighted tab underlined in 0xff2696ff, 2 px, as wide as its
// label. A click selects the tab.
class SidePanelTabBar : public QWidget {
 public:
  static constexpr int kUnderline = 2;
  static inline const QRgb kUnderlineColor = look::kAccent.rgba();

  explicit SidePanelTabBar(VideoMainPanel* panel);
  // The underline of the tab at `index` in this widget's coordinates.
  QRect underlineRect(int index) const;
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  VideoMainPanel* m_panel;
};

// The pages of the side panel side by side, one page wide each, at the
// controller's page position. A horizontal drag past the start-drag distance
// anywhere in the body moves one page (clamped at both ends); its release
// then reaches no page.
class SidePanelBody : public QWidget {
 public:
  explicit SidePanelBody(VideoMainPanel* panel);
  ~SidePanelBody() override;

  // The pages, in tab order; the others are hidden.
  void setPages(std::vector<QWidget*> pages);
  const std::vector<QWidget*>& pages() const { return m_pages; }
  void layoutPages();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  VideoMainPanel* m_panel;
  std::vector<QWidget*> m_pages;
  std::optional<QPointF> m_pressAt;
  bool m_swiping = false;
};

// The sub-panel right of the side panel: the note panel. The video screen
// adds it while the window's sub-panel is the note panel.
class VideoSubPanel : public QWidget {
 public:
  explicit VideoSubPanel(QWidget* parent = nullptr);
  QWidget* notePanel() const { return m_notePanel; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_notePanel = nullptr;
};

std::unique_ptr<QWidget> makeVideoMainPanel();
std::unique_ptr<QWidget> makeVideoSubPanel();

}  // namespace vorna
