/*
 * Paints and lays out the two headers above the series videos: one with the series name, a detail
 * line and the open-location button, the other with the list title, tab path, fold entry and guide
 * bubble. The content setters store their data and then call relayout(), which resize events call
 * too, so positions follow both content and width. The positions are computed in series_layout,
 * and the extent() methods give the height each header needs. Taps leave through the callbacks
 * handed to the constructors.
 */
#include "vorna_video_paly/biz/series/series_headers.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <chrono>
#include <cmath>

#include "vorna_video_paly/biz/series/exposure_widget.h"
#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/biz/series/series_panel.h"
#include "vorna_video_paly/biz/series/series_stat.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/biz/series/series_text_line.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/visibility_detector.h"
#include "vorna_video_paly/stat/player_stat.h"

namespace vorna::internal {
namespace {

namespace layout = series_layout;

constexpr char kDirIcon[] = ":/vorna_video_paly/assets/images/video_player/video_serise_dir.png";
constexpr char kFoldArrow[] =
    ":/vorna_video_paly/assets/images/video_player/video_serise_tab_fold_arrow.png";
constexpr char kGuideBubble[] =
    ":/vorna_video_paly/assets/images/video_player/series_guide_bubble.svg";
constexpr char kOpenLocation[] = "打开文件位置";
// The side area's own top colour, so that the headers sit on it seamlessly.
const QColor kHeaderFill = look::kPanel;
constexpr std::chrono::milliseconds kBubbleFade{1000};

QFont smallFont() {
  return series_style::font(12, 400);
}

}  // namespace

// --- Open-location button ------------------------------------------------------

OpenLocationButton::OpenLocationButton(QWidget* parent) : TapButton({}, parent) {
  setObjectName("SeriesOpenLocation");
  setShownText(kOpenLocation);
}

double OpenLocationButton::textWidth() {
  // Measured in the font that paintEvent() draws with. BaseSeriesInfo::relayout() sizes the button
  // from this width, so both must use the same font and caption.
  return QFontMetricsF(smallFont()).horizontalAdvance(kOpenLocation);
}

void OpenLocationButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.fillPath(box, look::kVeilLine);
  const QPixmap icon(kDirIcon);
  painter.drawPixmap(layout::openIconRect(size()), icon, icon.rect());
  painter.setFont(smallFont());
  painter.setPen(look::kText);
  painter.drawText(layout::openTextRect(size()), Qt::AlignLeft | Qt::AlignVCenter, kOpenLocation);
}

// --- Series header -----------------------------------------------------------

BaseSeriesInfo::BaseSeriesInfo(std::function<void()> onOpen, QWidget* parent) : QWidget(parent) {
  setObjectName("SeriesInfoHeader");
  m_detail = new TextLine(smallFont(), look::kTextSecondary, this);
  m_open = new OpenLocationButton(this);
  m_open->setOnTap(std::move(onOpen));
}

void BaseSeriesInfo::setSeries(const SeriesInfo& series, std::size_t count) {
  m_name = series.seriesName;
  // Painted, so the name is given to assistive tools by name.
  setAccessibleName(QString::fromStdString(m_name));
  // Rounding up keeps a fractional text height from cutting the last line, so 55.2 becomes 56. The
  // value feeds extent(), relayout() and paintEvent(), and must therefore be set before the
  // relayout below.
  m_nameHeight = std::ceil(SeriesPanel::getHeightForSeriesName(m_name).height());
  // The count is the caller's and not read from the series; 12 videos give the date followed by "
  // | 共12个".
  m_detail->setText(QString::fromStdString(formatDate(series.videoUpdatedAt) + " | 共" +
                                           std::to_string(count) + "个"));
  relayout();
  update();
}

double BaseSeriesInfo::extent() const {
  // The height depends on the name, so a caller has to read it again after setSeries().
  return layout::seriesHeaderExtent(m_nameHeight);
}

QString BaseSeriesInfo::detail() const {
  return m_detail->text();
}

QWidget* BaseSeriesInfo::openButton() const {
  return m_open;
}

void BaseSeriesInfo::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void BaseSeriesInfo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kHeaderFill);
  painter.setFont(series_style::font(20, 500));
  painter.setPen(look::kText);
  // Wrapping anywhere lets a long name without spaces break inside a word. The rectangle's height
  // was measured by SeriesPanel::getHeightForSeriesName(), so font and wrapping here must agree
  // with that measurement.
  painter.drawText(layout::seriesNameRect(m_nameHeight), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                   QString::fromStdString(m_name));
}

void BaseSeriesInfo::relayout() {
  const layout::SeriesHeaderRow row =
      layout::seriesHeaderRow(width(), m_nameHeight, OpenLocationButton::textWidth());
  m_open->setGeometry(row.openButton);
  m_detail->setGeometry(row.detail);
}

// --- Tab-list entry ----------------------------------------------------------

TablistEntry::TablistEntry(QWidget* parent) : TapButton({}, parent) {
  setObjectName("tablistEntry");
}

void TablistEntry::setClosed(bool closed) {
  m_closed = closed;
  update();
}

void TablistEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap arrow(kFoldArrow);
  const QRectF box = layout::entryArrowRect(size());
  // Moving the origin to the arrow's centre makes the half turn happen in place. The box is then
  // shifted back by the same amount, so a 16 px box spans -8 to 8 around the new origin.
  painter.translate(box.center());
  if (m_closed) painter.rotate(180);
  painter.drawPixmap(box.translated(-box.center()), arrow, arrow.rect());
}

// --- Guide bubble ------------------------------------------------------------

GuideBubble::GuideBubble(QWidget* parent)
    : QWidget(parent),
      m_fade(std::make_unique<EngineAnimation>(kBubbleFade, [this] { update(); })) {
  setObjectName("SeriesGuideBubble");
  // Fading changes the opacity and not the widget's visibility, so without this a fully faded
  // bubble would still take clicks meant for what lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(layout::kBubbleSize);
}

// Defined here, where EngineAnimation is a complete type, which unique_ptr needs to delete it.
GuideBubble::~GuideBubble() = default;

void GuideBubble::setShown(bool shown) {
  if (shown) {
    m_fade->forward();
  } else {
    m_fade->reverse();
  }
}

double GuideBubble::opacity() const {
  return m_fade->value();
}

void GuideBubble::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity());
  QSvgRenderer(QString(kGuideBubble)).render(&painter, QRectF(rect()));
}

// --- List header -------------------------------------------------------------

SeriesListHeader::SeriesListHeader(GlobalKey& entryKey, std::function<void()> onEntry,
                                   std::function<void(double)> onEntryVisible, QWidget* parent)
    : QWidget(parent) {
  setObjectName("SeriesListHeader");
  m_title = new TextLine(series_style::font(14, 500), look::kText, this);
  m_tab = new TextLine(smallFont(), look::kTextSecondary, this);
  m_tab->fadeOverflow = true;
  // The path label has to receive the mouse, or the tooltip set in setState() would not appear.
  m_tab->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_entry = new TablistEntry(this);
  m_entry->setOnTap(std::move(onEntry));
  entryKey.attach(m_entry);
  // Created without a parent because the ExposureWidget constructor below adopts it as its child.
  m_entryText = new TextLine(smallFont(), look::kText, nullptr);
  m_entryText->setFixedSize(layout::kEntryTextWidth, layout::kListRowHeight);
  // A show event arrives only once the entry itself is visible, so the exposure is not reported
  // while setState() keeps the entry hidden.
  m_exposure = new ExposureWidget([] { videoStat().report(SeriesStat::tabEntryExpo); }, m_entryText,
                                  m_entry);
  // Clicks on the label pass through to the entry below, which holds the tap handler.
  m_exposure->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_visibility = new VisibilityDetector(m_entryText, std::move(onEntryVisible));
  m_bubble = new GuideBubble(this);
  // Must come after the entry and its label exist, since it writes to both.
  setClosed(true);
}

void SeriesListHeader::setState(const std::optional<SeriesInfo>& series, bool hasTabs,
                                const std::shared_ptr<CloudVideoSeriesTab>& selectTab) {
  m_hasTabs = hasTabs;
  m_title->setText(QString::fromStdString(layout::listHeaderTitle(series)));
  // Without a selected tab the path is empty, which clears both the label and its tooltip.
  const QString path =
      selectTab ? QString::fromStdString(toWrapLineString(selectTab->tabPath())) : QString();
  m_tab->setText(path);
  m_tab->setToolTip(path);
  m_tab->setVisible(hasTabs);
  m_entry->setVisible(hasTabs);
  // A change in hasTabs alters the layout without changing the width, so no resize event would
  // place the children anew.
  relayout();
}

void SeriesListHeader::setClosed(bool closed) {
  // The label names what a tap will do: a closed list offers "全部" and an open one "收起". The same
  // text goes to the painted label and to the button, so that the two agree.
  const QString label = closed ? "全部" : "收起";
  m_entryText->setText(label);
  m_entry->setShownText(label);
  m_entry->setClosed(closed);
}

void SeriesListHeader::setBubble(bool shown) {
  m_bubble->setShown(shown);
  m_bubble->raise();
}

double SeriesListHeader::bubbleOpacity() const {
  return m_bubble->opacity();
}

double SeriesListHeader::extent() const {
  // Depends on whether there are tabs, so a caller has to read it again after setState().
  return layout::listHeaderExtent(m_hasTabs);
}

QWidget* SeriesListHeader::entry() const {
  return m_entry;
}

QString SeriesListHeader::title() const {
  return m_title->text();
}

QString SeriesListHeader::tabLabel() const {
  return m_tab->text();
}

QString SeriesListHeader::entryLabel() const {
  return m_entryText->text();
}

void SeriesListHeader::checkVisibility() {
  m_visibility->check();
}

void SeriesListHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void SeriesListHeader::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), kHeaderFill);
}

void SeriesListHeader::relayout() {
  const layout::ListHeaderLayout placed = layout::listHeaderLayout(width(), m_hasTabs);
  m_title->setGeometry(placed.title);
  // Without tabs the entry and path are hidden and keep their old geometry; the title and the
  // bubble are placed either way.
  if (m_hasTabs) {
    m_entry->setGeometry(placed.entry);
    // This is the fixed size of the label inside, so the child fills the exposure widget exactly.
    m_exposure->setGeometry(0, 0, layout::kEntryTextWidth, layout::kListRowHeight);
    m_tab->setGeometry(placed.tabPath);
  }
  m_bubble->move(placed.bubble.topLeft());
  // The bubble is a sibling of the title, path and entry, so it is raised to be painted over them
  // where they overlap.
  m_bubble->raise();
}

}  // namespace vorna::internal
