#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/apis/cloud_response.h"
#include "vorna_video_paly/biz/series/series_page_state.h"

namespace vorna {

inline constexpr char kSeriesTabListPath[] = "/1/clouddrive/series/tab/list";
inline constexpr char kSeriesVideoListPath[] = "/2/clouddrive/file/current/list";

// The tab tree and header of a series. A successful answer whose "tabs" hold
// anything but objects counts as failed: callers keep what they had.
class CloudVideoSeriesTabListResp : public CloudResponse {
 public:
  explicit CloudVideoSeriesTabListResp(CloudResponse response);

  bool isFail() const { return m_malformed || CloudResponse::isFail(); }

  SeriesTabList tabs;
  std::optional<SeriesInfo> seriesInfo;  // set only on success

 private:
  bool m_malformed = false;
};

// One page of a series' videos: the anchor (`cur`, "after" pages only), the
// items and the total count of the selection. A "list" item that is not an
// object makes the answer count as failed.
class CloudVideoSeriesTabVideoListResp : public CloudResponse {
 public:
  explicit CloudVideoSeriesTabVideoListResp(CloudResponse response);

  bool isFail() const { return m_malformed || CloudResponse::isFail(); }
  // "cur fid:number of items".
  std::string toString() const;

  std::shared_ptr<CloudVideoTabSeriesVideo> cur;
  SeriesVideoList list;
  std::int64_t total = 0;

 private:
  bool m_malformed = false;
};

// Named arguments of requestSeriesTabList.
struct SeriesTabListArgs {
  bool fetch_video_update_at = false;
  // A tab's own raw object: it loses its "sub_tabs" before it is sent.
  std::shared_ptr<Json> tab;
};

// The tab tree of a series around the file `curFid`. Never fails.
QCoro::Task<CloudVideoSeriesTabListResp> requestSeriesTabList(std::string curFid,
                                                              std::string seriesId,
                                                              SeriesTabListArgs args = {});

// Named arguments of requestSeriesTabVideoList: the anchor item.
struct SeriesVideoListArgs {
  std::optional<std::string> cur_fid;
  std::optional<std::string> cur_value;
};

// One page of a series' videos next to the anchor ("after" or "before").
// Folder ids and capture bounds are sent only when given. Never fails.
QCoro::Task<CloudVideoSeriesTabVideoListResp> requestSeriesTabVideoList(
    std::string direction, std::optional<std::int64_t> maxlShotAt,
    std::optional<std::int64_t> minlShotAt, std::optional<std::vector<std::string>> fids,
    std::string seriesId, std::string sort, SeriesVideoListArgs args = {});

}  // namespace vorna
