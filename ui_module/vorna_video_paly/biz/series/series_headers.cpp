#include "vorna_video_paly/biz/series/series_headers.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "vorna_video_paly/biz/series/exposure_widget.h"
#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/biz/series/series_panel.h"
#include "vorna_video_paly/biz/series/series_stat.h"
#include "vorna_video_paly/biz/series/series_tappable.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/biz/series/series_text_line.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/visibility_detector.h"
#include "vorna_video_paly/stat/player_stat.h"

namespace vorna::internal {
namespace {

constexpr char kDirIcon[] = ":/vorna_video_paly/assets/images/video_player/video_serise_dir.png";
constexpr char kFoldArrow[] =
    ":/vorna_video_paly/assets/images/video_player/video_serise_tab_fold_arrow.png";
constexpr char kGuideBubble[] =
    ":/vorna_video_paly/assets/images/video_player/series_guide_bubble.svg";
// The side area's own top colour, so that the headers sit on it seamlessly.
const QColor kHeaderFill = look::kPanel;
constexpr int kSidePadding = 20;
constexpr int kHeaderPaddingTop = 20;
constexpr std::chrono::milliseconds kBubbleFade{1000};

}  // namespace

// --- Series header -----------------------------------------------------------

SeriesInfoHeader::SeriesInfoHeader(std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent) {
  setObjectName("SeriesInfoHeader");
  m_detail = new TextLine(series_style::font(12, 400), look::kTextSecondary, this);
  m_open = new Tappable(this);
  m_open->setObjectName("SeriesOpenLocation");
  m_open->setCursor(Qt::PointingHandCursor);
  m_open->onTap = std::move(onOpen);
  m_open->installEventFilter(this);
}

void SeriesInfoHeader::setSeries(const SeriesInfo& series, std::size_t count) {
  m_name = series.seriesName;
  // Painted, so the name is given to assistive tools by name.
  setAccessibleName(QString::fromStdString(m_name));
  m_nameHeight = std::ceil(SeriesPanel::getHeightForSeriesName(m_name).height());
  m_detail->setText(QString::fromStdString(formatDate(series.videoUpdatedAt) + " | 共" +
                                           std::to_string(count) + "个"));
  relayout();
  update();
}

double SeriesInfoHeader::extent() const {
  return series_layout::seriesHeaderExtent(m_nameHeight);
}

QString SeriesInfoHeader::detail() const {
  return m_detail->text();
}

QWidget* SeriesInfoHeader::openButton() const {
  return m_open;
}

void SeriesInfoHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void SeriesInfoHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kHeaderFill);
  painter.setFont(series_style::font(20, 500));
  painter.setPen(look::kText);
  painter.drawText(
      QRectF(kSidePadding, kHeaderPaddingTop, series_layout::kSeriesNameMaxWidth, m_nameHeight),
      Qt::TextWordWrap | Qt::TextWrapAnywhere, QString::fromStdString(m_name));
}

bool SeriesInfoHeader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_open && event->type() == QEvent::Paint) {
    QPainter painter(m_open);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(m_open->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(box, look::kVeilLine);
    const QPixmap icon(kDirIcon);
    painter.drawPixmap(QRectF(6, (m_open->height() - 14) / 2.0, 14, 14), icon, icon.rect());
    painter.setFont(series_style::font(12, 400));
    painter.setPen(look::kText);
    painter.drawText(QRectF(24, 0, m_open->width() - 28, m_open->height()),
                     Qt::AlignLeft | Qt::AlignVCenter, "打开文件位置");
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SeriesInfoHeader::relayout() {
  const int rowTop = kHeaderPaddingTop + int(m_nameHeight) + 7;
  const int buttonWidth =
      6 + 14 + 4 +
      int(QFontMetricsF(series_style::font(12, 400)).horizontalAdvance("打开文件位置")) + 8;
  m_open->setGeometry(width() - kSidePadding - buttonWidth, rowTop, buttonWidth, 22);
  m_detail->setGeometry(kSidePadding, rowTop, std::max(0, m_open->x() - kSidePadding - 8), 22);
}

// --- List header -------------------------------------------------------------

SeriesListHeader::SeriesListHeader(GlobalKey& entryKey, std::function<void()> onEntry,
                                   std::function<void(double)> onEntryVisible, QWidget* parent)
    : QWidget(parent) {
  setObjectName("SeriesListHeader");
  m_title = new TextLine(series_style::font(14, 500), look::kText, this);
  m_tab = new TextLine(series_style::font(12, 400), look::kTextSecondary, this);
  m_tab->fadeOverflow = true;
  m_tab->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_entry = new Tappable(this);
  m_entry->setObjectName("tablistEntry");
  m_entry->setCursor(Qt::PointingHandCursor);
  m_entry->onTap = std::move(onEntry);
  entryKey.attach(m_entry);
  m_entryText = new TextLine(series_style::font(12, 400), look::kText, nullptr);
  m_entryText->setFixedSize(26, 20);
  m_exposure = new ExposureWidget([] { videoStat().report(SeriesStat::tabEntryExpo); }, m_entryText,
                                  m_entry);
  m_exposure->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_visibility = new VisibilityDetector(m_entryText, std::move(onEntryVisible));
  m_entry->installEventFilter(this);
  m_bubble = new QWidget(this);
  m_bubble->setObjectName("SeriesGuideBubble");
  m_bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_bubble->resize(136, 29);
  m_bubble->installEventFilter(this);
  m_bubbleFade = std::make_unique<EngineAnimation>(kBubbleFade, [this] { m_bubble->update(); });
  setClosed(true);
}

SeriesListHeader::~SeriesListHeader() = default;

void SeriesListHeader::setState(const std::optional<SeriesInfo>& series, bool hasTabs,
                                const std::shared_ptr<CloudVideoSeriesTab>& selectTab) {
  m_hasTabs = hasTabs;
  m_title->setText(QString::fromStdString(series_layout::listHeaderTitle(series)));
  const QString path =
      selectTab ? QString::fromStdString(toWrapLineString(selectTab->tabPath())) : QString();
  m_tab->setText(path);
  m_tab->setToolTip(path);
  m_tab->setVisible(hasTabs);
  m_entry->setVisible(hasTabs);
  relayout();
}

void SeriesListHeader::setClosed(bool closed) {
  m_closed = closed;
  m_entryText->setText(closed ? "全部" : "收起");
  m_entry->update();
}

void SeriesListHeader::setBubble(bool shown) {
  if (shown) {
    m_bubbleFade->forward();
  } else {
    m_bubbleFade->reverse();
  }
  m_bubble->raise();
}

double SeriesListHeader::bubbleOpacity() const {
  return m_bubbleFade->value();
}

double SeriesListHeader::extent() const {
  return series_layout::listHeaderExtent(m_hasTabs);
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

bool SeriesListHeader::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint) return QWidget::eventFilter(watched, event);
  if (watched == m_entry) {
    QPainter painter(m_entry);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap arrow(kFoldArrow);
    painter.translate(m_entry->width() - 6, m_entry->height() / 2.0);
    if (m_closed) painter.rotate(180);
    painter.drawPixmap(QRectF(-6, -6, 12, 12), arrow, arrow.rect());
    return true;
  }
  if (watched == m_bubble) {
    QPainter painter(m_bubble);
    painter.setOpacity(m_bubbleFade->value());
    QSvgRenderer(QString(kGuideBubble)).render(&painter, QRectF(m_bubble->rect()));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SeriesListHeader::relayout() {
  const int inner = width() - 2 * kSidePadding;
  if (!m_hasTabs) {
    m_title->setGeometry(kSidePadding, 0, inner, int(series_layout::kListHeaderWithoutTabs));
  } else {
    m_title->setGeometry(kSidePadding, 4, inner, 20);
    const int rowTop = 4 + 20 + 11;
    const int entryWidth = 26 + 4 + 12;
    m_entry->setGeometry(width() - kSidePadding - entryWidth, rowTop, entryWidth, 20);
    m_exposure->setGeometry(0, 0, 26, 20);
    m_tab->setGeometry(kSidePadding, rowTop, std::max(inner - 68, 68), 20);
  }
  m_bubble->move(width() - 22 - m_bubble->width(), 0);
  m_bubble->raise();
}

}  // namespace vorna::internal
