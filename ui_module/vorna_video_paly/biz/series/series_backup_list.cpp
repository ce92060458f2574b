/*
 * Builds the section lists of the backup list, grouped by month, and of the normal list, and
 * paints the month bar. A section pairs a kind and an extent with a builder, so a row widget comes
 * into being only when its builder runs. Each video row sits in a holder that may be taller than
 * the row, and an event filter keeps the row as wide as that holder.
 */
#include "vorna_video_paly/biz/series/series_backup_list.h"

#include <QPainter>

#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {
namespace {

// Keeps a row as wide as the section that holds it.
class WidthFollower : public QObject {
 public:
  // The holder owns the follower as its QObject parent, so the bare new at the point of use needs
  // no matching delete.
  WidthFollower(QWidget* holder, QWidget* row) : QObject(holder), m_row(row) {
    holder->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      m_row->resize(static_cast<QWidget*>(watched)->width(), SeriesNormalVideo::kHeight);
    }
    // The base filter returns false, so the holder still handles its own resize event.
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* m_row;
};

// A row at the top of a section that also holds the gap after it.
ListSection followingRowSection(const std::shared_ptr<CloudVideoTabSeriesVideo>& video,
                                double extent, const SeriesRowBuilder& row) {
  // The lambda keeps its own copies of the video pointer and the row builder, so a section can
  // outlive the list it was made from.
  return {{series_layout::SectionKind::box, extent}, [video, row](QWidget* parent) -> QWidget* {
            auto* holder = new QWidget(parent);
            QWidget* view = row(video, holder);
            // Makes the holder the parent even if the row builder ignored the one it was given;
            // the geometry below is relative to it.
            view->setParent(holder);
            // The new holder has no laid-out size yet, so the first width comes from its parent;
            // later changes arrive through the follower.
            view->setGeometry(0, 0, parent->width(), SeriesNormalVideo::kHeight);
            new WidthFollower(holder, view);
            return holder;
          }};
}

}  // namespace

BackupHeaderContent::BackupHeaderContent(std::string title, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)) {
  setObjectName("BackupHeaderContent");
  setFixedHeight(kHeight);
}

void BackupHeaderContent::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), look::kPanelDeep);
  const QColor colour = look::kDivider;
  const QFont font = series_style::font(13, 400);
  const QString title = QString::fromStdString(m_title);
  const double textWidth = QFontMetricsF(font).horizontalAdvance(title);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QRectF(20, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, title);
  // With a title 50 px wide the line starts at 20 + 50 + 13 = 83 and ends 20 px before the right
  // edge. A bar too narrow for that gets no line.
  const double lineLeft = 20 + textWidth + 13;
  const double lineRight = width() - 20;
  if (lineRight > lineLeft) {
    painter.fillRect(QRectF(lineLeft, height() / 2.0 - 0.25, lineRight - lineLeft, 0.5), colour);
  }
}

std::vector<ListSection> SeriesBackupList::sections() const {
  std::vector<ListSection> out;
  // This empty section shifts the indexes: the series header is at 1 here but at 0 in
  // normalListSections().
  out.push_back({{series_layout::SectionKind::box, 0}, {}});
  out.push_back(seriesHeader);
  out.push_back(listHeader);
  for (const auto& group : series_layout::groupByMonth(videos)) {
    const std::string title = group.tab->name;
    out.push_back({{series_layout::SectionKind::backupHeader, BackupHeaderContent::kHeight},
                   [title](QWidget* parent) { return new BackupHeaderContent(title, parent); }});
    for (const auto& video : group.tab->videos) {
      out.push_back(followingRowSection(video, series_layout::kRowHeight, row));
    }
  }
  return out;
}

std::vector<ListSection> normalListSections(ListSection seriesHeader, ListSection listHeader,
                                            const SeriesVideoList& videos,
                                            const SeriesRowBuilder& row) {
  std::vector<ListSection> out{std::move(seriesHeader), std::move(listHeader)};
  const auto run = series_layout::normalRows(videos.size());
  for (std::size_t i = 0; i < videos.size(); ++i) {
    // A section reaches to the next row's top, so the gap belongs to the row above it: tops of 0
    // and 98 give the first section 98 px. The last one runs to the end of the extent.
    const double next = i + 1 < videos.size() ? run.tops[i + 1] : run.extent;
    out.push_back(followingRowSection(videos[i], next - run.tops[i], row));
  }
  return out;
}

}  // namespace vorna
