#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/observer/data_observer.h"

namespace perfwatch {

// Keeps the latest UI-side and native start times and picks the one that
// counts for a page: only starts of that page id count, and the UI-side one
// wins only when strictly earlier.
class PageStartTimes {
 public:
  void keep(const StartTimeData& start);
  std::optional<DateTime> startOf(const std::optional<std::string>& pageId) const;

 private:
  std::optional<StartTimeData> m_tulo;
  std::optional<StartTimeData> m_native;
};

// Turns one kind of page-time record into its timing points: the stamp point
// (the record's time in milliseconds since the epoch) and, when a start time
// counts, the point `name` = the record's time − the start, in milliseconds.
template <class Record>
class PageTimePointProcessor : public BaseProcessor {
 public:
  explicit PageTimePointProcessor(std::string name) : m_name(std::move(name)) {}

  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override {
    return {dataKind<StartTimeData>(), dataKind<Record>()};
  }

 private:
  std::string m_name;
  PageStartTimes m_starts;
};

class FirstPaintTimeProcessor : public PageTimePointProcessor<FirstPaintTimeData> {
 public:
  FirstPaintTimeProcessor() : PageTimePointProcessor("fp") {}
};

class FirstContentfulPaintTimeProcessor : public PageTimePointProcessor<FirstContentfulPaintData> {
 public:
  FirstContentfulPaintTimeProcessor() : PageTimePointProcessor("fcp") {}
};

class InteractionTimeProcessor : public PageTimePointProcessor<InteractionTimeData> {
 public:
  InteractionTimeProcessor() : PageTimePointProcessor("tti") {}
};

// Keeps start times only: no custom end time is produced yet.
class CustomEndTimeProcessor : public BaseProcessor {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override {
    return {dataKind<StartTimeData>(), dataKind<CustomEndTimeData>()};
  }

 private:
  PageStartTimes m_starts;
};

// Creates and owns the four page-time processors, registered in this order:
// first contentful paint, first paint, interaction, custom end.
class PageTimeProcessor {
 public:
  PageTimeProcessor();

  std::unique_ptr<FirstContentfulPaintTimeProcessor> firstContentfulPaint;
  std::unique_ptr<FirstPaintTimeProcessor> firstPaint;
  std::unique_ptr<InteractionTimeProcessor> interaction;
  std::unique_ptr<CustomEndTimeProcessor> customEnd;
};

}  // namespace perfwatch
