#pragma once

// The plain data records: what the recorders push for the processors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/base_data.h"
#include "perfwatch/src/data/frame_timing.h"
#include "perfwatch/src/data/scroll_snapshot.h"
#include "tulo/clock.h"

namespace perfwatch {

using DateTime = tulo::Clock::WallTime;

// A page's start time, from the UI side or from the native side.
class StartTimeData : public PageTimeData {
 public:
  using PageTimeData::PageTimeData;
  DateTime startTime{};
  bool isNative = false;
};

class FirstPaintTimeData : public PageTimeData {
 public:
  using PageTimeData::PageTimeData;
  DateTime time{};
};

class FirstContentfulPaintData : public PageTimeData {
 public:
  using PageTimeData::PageTimeData;
  DateTime time{};
};

class InteractionTimeData : public PageTimeData {
 public:
  using PageTimeData::PageTimeData;
  std::optional<DateTime> time;
};

class CustomEndTimeData : public PageTimeData {
 public:
  using PageTimeData::PageTimeData;
};

// One measured frame: its duration in microseconds and the scroll positions
// at its end.
class FrameData : public BaseData {
 public:
  std::int64_t duration = 0;
  std::optional<ScrollSnapshot> scrollOffsets;
};

// Every drawn frame, measured or not; the same fields as FrameData.
class RawFrameData : public BaseData {
 public:
  std::int64_t duration = 0;
  std::optional<ScrollSnapshot> scrollOffsets;
};

// One batch of engine frame timings with the scroll positions around it.
class FrameTimingData : public BaseData {
 public:
  std::vector<FrameTiming> timings;
  std::optional<ScrollSnapshot> startOffsets;
  std::optional<ScrollSnapshot> endOffsets;
};

class FrameTimingDataNew : public BaseData {
 public:
  std::optional<ScrollSnapshot> startOffsets;
  std::optional<ScrollSnapshot> endOffsets;
  double fps = 0;
};

// A janky frame's duration in microseconds.
class JankData : public BaseData {
 public:
  std::int64_t duration = 0;
};

// The duration in microseconds of a frame drawn while scrolling.
class ScrollData : public BaseData {
 public:
  std::int64_t duration = 0;
};

}  // namespace perfwatch
