#pragma once

#include <memory>
#include <vector>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/observer/data_observer.h"
#include "perfwatch/src/upload_data/upload_records.h"

namespace perfwatch_test {

// Keeps every upload record of the kinds the monitor's recorders and the
// page-time uploader produce, in arrival order.
class RecordingUploader final : public perfwatch::BaseUploader {
 public:
  void upload(const std::shared_ptr<perfwatch::BaseUploadData>& record) override {
    records.push_back(record);
  }
  std::vector<perfwatch::DataKind> subscribedUploadDataList() const override {
    using namespace perfwatch;
    return {dataKind<ExceptionUploadData>(), dataKind<RequestUploadData>(),
            dataKind<CustomUploadData>(),    dataKind<BlankUploadData>(),
            dataKind<PageUpdateData>(),      dataKind<PageTimeLineUploadData>()};
  }

  // The records of kind T.
  template <class T>
  std::vector<std::shared_ptr<T>> of() const {
    std::vector<std::shared_ptr<T>> found;
    for (const auto& record : records) {
      if (auto typed = std::dynamic_pointer_cast<T>(record)) found.push_back(typed);
    }
    return found;
  }

  std::vector<std::shared_ptr<perfwatch::BaseUploadData>> records;
};

// A recording uploader registered with the data centre in force.
inline std::unique_ptr<RecordingUploader> makeRecordingUploader() {
  return perfwatch::makeUploader<RecordingUploader>();
}

}  // namespace perfwatch_test
