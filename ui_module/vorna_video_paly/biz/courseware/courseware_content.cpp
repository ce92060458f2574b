/*
 * Shows the courseware slides and keeps them in step with the store and the player. Store changes
 * arrive as view models and go through rebuild(), which refreshes the list, the mask and the
 * footer. Seeks and progress arrive through the observer calls and end in
 * updateCoursewarePlayPos(), which moves the highlight and scrolls while following is on. Three
 * fields tie this together: the highlighted index, whether the list follows playback, and whether
 * the next scroll is the panel's own. Button clicks mostly dispatch store actions, whose effect
 * comes back as a new view model.
 */
#include "vorna_video_paly/biz/courseware/courseware_content.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <atomic>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/courseware/course_stat.h"
#include "vorna_video_paly/biz/courseware/courseware_controls.h"
#include "vorna_video_paly/biz/courseware/courseware_list_item.h"
#include "vorna_video_paly/biz/courseware/courseware_view_keys.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/feedback_panel.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/indexed_list/indexed_list.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna::course {
namespace {

namespace vk = view_keys;

const QColor kDim = look::kTextGuide;
constexpr int kFooterRight = 20;
// The note sub-panel's width, which the feedback card stands beside.
constexpr int kSidePanelWidth = 354;

// The task is not awaited, so a click handler returns before the action has finished.
void dispatch(Thunk thunk) {
  tulo::spawn(store().dispatch(std::move(thunk)));
}

// nodes() returns a reference and needs a list that outlives the call when there is no content.
const std::vector<CourseNodePtr> kNoNodes;

}  // namespace

// View model.

CoursewareVM CoursewareVM::of(const AppState& state) {
  return CoursewareVM{state.video.fid, *state.course};
}

// The revision stands in for the whole slice. It restarts at 0 after a reset, so a new video could
// reach the same number again; the load record, compared by address here, tells the two apart.
bool CoursewareVM::operator==(const CoursewareVM& other) const {
  return fid == other.fid && course.load == other.course.load &&
         course.revision == other.course.revision;
}

// Slides without a download address and risk slides are left out, so the returned index counts
// preview items and not slides. With four slides of which the second is a risk, a click on the
// third gives index 1, while its name still carries the slide number 3. The index is -1 when the
// clicked slide itself is left out.
std::pair<std::vector<ImagePreviewItem>, int> coursePreviewItems(
    const std::vector<CourseNodePtr>& nodes, const CourseNodePtr& clicked,
    const std::string& baseName) {
  std::vector<ImagePreviewItem> items;
  int index = -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CourseNode& node = *nodes[i];
    if (node.downloadUrl.empty() || node.isRisk()) continue;
    if (nodes[i] == clicked) index = int(items.size());
    items.push_back(ImagePreviewItem{
        QString::fromStdString(node.downloadUrl), QString::fromStdString(node.previewUrl),
        QString::fromStdString(baseName) + vk::kPreviewName + QString::number(i + 1)});
  }
  return {std::move(items), index};
}

FeedbackPanel::Options courseFeedbackOptions(const WindowState& window) {
  FeedbackPanel::Options options;
  options.title = vk::kFeedbackTitle;
  options.width = 338;
  options.bottom = 48;
  // An open sub-panel pushes the card left by that panel's width, so that they do not overlap.
  options.right = window.subPanelState != SubPanelState::none ? kSidePanelWidth : 0;
  for (const char* option : vk::kFeedbackOptions) options.options << option;
  options.onSubmit = [](const QStringList& selected) {
    courseStatClick(vk::kStatFeedbackSubmit,
                    {{vk::kFeedbackContent, selected.join(",").toStdString()}});
  };
  return options;
}

// Mask.

RegenerateMask::RegenerateMask(QWidget* parent) : QWidget(parent) {
  setObjectName("RegenerateMask");
  // Makes Qt send the hover events that event() swallows below.
  setAttribute(Qt::WA_Hover);
  // Without tracking, moves would arrive only while a button is pressed.
  setMouseTracking(true);
  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignCenter);
  auto* card = new QWidget(this);
  card->setObjectName("RegenerateCard");
  card->setFixedSize(160, 88);
  // The selector names the card, so the background does not spread to the spinner and the label
  // inside it.
  card->setStyleSheet(QStringLiteral("#RegenerateCard { background: %1; border-radius: 8px; }")
                          .arg(look::css(look::kCardRegenerate)));
  auto* inner = new QVBoxLayout(card);
  inner->setAlignment(Qt::AlignCenter);
  inner->setSpacing(10);
  auto* spinner = new RotateLoadingImage(vk::kPanelLoading, 2000, card);
  spinner->setFixedSize(20, 20);
  inner->addWidget(spinner, 0, Qt::AlignHCenter);
  inner->addWidget(courseLabel(vk::kRegenerating, 12, look::kTextGuide, card), 0, Qt::AlignHCenter);
  column->addWidget(card, 0, Qt::AlignCenter);
}

// Catches input before the ordinary handlers. Accepting the event and returning true keeps it from
// passing on to the parent, while painting, resizing and the rest go the normal way.
bool RegenerateMask::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::NativeGesture:
      // Nothing below the mask may be used while it is shown.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

void RegenerateMask::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), look::kShadeHalf);
}

// Content.

CoursewareContent::CoursewareContent(QWidget* parent) : QWidget(parent) {
  // Numbers the views, so that the row keys of two views never coincide.
  static std::atomic<int> views{0};
  setObjectName("CoursewareContent");
  m_listKey = QString("courseware-list-%1").arg(++views);
  // Set before the list and the header are made, because the row callbacks and the export options
  // read from it.
  m_viewModel = CoursewareVM::of(store().state());

  IndexedList::Config config;
  // One row more than there are slides, for the closing block: 12 slides give 13 rows. An empty
  // list has no rows, and the empty view is shown in its place.
  config.count = [this] { return int(nodes().size()) + (nodes().empty() ? 0 : 1); };
  config.rowHeight = [this](int index) { return rowHeight(index); };
  config.rowKey = [this](int index) { return rowKey(index); };
  config.buildRow = [this](int index) { return buildRow(index); };
  config.updateRow = [this](int index, QWidget* row) { updateRow(index, row); };
  m_list = new IndexedList(std::move(config), this);
  m_list->onScrollStart = [this] { onScrollStart(); };
  m_list->onVisibleChanged = [this](const std::vector<int>& visible) { onVisibleChanged(visible); };

  m_empty = new QWidget(this);
  m_empty->setObjectName("CoursewareEmpty");
  auto* emptyColumn = new QVBoxLayout(m_empty);
  emptyColumn->setContentsMargins(0, 0, 0, 60);
  emptyColumn->setSpacing(8);
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(new ImageWidget(114, 114, vk::kException, std::nullopt, m_empty), 0,
                         Qt::AlignHCenter);
  emptyColumn->addWidget(courseLabel(vk::kEmpty, 13, look::kTextGuide, m_empty), 0,
                         Qt::AlignHCenter);
  emptyColumn->addStretch(1);

  const CourseDataPtr& data = m_viewModel.course.data;
  m_header = new CoursewareHeader(
      [this] { onInsertFrame(); }, [] { dispatch(regenerateCourse()); },
      [this](const CourseExportOption& option) { dispatch(exportCourse(m_viewModel.fid, option)); },
      data ? data->exportOptions : CourseExportOption::all(), this);
  m_mask = new RegenerateMask(this);

  // The observer list gets a plain pointer to this widget, so the destructor has to take it out
  // again.
  videoObservers().addObserver(this);
  m_subscription = store().container().connect<CoursewareVM>(
      [](const AppState& state) { return CoursewareVM::of(state); },
      [this](const CoursewareVM& vm) { rebuild(vm); });
  // Applies the state read above, which also creates the first footer.
  rebuild(m_viewModel);
}

CoursewareContent::~CoursewareContent() {
  videoObservers().removeObserver(this);
}

// The list belongs to the shared data object, which actions edit in place. It can therefore change
// before the matching rebuild() arrives, and the reference must not be kept.
const std::vector<CourseNodePtr>& CoursewareContent::nodes() const {
  const CourseDataPtr& data = m_viewModel.course.data;
  return data && data->detail ? data->detail->detailList : kNoNodes;
}

CoursewareListIem* CoursewareContent::item(int index) const {
  // Null for the closing block, which is a different widget type.
  return dynamic_cast<CoursewareListIem*>(m_list->row(index));
}

// Slide "a7" at index 2 of the first view gets "courseware-list-1-a7-2". The index is part of the
// key because slides not yet saved share the empty id. It also means that an insertion changes the
// keys of the slides after it.
QString CoursewareContent::rowKey(int index) const {
  const auto& list = nodes();
  if (index >= int(list.size())) return m_listKey + "-" + QString::number(index);
  return m_listKey + "-" + QString::fromStdString(list[std::size_t(index)]->id) + "-" +
         QString::number(index);
}

// Lays the summary out once per key and reuses the result. The index must be that of a slide, not
// of the closing row, and the reference is good only until the next rebuild(), which replaces the
// map.
const CourseItemMeasure& CoursewareContent::measureOf(int index) {
  const QString key = rowKey(index);
  auto found = m_measures.find(key);
  if (found == m_measures.end()) {
    found = m_measures
                .emplace(key, CourseItemMeasure::of(nodes()[std::size_t(index)]->summary,
                                                    summaryMeasureFont()))
                .first;
  }
  return found->second;
}

double CoursewareContent::rowHeight(int index) {
  if (index >= int(nodes().size())) {
    // Kept until the list's width changes, when layoutParts() drops it.
    if (!m_closingHeight) m_closingHeight = CourseClosingBlock::heightFor(m_list->width());
    return *m_closingHeight;
  }
  // The expanded flag lives on the slide and not on the row widget, so the height stays right
  // after the row is destroyed and built again.
  return measureOf(index).itemHeight(nodes()[std::size_t(index)]->summaryExpanded);
}

std::unique_ptr<QWidget> CoursewareContent::buildRow(int index) {
  const auto& list = nodes();
  if (index >= int(list.size())) return std::make_unique<CourseClosingBlock>();
  CourseItemActions actions;
  actions.onTap = [this](const CourseNodePtr& node) { onSlideTap(node); };
  actions.onDelete = [](const CourseNodePtr& node) { dispatch(deleteCoursewareNode(node)); };
  actions.onCopy = [](const CourseNodePtr& node) { dispatch(copyCoursewareNode(node)); };
  actions.onFullScreen = [this](const CourseNodePtr& node) { onFullScreen(node); };
  // Expanding a summary changes the row's height, so the list has to ask for the heights again.
  actions.onHeightChanged = [this] { m_list->refresh(); };
  return std::make_unique<CoursewareListIem>(list[std::size_t(index)], index == m_currentIndex,
                                             index, int(list.size()), list, measureOf(index),
                                             std::move(actions));
}

void CoursewareContent::updateRow(int index, QWidget* row) {
  // The closing block fails the cast and is left as it is.
  if (auto* slide = dynamic_cast<CoursewareListIem*>(row))
    slide->update(index == m_currentIndex, int(nodes().size()), nodes());
}

void CoursewareContent::rebuild(const CoursewareVM& vm) {
  // Has to come first, since nodes() and rowKey() below read the new content from it.
  m_viewModel = vm;
  ++m_rebuilds;
  // Measures of slides that left the list are dropped.
  std::map<QString, CourseItemMeasure> kept;
  for (int i = 0; i < int(nodes().size()); ++i) {
    // A measure survives only under an unchanged key, so slides moved by an insertion or a
    // deletion are measured again.
    if (auto found = m_measures.find(rowKey(i)); found != m_measures.end()) kept.insert(*found);
  }
  m_measures = std::move(kept);
  const bool hasSlides = !nodes().empty();
  m_list->setVisible(hasSlides);
  m_empty->setVisible(!hasSlides);
  m_list->refresh();
  m_mask->setVisible(vm.course.regenerating);
  m_mask->raise();
  rebuildFooter();
}

// Replaces the footer as a whole, because its buttons depend on whether there are slides and
// whether the first one is in view.
void CoursewareContent::rebuildFooter() {
  if (m_footer) {
    // Deleted later: the click that changed it may still be running in it.
    m_footer->hide();
    m_footer->deleteLater();
  }
  m_footer = new Footer(
      !nodes().empty(), m_showBackTop, [this] { onBackToPlaying(); }, [this] { onBackTop(); },
      [this] { onFeedback(); }, this);
  // A child created after its parent became visible stays hidden until it is shown explicitly.
  m_footer->show();
  layoutParts();
  // A new child is stacked above its siblings, so without this the fresh footer would lie on top
  // of the mask and stay clickable.
  m_mask->raise();
}

void CoursewareContent::layoutParts() {
  m_header->setGeometry(0, 0, width(), CoursewareHeader::kHeight);
  const QRect body(0, CoursewareHeader::kHeight, width(),
                   std::max(0, height() - CoursewareHeader::kHeight - kListBottom));
  // Only the width affects the closing block's height, so a change of height alone keeps the
  // cached value and skips the refresh.
  const int oldWidth = m_list->width();
  m_list->setGeometry(body);
  if (oldWidth != m_list->width()) {
    m_closingHeight.reset();
    m_list->refresh();
  }
  m_empty->setGeometry(0, CoursewareHeader::kHeight, width(),
                       std::max(0, height() - CoursewareHeader::kHeight));
  // There is no footer before the first rebuild().
  if (m_footer)
    m_footer->move(width() - Footer::kWidth - kFooterRight,
                   height() - kFooterBottom - Footer::kHeight);
  m_mask->setGeometry(rect());
}

void CoursewareContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

// False as well while a parent is hidden, so player events are ignored when the panel is not on
// screen.
bool CoursewareContent::mounted() const {
  return isVisible();
}

void CoursewareContent::updateCoursewarePlayPos(std::int64_t positionMs, bool follow,
                                                bool forceUpdate) {
  // Stored before the empty check, so the choice holds for slides that arrive later.
  m_autoFollow = follow;
  // Marks the coming scroll as the panel's own, so that onScrollStart() does not take it for the
  // user's and stop following.
  if (follow) m_programScroll = true;
  if (nodes().empty()) return;
  // Safe to dereference, since a non-empty node list comes only from existing data with a detail.
  const int index = m_viewModel.course.data->detail->getNodeIndex(positionMs);
  // Progress arrives often and mostly stays within one slide, so an unchanged index ends here. A
  // forced update goes on, so that it can bring the same slide back into view.
  if (!forceUpdate && (index < 0 || index == m_currentIndex)) return;
  m_currentIndex = index;
  m_list->refresh();
  // A slide already in full view is not moved, which keeps the list still while its neighbours
  // play.
  if (m_autoFollow && mounted() && !m_list->isFullyVisible(index)) m_list->jumpTo(index);
}

void CoursewareContent::onWillSeekPos(int position, std::optional<SeekFrom> from) {
  if (!mounted()) return;
  const WindowState& window = store().state().window;
  const bool coursePanel =
      window.windowStyle == WindowStyle::panel && window.panelState == PanelState::course;
  // Only dragging the player's slider with this panel open turns following on; a seek from
  // elsewhere turns it off. A seek without a source counts as not from the slider.
  const bool follow = from == SeekFrom::sliderbar && coursePanel;
  // A seek started by a tap on a slide needs no forced update; a seek without a source does get
  // one.
  const bool forceUpdate = from != SeekFrom::courcePanel;
  // The player gives whole seconds here, while the slide lookup takes milliseconds.
  updateCoursewarePlayPos(std::int64_t(position) * 1000, follow, forceUpdate);
}

void CoursewareContent::onDidUpdateProgress(std::chrono::milliseconds position,
                                            std::chrono::milliseconds) {
  if (!mounted()) return;
  const WindowState& window = store().state().window;
  if (window.windowStyle != WindowStyle::panel || window.panelState != PanelState::course) return;
  // Passes the current mode back in, so that progress alone neither starts nor stops following.
  updateCoursewarePlayPos(position.count(), m_autoFollow);
}

// A scroll by the user while the list follows playback turns following off. It also reports the
// exposure of the way back to the playing slide.
void CoursewareContent::onScrollStart() {
  if (!m_programScroll && m_autoFollow) {
    CommonUtil::throttle(
        [this] {
          // No row has index -1, so the refresh clears the highlight until the next progress
          // update sets it again.
          m_currentIndex = -1;
          m_autoFollow = false;
          m_list->refresh();
          bridge4uvo().exposure(vk::kReturnPlay,
                                {{"c", vk::kReturnPlayCategory}, {"d", vk::kReturnPlay}});
        },
        ThrottleOptions{kScrollThrottle.count(), vk::kListScrollThrottle});
  }
  // The mark covers a single scroll start; the next one counts as the user's unless it is set
  // again.
  m_programScroll = false;
}

void CoursewareContent::onVisibleChanged(const std::vector<int>& visible) {
  // The button back to the top is wanted as soon as the first row is out of view.
  const bool backTop = std::find(visible.begin(), visible.end(), 0) == visible.end();
  // Visible rows change all through a scroll, but the footer is rebuilt only when this answer
  // flips.
  if (backTop == m_showBackTop) return;
  m_showBackTop = backTop;
  rebuildFooter();
}

void CoursewareContent::onSlideTap(const CourseNodePtr& node) {
  // Drops the fraction, so a slide at 12750 ms seeks to second 12. getNodeIndex() cuts the start
  // in the same way, so the tapped slide is the one found there.
  const int seconds = int(node->start.count() / 1000);
  // Stored without a rebuild: the seek's progress moves the highlight.
  m_currentIndex = -1;
  videoCommands().seekTo(seconds, SeekFrom::courcePanel);
  tulo::spawn(Toast::showText(QString(vk::kSeekToast) +
                              QString::fromStdString(CommonUtil::formatDuration(seconds))));
  courseStatClick(vk::kStatSeek);
}

void CoursewareContent::onInsertFrame() {
  // Turns following on and brings the playing slide into view before the new frame is inserted
  // next to it.
  updateCoursewarePlayPos(std::int64_t(videoQueries().positionInSeconds()) * 1000, true, true);
  dispatch(insertCourseFrame());
}

void CoursewareContent::onBackTop() {
  // Otherwise the next change of slide during playback would pull the list away from the top
  // again.
  m_autoFollow = false;
  m_programScroll = true;
  m_list->jumpTo(0);
  courseStatClick(vk::kStatTop);
}

void CoursewareContent::onBackToPlaying() {
  // Forced, because the playing slide may already be highlighted but scrolled out of view.
  updateCoursewarePlayPos(std::int64_t(videoQueries().positionInSeconds()) * 1000, true, true);
  courseStatClick(vk::kStatPlaying);
}

void CoursewareContent::onFeedback() {
  courseStatExposure(vk::kStatFeedback);
  tulo::spawn(FeedbackPanel::show(this, courseFeedbackOptions(store().state().window)));
}

void CoursewareContent::onFullScreen(const CourseNodePtr& node) {
  courseStatClick(vk::kStatFullscreen);
  auto [items, index] = coursePreviewItems(nodes(), node, store().state().video.fileTitle());
  // A risk slide or one without a download address has no preview item, so only the click is
  // counted and nothing opens.
  if (index < 0) return;
  ImagePreviewOptions options;
  options.enableCopy = true;
  options.enableDownload = true;
  options.onCopy = [] { courseStatClick(vk::kStatFullscreenCopy); };
  options.onDownload = [] { courseStatClick(vk::kStatFullscreenDownload); };
  tulo::spawn(ImagePreviewHelper::show(std::move(items), index, std::move(options)));
}

}  // namespace vorna::course
