#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/series/series_list_view.h"
#include "vorna_video_paly/biz/series/series_page_state.h"

namespace vorna {

// Makes the row view of one video (the panel decides whether it is the
// playing one and what a tap does).
using SeriesRowBuilder =
    std::function<QWidget*(const std::shared_ptr<CloudVideoTabSeriesVideo>&, QWidget* parent)>;

// The bar over one month of the backup list: the month on a near-black bar
// and a thin line to the right. 32 px high. UI event loop only.
class BackupHeaderContent : public QWidget {
 public:
  static constexpr int kHeight = 32;

  explicit BackupHeaderContent(std::string title, QWidget* parent = nullptr);
  const std::string& title() const { return m_title; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_title;
};

// The sections of the list of a backup-source series: the series header and
// the pinned list header, then for each month (12 down to 1) its header,
// which pushes the previous month's header away, and its rows at a fixed
// 98 px.
struct SeriesBackupList {
  ListSection seriesHeader;
  ListSection listHeader;
  SeriesVideoList videos;
  SeriesRowBuilder row;

  std::vector<ListSection> sections() const;
};

// The sections of the normal list: the series header, the list header, then
// one row per video, 8 px apart and 20 px after the last.
std::vector<ListSection> normalListSections(ListSection seriesHeader, ListSection listHeader,
                                            const SeriesVideoList& videos,
                                            const SeriesRowBuilder& row);

}  // namespace vorna
