/*
 * Draws one slide of the courseware list and the disclaimer block that closes it. In
 * CoursewareListIem, build creates the child widgets, layoutParts places them by hand from the
 * item's width and its CourseItemMeasure, and update either patches the page number or builds the
 * parts again. CoursePicture picks a status tile from the node's fields or fetches the preview in
 * a coroutine, whose result comes back through onLoaded. Taps, toolbox buttons and height changes
 * reach the owner through CourseItemActions, while the expanded flag is also written to the shared
 * node.
 */
#include "vorna_video_paly/biz/courseware/courseware_list_item.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/courseware/course_stat.h"
#include "vorna_video_paly/biz/courseware/courseware_view_keys.h"
#include "vorna_video_paly/component/hover_region.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::course {
namespace {

namespace vk = view_keys;

const QColor kItemText = look::kTextOption;
const QColor kItemDim = look::kTextGuide;
const QColor kTileBackground = look::kCardExport;
constexpr int kRightMargin = 10;
constexpr int kTop = 12;
constexpr int kSummaryGap = 10;
constexpr int kExpandWidth = 40;
constexpr int kExpandHeight = 14;
constexpr int kSpinnerSize = 16;
constexpr int kLoadingTurn = 2000;

// The parameters are taken by value because the coroutine outlives the statement that spawns it. A
// std::exception from the fetch ends as an empty optional, so done runs after such a failure as
// well as after success. The view may be destroyed while the fetch is suspended; the QPointer is
// then null and done is skipped.
QCoro::Task<> loadPicture(QPointer<CoursePicture> view, std::string url,
                          std::function<void(CoursePicture*, std::optional<QString>)> done) {
  auto fetching = ImageCache::instance().getSingleFile(QString::fromStdString(url),
                                                       DioService::getCloudDriveHeaders(url));
  std::optional<QString> file;
  try {
    file = co_await std::move(fetching);
  } catch (const std::exception&) {
    file.reset();
  }
  if (view) done(view, file);
}

// The expand or collapse control: the text and the arrow, turned while
// collapsed.
class ExpandControl : public TapButton {
 public:
  ExpandControl(bool expanded, std::function<void()> onTap, QWidget* parent)
      : TapButton(std::move(onTap), parent), m_expanded(expanded) {
    setObjectName("CourseExpandControl");
    setFixedSize(kExpandWidth, kExpandHeight);
    setExpanded(expanded);
  }
  void setExpanded(bool expanded) {
    m_expanded = expanded;
    setShownText(expanded ? vk::kCollapseText : vk::kExpandText);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(look::font(12));
    painter.setPen(look::kAccentCourseLink);
    // The last 12 px are kept for the arrow: at a width of 40 the text ends at x = 28, and the 10
    // px arrow centred on x = 35 covers 30 to 40.
    painter.drawText(QRect(0, 0, width() - 12, height()), Qt::AlignRight | Qt::AlignVCenter,
                     accessibleName());
    ImageWidget arrow(10, 10, vk::kExpand, look::kAccentCourseLink);
    QImage picture = arrow.render();
    // With the origin moved to the arrow's centre, the half turn happens in place; drawing at (-5,
    // -5) puts the 10 × 10 picture around that point.
    painter.translate(width() - 5, height() / 2.0);
    if (!m_expanded) painter.rotate(180);
    painter.drawImage(QPointF(-5, -5), picture);
  }

 private:
  bool m_expanded;
};

}  // namespace

// Needs both id and fid besides the preview, so a slide that is still being inserted or has no
// uploaded image can't be copied.
bool canCopyNode(const CourseNode& node) {
  return !node.id.empty() && !node.fid.empty() && !node.previewUrl.empty() && !node.isRisk();
}

// Looks at downloadUrl and the risk flag alone, so a slide whose preview is missing can still open
// full screen.
bool canFullScreenNode(const CourseNode& node) {
  return !node.downloadUrl.empty() && !node.isRisk();
}

// Picture.

CoursePicture::CoursePicture(CourseNodePtr node, QWidget* parent)
    : QWidget(parent), m_node(std::move(node)) {
  setObjectName("CoursePicture");
  setFixedSize(kWidth, kHeight);
  // A node that already calls for a tile starts no fetch. The choice is made once: the class
  // doesn't check the node's fields again later, so a node that changes needs a new CoursePicture.
  const Tile first = tileOf(*m_node);
  if (first != Tile::none) {
    showTile(first);
    return;
  }
  showTile(Tile::loading);
  tulo::spawn(
      loadPicture(QPointer<CoursePicture>(this), m_node->previewUrl,
                  [](CoursePicture* view, std::optional<QString> file) { view->onLoaded(file); }));
}

CoursePicture::~CoursePicture() = default;

// The order of the tests matters. A node with neither id nor fid counts as inserting even though
// its fid and previewUrl are empty too; tested later, it would read as a failed upload. With an id
// but no fid it is uploadFailed, unless it is flagged, since risk is tested first. Tile::none
// means the preview can be fetched.
CoursePicture::Tile CoursePicture::tileOf(const CourseNode& node) {
  if (node.id.empty() && node.fid.empty()) return Tile::inserting;
  if (node.isRisk()) return Tile::risk;
  if (node.fid.empty() || node.previewUrl.empty()) return Tile::uploadFailed;
  return Tile::none;
}

QString CoursePicture::tileText() const {
  switch (m_tile) {
    case Tile::inserting:
      return vk::kInserting;
    case Tile::risk:
      return vk::kRisk;
    case Tile::uploadFailed:
      return vk::kUploadFailed;
    case Tile::loading:
      return vk::kPictureLoading;
    case Tile::failed:
      return vk::kPictureFailed;
    case Tile::none:
      break;
  }
  return {};
}

// Replaces the whole tile, so at most one tile view exists; deleting the old one takes its icon
// and text with it. For Tile::none no view is made and paintEvent draws the picture instead.
// m_tile is set first because tileText reads it.
void CoursePicture::showTile(Tile tile) {
  m_tile = tile;
  delete m_tileView;
  m_tileView = nullptr;
  if (tile != Tile::none) {
    m_tileView = new QWidget(this);
    m_tileView->setGeometry(rect());
    auto* column = new QVBoxLayout(m_tileView);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    const bool spinning = tile == Tile::inserting || tile == Tile::loading;
    QWidget* icon =
        spinning ? static_cast<QWidget*>(
                       new RotateLoadingImage(vk::kPanelLoading, kLoadingTurn, m_tileView))
                 : new ImageWidget(kSpinnerSize, kSpinnerSize, vk::kTipIcon, kItemDim, m_tileView);
    icon->setFixedSize(kSpinnerSize, kSpinnerSize);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = courseLabel(tileText(), 12, kItemDim, m_tileView);
    text->setObjectName("CourseTileText");
    column->addWidget(text, 0, Qt::AlignHCenter);
    // A child added to a parent that is already visible stays hidden until it is shown, which is
    // the case when onLoaded swaps the tile.
    m_tileView->show();
  }
  update();
}

// A missing file and a file that QImage can't decode both leave the image null and end in the
// failed tile. There is no second attempt from here.
void CoursePicture::onLoaded(const std::optional<QString>& file) {
  QImage image;
  if (file) image.load(*file);
  if (image.isNull()) {
    showTile(Tile::failed);
    return;
  }
  // Only the width is fitted. A 1024 × 768 picture becomes 240 × 180, and paintEvent then draws it
  // at y = (135 - 180) / 2 = -22.5, cutting 22.5 px off the top and the bottom.
  m_image = image.scaledToWidth(kWidth, Qt::SmoothTransformation);
  showTile(Tile::none);
}

void CoursePicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kTileBackground);
  if (m_tile == Tile::none && !m_image.isNull()) {
    // Scaled to the full width, centred vertically and clipped by the box.
    painter.drawImage(QPointF(0, (height() - m_image.height()) / 2.0), m_image);
  }
}

// Dashes.

DashLine::DashLine(QWidget* parent) : QWidget(parent) {
  setObjectName("CourseDashLine");
  setAttribute(Qt::WA_TranslucentBackground);
}

void DashLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(look::kVeilActive, m_painter.dashWidth));
  painter.setBrush(Qt::NoBrush);
  for (const QRectF& dash : m_painter.dashes(height())) painter.drawRect(dash);
}

// Item.

CoursewareListIem::CoursewareListIem(CourseNodePtr node, bool isCurrent, int index, int count,
                                     std::vector<CourseNodePtr> nodes, CourseItemMeasure measure,
                                     CourseItemActions actions, QWidget* parent)
    : TapButton({}, parent),
      m_node(std::move(node)),
      m_isCurrent(isCurrent),
      m_index(index),
      m_count(count),
      m_nodes(std::move(nodes)),
      m_measure(std::move(measure)),
      m_actions(std::move(actions)),
      m_isExpanded(m_node->summaryExpanded) {
  setObjectName("CoursewareListIem");
  setOnTap([this] {
    // Copies: the action may delete this item.
    const CourseNodePtr node = m_node;
    if (auto tap = m_actions.onTap) tap(node);
  });
  build();
}

// The index, measure and actions stay as they were given to the constructor; only the fields
// passed here change. The hover and expanded flags are members, so they outlive a rebuild of the
// child widgets.
void CoursewareListIem::update(bool isCurrent, int count, std::vector<CourseNodePtr> nodes) {
  // Must be worked out before m_count is overwritten. For index 4, going from 5 to 6 slides makes
  // the item no longer the last one, so it is rebuilt; going from 6 to 7 changes only the label,
  // to "5/7".
  const bool lastChanged = (m_index + 1 == m_count) != (m_index + 1 == count);
  m_isCurrent = isCurrent;
  m_count = count;
  m_nodes = std::move(nodes);
  if (lastChanged) {
    // The timeline below the slide comes or goes.
    for (QObject* child : children()) delete child;
    build();
  } else {
    m_page->setText(QString("%1/%2").arg(m_index + 1).arg(m_count));
    // The label may have become wider, as from "9/9" to "9/10", and has to be moved to keep its
    // right edge in place.
    layoutParts();
  }
  // Qualified because this class's own update hides the repaint method of QWidget. The repaint is
  // needed for the highlight and border that depend on m_isCurrent.
  QWidget::update();
}

void CoursewareListIem::build() {
  // These parts exist only under some conditions, and layoutParts tests the pointers. Without the
  // reset, a part that is not created this time would keep its old address.
  m_dashAbove = nullptr;
  m_emptyAbove = nullptr;
  m_dashBelow = nullptr;
  m_expand = nullptr;
  if (m_index == 0) {
    m_emptyAbove = new QWidget(this);
  } else {
    m_dashAbove = new DashLine(this);
  }
  m_playIcon = new ImageWidget(16, 16, vk::kPlayIcon, kItemText, this);
  if (m_index + 1 != m_count) m_dashBelow = new DashLine(this);

  // Integer division drops the remainder, so a start of 61999 is shown as 61 seconds.
  const int seconds = int(m_node->start.count() / 1000);
  m_time =
      courseLabel(QString::fromStdString(CommonUtil::formatDuration(seconds)), 12, kItemDim, this);
  m_time->setObjectName("CourseTimeLabel");
  m_time->setWordWrap(false);
  m_time->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* area = new HoverRegion(this);
  area->setObjectName("CoursePictureArea");
  area->onEnter = [this] { setHovered(true); };
  area->onLeave = [this] { setHovered(false); };
  m_pictureArea = area;
  m_picture = new CoursePicture(m_node, area);
  m_page = courseLabel(QString("%1/%2").arg(m_index + 1).arg(m_count), 10, look::kText, area);
  m_page->setObjectName("CoursePageLabel");
  m_page->setStyleSheet(
      QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 0 4px;")
          .arg(look::css(look::kText), look::css(look::kShadeHalf)));
  const CourseNodePtr node = m_node;
  // The handlers hold their own copies of the actions and the node and don't read the item's
  // members. The copy and full-screen flags are computed at this point, so a later change of the
  // node shows only after a rebuild.
  m_toolbox = new EditToolbox(
      [actions = m_actions, node] {
        if (actions.onCopy) actions.onCopy(node);
      },
      [actions = m_actions, node] {
        if (actions.onDelete) actions.onDelete(node);
      },
      [actions = m_actions, node] {
        if (actions.onFullScreen) actions.onFullScreen(node);
      },
      canCopyNode(*m_node), canFullScreenNode(*m_node), area);
  // Takes over the current hover state, so a rebuild under the pointer doesn't hide the toolbox.
  m_toolbox->setVisible(m_hovered);

  m_summary = courseLabel(summaryText(), 12, kItemText, this);
  m_summary->setObjectName("CourseSummary");
  m_summary->setWordWrap(true);
  m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_summary->setVisible(!summaryText().isEmpty());
  if (m_measure.isLong)
    m_expand = new ExpandControl(
        m_isExpanded, [this] { toggleExpanded(); }, this);
  layoutParts();
  // Needed when the item is already visible, as in a rebuild. Only direct children are shown: the
  // toolbox belongs to the picture area and keeps the visibility set above.
  for (QObject* child : children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->show();
  }
  // Repeated because the loop has just shown the summary as well, even when it is empty.
  m_summary->setVisible(!summaryText().isEmpty());
}

// The short text is used only for a long summary that is collapsed. Trimming makes a summary of
// blanks count as empty, which hides the label.
QString CoursewareListIem::summaryText() const {
  const bool collapsed = m_measure.isLong && !m_isExpanded;
  return QString::fromStdString(collapsed ? m_measure.shortText : m_node->summary).trimmed();
}

// Places the parts but never resizes the item itself, so resizeEvent can call it without
// recursing. It needs build to have run, since most parts are used without a null test.
void CoursewareListIem::layoutParts() {
  const int height = int(std::lround(itemHeight()));
  const int centre = kLeft + kTimelineWidth / 2;
  if (m_emptyAbove) m_emptyAbove->setGeometry(centre - 1, 0, 2, 8);
  if (m_dashAbove) m_dashAbove->setGeometry(centre - 1, 0, 2, 8);
  m_playIcon->setGeometry(kLeft, 16, 16, 16);
  if (m_dashBelow) m_dashBelow->setGeometry(centre - 1, 40, 2, std::max(0, height - 40));
  m_time->setGeometry(kLeft + kTimelineWidth + 4, 15, kTimeWidth, kTimeHeight);

  // The picture keeps to the right edge until it would run into the time column, which ends at 16
  // + 16 + 4 + 56 = 92. A width of 400 gives x = 150; below 342 it stays at 92.
  const int right = std::max(kLeft + kTimelineWidth + 4 + kTimeWidth,
                             width() - kRightMargin - CoursePicture::kWidth);
  m_pictureArea->setGeometry(right, kTop, CoursePicture::kWidth, CoursePicture::kHeight);
  m_picture->setGeometry(0, 0, CoursePicture::kWidth, CoursePicture::kHeight);
  m_page->adjustSize();
  m_page->move(CoursePicture::kWidth - m_page->width() - 6,
               CoursePicture::kHeight - m_page->height() - 6);
  m_toolbox->adjustSize();
  m_toolbox->move(CoursePicture::kWidth - m_toolbox->width() - 10, 10);
  m_toolbox->raise();

  const bool expanded = m_measure.isLong && m_isExpanded;
  // A collapsed or short summary takes at most kLongLineCount lines; an expanded one takes its
  // full measured count.
  const int lines = expanded ? m_measure.lineCount : std::min(m_measure.lineCount, kLongLineCount);
  const int summaryTop = kTop + CoursePicture::kHeight + kSummaryGap;
  // Rounded up so that a fractional line height doesn't cut the last line.
  const int summaryHeight = int(std::ceil(lines * kSummaryLineHeight));
  m_summary->setGeometry(right, summaryTop, kSummaryWidth, summaryHeight);
  if (m_expand) {
    if (expanded) {
      m_expand->move(right + kSummaryWidth - kExpandWidth,
                     summaryTop + summaryHeight + kSummaryGap);
    } else {
      // Over the bottom-right corner of the cut text.
      m_expand->move(right + kSummaryWidth - kExpandWidth,
                     summaryTop + summaryHeight - kExpandHeight - 2);
    }
    m_expand->raise();
  }
}

// Reached only through the expand control, which exists only for a long summary.
void CoursewareListIem::toggleExpanded() {
  m_isExpanded = !m_isExpanded;
  // The constructor reads this flag, so a new item created for the same node opens in the same
  // state.
  m_node->summaryExpanded = m_isExpanded;
  courseStatClick(vk::kStatText, {{vk::kClickPos, m_isExpanded ? vk::kUnfold : vk::kFold}});
  // The cast holds because build assigns nothing but an ExpandControl to m_expand.
  static_cast<ExpandControl*>(m_expand)->setExpanded(m_isExpanded);
  m_summary->setText(summaryText());
  layoutParts();
  // Comes last, when itemHeight and the child geometry already match the new state, so the owner
  // can measure the item at once.
  if (m_actions.onHeightChanged) m_actions.onHeightChanged();
}

void CoursewareListIem::setHovered(bool hovered) {
  m_hovered = hovered;
  if (m_toolbox) m_toolbox->setVisible(hovered);
}

void CoursewareListIem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_isCurrent) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::kVeilWindow);
    painter.drawRoundedRect(QRectF(rect()).adjusted(6, 2, -6, -2), 8, 8);
  }
  // The picture's border: white for the playing slide.
  const QRectF frame = QRectF(m_pictureArea->geometry()).adjusted(-0.75, -0.75, 0.75, 0.75);
  // The 1.5 px pen is centred on its path, so moving the path out by 0.75 puts the whole border
  // outside the picture. Child widgets are painted over their parent and would cover anything
  // drawn further in.
  painter.setPen(QPen(m_isCurrent ? look::kText : QColor(Qt::transparent), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frame, 6, 6);
}

void CoursewareListIem::resizeEvent(QResizeEvent* event) {
  TapButton::resizeEvent(event);
  layoutParts();
}

// Closing block.

namespace {
// Shared by heightFor and paintEvent: measured and drawn with different fonts, the text could wrap
// differently and be cut off.
QFont disclaimerFont() {
  return look::font(12);
}
constexpr int kClosingIndent = 16;
constexpr int kClosingTop = 17;
}  // namespace

CourseClosingBlock::CourseClosingBlock(QWidget* parent) : QWidget(parent) {
  setObjectName("CourseClosingBlock");
  auto* tip = new ImageWidget(12, 12, vk::kTipIcon, kItemDim, this);
  tip->move(kClosingIndent, kClosingTop + 3);
}

// Static, so the height can be found without a block. The text width leaves out both indents and
// 18 px for the icon and its gap: 400 gives 400 - 32 - 18 = 350. paintEvent uses the same sum, and
// the two must change together. The lower bound of 1 keeps the rectangle valid for very narrow
// lists.
double CourseClosingBlock::heightFor(int width) {
  const QFontMetrics metrics(disclaimerFont());
  const QRect text =
      metrics.boundingRect(QRect(0, 0, std::max(1, width - 2 * kClosingIndent - 18), 1000),
                           Qt::TextWordWrap, vk::kDisclaimer);
  return kClosingTop + text.height() + kBottomMargin;
}

void CourseClosingBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(kClosingIndent, 0, width() - 2 * kClosingIndent, 1), look::kVeilButton);
  painter.setFont(disclaimerFont());
  painter.setPen(kItemDim);
  painter.drawText(QRect(kClosingIndent + 18, kClosingTop, width() - 2 * kClosingIndent - 18,
                         height() - kClosingTop),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, vk::kDisclaimer);
}

}  // namespace vorna::course
