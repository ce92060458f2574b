#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/biz/courseware/course_item_measure.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/component/feedback_panel.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {
class IndexedList;
}  // namespace vorna

// The courseware content: the slide list under the header bar, the footer
// above it and the regenerate mask over everything. The list follows
// playback (the playing slide is highlighted and scrolled into view) until
// the user scrolls it. UI event loop only.
namespace vorna::course {

class CoursewareHeader;
class CoursewareListIem;
class Footer;

// What the content view is built from: the playing video's file id and the
// courseware slice. Equal when the ids are equal and both hold the very same
// slice value (same load record, same update).
struct CoursewareVM {
  std::string fid;
  CourseState course;

  static CoursewareVM of(const AppState& state);
  bool operator==(const CoursewareVM& other) const;
};

// The full-screen preview of a slide: every slide with a download address
// that is not flagged, named "<base>_课件_<position in the whole list>", and
// the clicked slide's place among them (-1 when it is not among them).
std::pair<std::vector<ImagePreviewItem>, int> coursePreviewItems(
    const std::vector<CourseNodePtr>& nodes, const CourseNodePtr& clicked,
    const std::string& baseName);

// The courseware's feedback dialog: beside the note sub-panel while that is
// open; a submit reports the ticked texts.
FeedbackPanel::Options courseFeedbackOptions(const WindowState& window);

// Covers the whole content view while the courseware regenerates and takes
// every click, wheel and hover meant for what lies below.
class RegenerateMask : public QWidget {
 public:
  explicit RegenerateMask(QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class CoursewareContent : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr int kListBottom = 10;
  static constexpr int kFooterBottom = 12;
  static constexpr std::chrono::milliseconds kScrollThrottle{1000};

  explicit CoursewareContent(QWidget* parent = nullptr);
  ~CoursewareContent() override;

  // Re-targets the highlighted slide to the one playing at `positionMs`;
  // with `follow`, scrolls it into view when it is not fully visible.
  void updateCoursewarePlayPos(std::int64_t positionMs, bool follow, bool forceUpdate = false);

  void onWillSeekPos(int position, std::optional<SeekFrom> from) override;
  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override;

  bool autoFollow() const { return m_autoFollow; }
  bool programScroll() const { return m_programScroll; }
  int currentIndex() const { return m_currentIndex; }
  bool showBackTop() const { return m_showBackTop; }
  const QString& listKey() const { return m_listKey; }
  const CoursewareVM& viewModel() const { return m_viewModel; }
  // How many times the view was built from a new view model.
  int rebuilds() const { return m_rebuilds; }

  IndexedList* list() const { return m_list; }
  CoursewareHeader* header() const { return m_header; }
  Footer* footer() const { return m_footer; }
  RegenerateMask* mask() const { return m_mask; }
  QWidget* emptyView() const { return m_empty; }
  // The built slide item at `index`, or null.
  CoursewareListIem* item(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const std::vector<CourseNodePtr>& nodes() const;
  QString rowKey(int index) const;
  const CourseItemMeasure& measureOf(int index);
  double rowHeight(int index);
  std::unique_ptr<QWidget> buildRow(int index);
  void updateRow(int index, QWidget* row);

  void rebuild(const CoursewareVM& vm);
  void rebuildFooter();
  void layoutParts();
  bool mounted() const;

  void onScrollStart();
  void onVisibleChanged(const std::vector<int>& visible);
  void onSlideTap(const CourseNodePtr& node);
  void onInsertFrame();
  void onBackTop();
  void onBackToPlaying();
  void onFeedback();
  void onFullScreen(const CourseNodePtr& node);

  QString m_listKey;
  bool m_autoFollow = true;
  bool m_programScroll = false;
  int m_currentIndex = -1;
  bool m_showBackTop = false;
  CoursewareVM m_viewModel;
  int m_rebuilds = 0;
  std::map<QString, CourseItemMeasure> m_measures;
  std::optional<double> m_closingHeight;

  IndexedList* m_list = nullptr;
  QWidget* m_empty = nullptr;
  CoursewareHeader* m_header = nullptr;
  Footer* m_footer = nullptr;
  RegenerateMask* m_mask = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna::course
