#pragma once

// The upload records: what the processors and recorders hand to the uploaders.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "perfwatch/src/data/scroll_snapshot.h"
#include "perfwatch/src/upload_data/base_upload_data.h"

namespace perfwatch {

// A page was pushed (a page view).
class PageUpdateData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
};

// One timing point of a page: "fp", "fcp" or "tti", in milliseconds from the
// page's start.
class PageTimePointUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
  std::string text() const { return std::to_string(value); }

  std::string name;
  std::int64_t value = 0;
};

// One timing point as a moment: milliseconds since the epoch.
class PageTimeStampPointUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
  std::string text() const { return std::to_string(stamp); }

  std::string name;
  std::int64_t stamp = 0;
};

// The timing points of one page, sent when the page is left.
class PageTimeLineUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  std::map<std::string, std::shared_ptr<PageTimePointUploadData>> points;
  // Set on the first line of the run only.
  bool firstStart = false;
};

// An error. An empty type counts as no type.
class ExceptionUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  std::string message;
  std::string stack;
  std::string type;
};

// One HTTP request.
class RequestUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  std::string address;
  std::string method;
  std::string message;
  // -1 when opening the request failed.
  std::int64_t statusCode = -1;
  // Milliseconds.
  std::int64_t cost = 0;
  std::optional<std::map<std::string, std::string>> requestHeaders;
};

// A custom monitor record, field for field the custom event's.
class CustomUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  std::string message;
  std::int64_t category = 0;
  std::optional<double> value;
  bool success = false;
  std::optional<std::string> dimension1;
  std::optional<std::string> dimension2;
  std::optional<std::string> dimension3;
  std::optional<std::string> dimension4;
  std::optional<std::string> dimension5;
  std::optional<std::map<std::string, std::string>> data;
};

// A page that stayed blank.
class BlankUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
};

class FpsUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
};

// One frame rate sample.
class FrameFpsUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  std::optional<double> fps;
  // Some frames of the sample were drawn while scrolling.
  bool isScroll = false;
};

class FrameFpsNewUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
};

class FrameBucketUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;
};

// A janky stretch of frames.
class JankUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  double fps = 0;
  std::optional<ScrollSnapshot> startOffsets;
  std::optional<ScrollSnapshot> endOffsets;
};

// The time spent scrolling and in jank on a page, in milliseconds.
class ScrollUploadData : public BaseUploadData {
 public:
  using BaseUploadData::BaseUploadData;

  std::int64_t scrollTime = 0;
  std::int64_t jankTime = 0;
};

}  // namespace perfwatch
