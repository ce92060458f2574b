#pragma once

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "perfwatch/src/data/base_data.h"
#include "perfwatch/src/data/performance_data_center.h"

namespace perfwatch {

class BaseUploadData;

// An observer of plain data records: receives every record of the kinds it
// lists. One that goes away takes itself off the data centre.
class DataObserver {
 public:
  virtual ~DataObserver();
  virtual void process(const std::shared_ptr<BaseData>& record) = 0;
  virtual std::vector<DataKind> subscribedDataList() const = 0;
};

// The base of every processor; made through makeProcessor.
class BaseProcessor : public DataObserver {};

// The base of every uploader: receives the upload records of the kinds it
// lists; made through makeUploader. One that goes away takes itself off the
// data centre.
class BaseUploader {
 public:
  virtual ~BaseUploader();
  virtual void upload(const std::shared_ptr<BaseUploadData>& record) = 0;
  virtual std::vector<DataKind> subscribedUploadDataList() const = 0;
};

// Creates a processor and registers it with the data centre for the kinds of
// its subscribedDataList.
template <class T, class... Args>
std::unique_ptr<T> makeProcessor(Args&&... args) {
  auto processor = std::make_unique<T>(std::forward<Args>(args)...);
  PerformanceDataCenter::instance().registerProcessor(*processor, processor->subscribedDataList());
  return processor;
}

// Creates an uploader and registers it with the data centre for the kinds of
// its subscribedUploadDataList.
template <class T, class... Args>
std::unique_ptr<T> makeUploader(Args&&... args) {
  auto uploader = std::make_unique<T>(std::forward<Args>(args)...);
  PerformanceDataCenter::instance().registerUploader(*uploader,
                                                     uploader->subscribedUploadDataList());
  return uploader;
}

}  // namespace perfwatch
