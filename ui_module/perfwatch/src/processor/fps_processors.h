#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/data/page_info_data.h"
#include "perfwatch/src/observer/data_observer.h"
#include "perfwatch/src/observer/timing_observer.h"

namespace perfwatch {

// How long the sampling processors gather records, in milliseconds.
inline constexpr std::int64_t kSampleWindowMillis = 1000;

// Gathers measured frames and marks each full window with an FpsUploadData.
class FpsProcessor : public BaseProcessor {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override { return {dataKind<FrameData>()}; }

 private:
  std::vector<std::shared_ptr<FrameData>> m_samples;
  std::optional<std::int64_t> m_lastSampleTime;
};

// Turns frame-timing batches into a frame rate: the first batch at once, later
// ones gathered for more than a window; each frame lasts the longer of its
// build and raster.
class FrameFpsProcessor : public BaseProcessor {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override {
    return {dataKind<FrameTimingData>()};
  }

 private:
  std::vector<std::shared_ptr<FrameTimingData>> m_samples;
  std::int64_t m_lastSampleTime = 0;
};

// A FrameFpsNewUploadData for every FrameTimingDataNew.
class FrameFpsNewProcessor : public BaseProcessor {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override {
    return {dataKind<FrameTimingDataNew>()};
  }
};

// Marks the page a run of frames was drawn on: when the current page changes
// between frames, a FrameBucketUploadData for the page left.
class FrameDataProcessor : public BaseProcessor {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override { return {dataKind<RawFrameData>()}; }

 private:
  std::shared_ptr<PageInfoData> m_currentPage;
};

// Finds jank episodes in the measured frames: every frame over kJankFrame is a
// JankData; from the first such frame the frames are gathered until, with
// more than kEpisodeLength gathered over at least two frames, a frame shorter
// than the budget closes the episode as a JankUploadData.
class JankProcessor : public BaseProcessor {
 public:
  static constexpr std::int64_t kJankFrameMicros = 33333;
  static constexpr std::int64_t kEpisodeMicros = 100000;

  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override { return {dataKind<FrameData>()}; }

  void jankProcess(const std::shared_ptr<FrameData>& frame);

 private:
  bool m_inJank = false;
  std::vector<std::shared_ptr<FrameData>> m_frames;
  std::int64_t m_accumulated = 0;
};

// A ScrollData for every measured frame in which a watched view moved since
// the previous frame.
class ScrollProcessor : public BaseProcessor {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override { return {dataKind<FrameData>()}; }

  void scrollProcess(const FrameData& frame);

 private:
  std::optional<ScrollSnapshot> m_previous;
};

// Adds up the time of scrolling frames and jank frames and reports both, in
// milliseconds, as a ScrollUploadData for the page the user leaves (a push, a
// pop or the application going away), unless both are 0.
class PageScrollDataProcessor : public BaseProcessor, public TimingObserver {
 public:
  void process(const std::shared_ptr<BaseData>& record) override;
  std::vector<DataKind> subscribedDataList() const override {
    return {dataKind<ScrollData>(), dataKind<JankData>()};
  }

  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override {
    return {eventKind<AfterEvent>(), eventKind<AppStatusEvent>()};
  }

  void reportScrollInfo(const std::shared_ptr<PageInfoData>& page);

 private:
  std::int64_t m_scrollTime = 0;
  std::int64_t m_jankTime = 0;
};

}  // namespace perfwatch
