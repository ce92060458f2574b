#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vorna_video_paly/biz/courseware/course_item_measure.h"
#include "vorna_video_paly/biz/courseware/course_models.h"
#include "vorna_video_paly/biz/courseware/courseware_controls.h"

class QLabel;

// One slide of the courseware list: the timeline, the start time, the
// picture with its label and edit toolbox, the summary with its expand
// control. UI event loop only.
namespace vorna::course {

// What the slide item asks of the list that owns it.
struct CourseItemActions {
  // A click on the slide.
  std::function<void(const CourseNodePtr& node)> onTap;
  std::function<void(const CourseNodePtr& node)> onDelete;
  std::function<void(const CourseNodePtr& node)> onCopy;
  std::function<void(const CourseNodePtr& node)> onFullScreen;
  // The summary was expanded or collapsed: the item's height changed.
  std::function<void()> onHeightChanged;
};

// The toolbox flags of a slide.
bool canCopyNode(const CourseNode& node);
bool canFullScreenNode(const CourseNode& node);

// The slide's picture, 240 × 135: a tile while it is being inserted, is
// flagged, has no uploaded image, loads or failed; else the picture from the
// cache, scaled to the full width.
class CoursePicture : public QWidget {
 public:
  enum class Tile { none, inserting, risk, uploadFailed, loading, failed };
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 135;

  explicit CoursePicture(CourseNodePtr node, QWidget* parent = nullptr);
  ~CoursePicture() override;

  // The tile a node shows before any load.
  static Tile tileOf(const CourseNode& node);
  Tile tile() const { return m_tile; }
  QString tileText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showTile(Tile tile);
  void onLoaded(const std::optional<QString>& file);

  CourseNodePtr m_node;
  Tile m_tile = Tile::none;
  QImage m_image;
  QWidget* m_tileView = nullptr;
};

// The dashed timeline segment between two slides.
class DashLine : public QWidget {
 public:
  explicit DashLine(QWidget* parent = nullptr);
  const DashPainter& painter() const { return m_painter; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DashPainter m_painter;
};

// One slide item. Its measures are computed once, when it is created; a
// rebuild for the same key keeps them.
class CoursewareListIem : public TapButton {
 public:
  static constexpr int kLeft = 16;
  static constexpr int kTimelineWidth = 16;
  static constexpr int kTimeWidth = 56;
  static constexpr int kTimeHeight = 18;
  static constexpr double kSummaryLineHeight = course::kSummaryLineHeight;

  CoursewareListIem(CourseNodePtr node, bool isCurrent, int index, int count,
                    std::vector<CourseNodePtr> nodes, CourseItemMeasure measure,
                    CourseItemActions actions, QWidget* parent = nullptr);

  // A rebuild with new fields, keeping the item's state.
  void update(bool isCurrent, int count, std::vector<CourseNodePtr> nodes);

  const CourseNodePtr& node() const { return m_node; }
  bool isCurrent() const { return m_isCurrent; }
  int index() const { return m_index; }
  const CourseItemMeasure& measure() const { return m_measure; }
  bool isExpanded() const { return m_isExpanded; }
  bool hovered() const { return m_hovered; }
  double itemHeight() const { return m_measure.itemHeight(m_isExpanded); }

  // Parts, for tests and grabs.
  QWidget* pictureArea() const { return m_pictureArea; }
  CoursePicture* picture() const { return m_picture; }
  EditToolbox* toolbox() const { return m_toolbox; }
  QLabel* summaryLabel() const { return m_summary; }
  TapButton* expandControl() const { return m_expand; }
  QLabel* timeLabel() const { return m_time; }
  QLabel* pageLabel() const { return m_page; }
  DashLine* dashAbove() const { return m_dashAbove; }
  DashLine* dashBelow() const { return m_dashBelow; }
  // The text the summary shows, "" when none.
  QString summaryText() const;

  // Pointer over the picture area.
  void setHovered(bool hovered);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void layoutParts();
  void toggleExpanded();

  CourseNodePtr m_node;
  bool m_isCurrent;
  int m_index;
  int m_count;
  std::vector<CourseNodePtr> m_nodes;
  CourseItemMeasure m_measure;
  CourseItemActions m_actions;
  bool m_isExpanded;
  bool m_hovered = false;

  DashLine* m_dashAbove = nullptr;
  QWidget* m_emptyAbove = nullptr;
  QWidget* m_playIcon = nullptr;
  DashLine* m_dashBelow = nullptr;
  QLabel* m_time = nullptr;
  QWidget* m_pictureArea = nullptr;
  CoursePicture* m_picture = nullptr;
  QLabel* m_page = nullptr;
  EditToolbox* m_toolbox = nullptr;
  QLabel* m_summary = nullptr;
  TapButton* m_expand = nullptr;
};

// The block after the last slide: a divider, the tip icon and the
// disclaimer, with room below for the footer.
class CourseClosingBlock : public QWidget {
 public:
  static constexpr int kBottomMargin = 48;
  explicit CourseClosingBlock(QWidget* parent = nullptr);
  // The block's height at the list's width.
  static double heightFor(int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorna::course
