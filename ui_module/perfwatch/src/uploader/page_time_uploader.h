#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/page_info_data.h"
#include "perfwatch/src/observer/data_observer.h"
#include "perfwatch/src/observer/timing_observer.h"

namespace perfwatch {

class PageTimePointUploadData;

// Collects the timing points ("fp", "fcp", "tti") of each page and, when the
// page is left, pushes one PageTimeLineUploadData with them: at a push for
// the page below the new one, at a pop for the popped page, at a disappear
// for the page of the last point. The first line of the run carries the
// first-start flag.
class PageTimeUploader : public BaseUploader, public TimingObserver {
 public:
  // BaseUploader: the points.
  void upload(const std::shared_ptr<BaseUploadData>& record) override;
  std::vector<DataKind> subscribedUploadDataList() const override;

  // TimingObserver: AfterEvent and AppStatusEvent; only AfterEvents act.
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

  // Pushes the line of `page`, or of the current key without one.
  void _uploadTimeData(const std::shared_ptr<PageInfoData>& page);

  // name + "&" + id.
  static std::string pageKey(const PageInfoData& page);

 private:
  std::map<std::string, std::map<std::string, std::shared_ptr<PageTimePointUploadData>>>
      m_pointsByPage;
  std::optional<std::string> m_currentKey;
  bool m_firstStart = true;
};

}  // namespace perfwatch
